#pragma once
// The GUI Setup dialog of the technician panel: temperature unit, the alert
// mails' master switch, the gauge skin and a new technician password, each
// written to its file as soon as it is used.
// The thermometers' scale is tech/thermometer_scale.hpp.

#include <atomic>
#include <string>
#include <string_view>

extern std::atomic<int> Sys_panel;     // the GUI Setup dialog, 0 while closed
extern std::atomic<int> PassSetPanel;  // the new-password dialog, 0 while closed

// Menu item "GUI Setup": opens the dialog.
void SetInfoCAllback(int menuBar, std::string_view item, int panel);
int DegCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int EmailUseCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int GuageCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SelGuageCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SetPassCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SavePassword(int panel, std::string_view control, int event, int eventData1, int eventData2);
int CancelPassword(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "__Exit  " of a setup dialog: closes the dialog it sits on.
int SetupExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

void RegisterGuiSetupCallbacks();
