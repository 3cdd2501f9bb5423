#pragma once
// The event-log viewer "Event Handler": an event-log file shown as a table,
// another file chosen to be shown, and the manual upload.

#include <atomic>
#include <string>
#include <string_view>

// The viewer's panel while it is open, else 0.
extern std::atomic<int> EventPanel;

// Fills the viewer's table from the event-log file at path.
void DisplayLogData(const std::string& path);

// Technician panel's "Event Log" toggle: opens the viewer on the automatic log.
int Event_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Read Unit Events", "View Unit Events" and " Exit  " (also the close box).
int ClearEvent_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ReadDisplay_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Exit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
