#pragma once
// The program's entry and end: a single instance, the tray icon and its menu,
// the settings and password files, the gauge window, the first connection to
// the controller, the poll thread and the event loop, and the exit.

#include <atomic>
#include <string_view>

extern std::atomic<int> trayIconHandle;  // 0 when the icon is shown, else no tray
extern std::atomic<int> MailHandle;

// Names every callback of the monitor's panels and menus.
void RegisterMonitorCallbacks();

// Start-up up to the poll thread: 0 to go on, -1 when another instance runs.
int StartMonitor();
// The whole run: StartMonitor, the poll thread, the event loop, the senders'
// end and the tray icon's removal. Returns -1 when another instance runs, else
// 0; an exit that comes while a tool waits for the controller link ends the
// process there, with status 0, after the same end.
int WinMain();

int TaskbarIconCB(int event, int item);
int exit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int HrdCanCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void SoftExitCallback(int menuBar, std::string_view item, int panel);
void HelpCallback(int menuBar, std::string_view item, int panel);
void CleanUpThreads();
int Popup_Display();
