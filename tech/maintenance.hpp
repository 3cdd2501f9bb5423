#pragma once
// The maintenance screen: how far the battery's maintenance cycle has gone,
// the install date, the battery and its state of health, and "Send Goto
// Sleep". The share of the cycle used is the core's
// (monitor/maintenance_record.hpp).

#include <string_view>

// Technician panel toggle "Maintenance Schedule": opens the maintenance
// screen; -1 when its panel cannot be loaded.
int Maintenance_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Exit": closes the screen and releases the technician panel's toggle.
int Main_Exit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Send Goto Sleep": puts the controller to sleep, on battery only.
int SendGotoSleepMessager(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Installs the callbacks of the maintenance screen and the battery setup.
void RegisterMaintenanceCallbacks();
