#pragma once
// The maintenance screen: how far the battery's maintenance cycle has gone,
// the install date, the battery and its state of health, and "Send Goto
// Sleep". Also the share of the cycle used for the cart report.

#include <string>
#include <string_view>

#include "link/configuration.hpp"

// Technician panel toggle "Maintenance Schedule": opens the maintenance
// screen; -1 when its panel cannot be loaded.
int Maintenance_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Exit": closes the screen and releases the technician panel's toggle.
int Main_Exit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Send Goto Sleep": puts the controller to sleep, on battery only.
int SendGotoSleepMessager(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Reads the maintenance record into PerLifeUsed (0 to 100) and CycleText;
// both keep their values when the read fails. Holds the link meanwhile.
void GetPrecentUsed();

// Percent of the maintenance cycle the record shows used, not limited to 100;
// 0 when Duration is 0, negative or not a number.
double CycleUsedPercent(const SetupInfo& record);

// The record's install date as "M/D/YYYY".
std::string InstallDateText(const SetupInfo& record);

// Installs the callbacks of the maintenance screen and the battery setup.
void RegisterMaintenanceCallbacks();
