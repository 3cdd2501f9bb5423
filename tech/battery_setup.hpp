#pragma once
// The battery setup "Roreru 947 Setup": sets the controller up for a battery
// type, install date and maintenance cycle, saves the setup and sends the
// configuration string.

#include <atomic>
#include <string_view>

#include "monitor/settings_save.hpp"

// The battery-setup panel (0 while it has never been open) and the boxes
// Update_iniFile reads from it. Its two rings show positions, not values:
// "Set & Send" puts the battery type and the cycle they stand for into memory
// before the save.
extern std::atomic<int> SetupPanel;
inline constexpr const char* SERIES863_DATE = "SERIES863_DATE";    // "Battery Install Date"
inline constexpr const char* SERIES863_TYPE = "SERIES863_TYPE";    // "Model Type"
inline constexpr const char* SERIES863_CART = "SERIES863_CART";    // "Cart ID:"
inline constexpr const char* SERIES863_VALUE = "SERIES863_VALUE";  // "Duration"

// Saves the battery setup: reads the setup panel's controls into their
// settings and writes those and the other battery settings to section SYSTEM.
// The caller tells a failed write (SettingsSave::Report).
SettingsSave Update_iniFile();

// Menu item "Roreru 947 Setup" of the technician panel: opens the setup.
void Ser863SetupCallback(int menuBar, std::string_view item, int panel);
// Battery type ring: name, model and (amp-hour cycle) duration of the type.
int SetBatCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// Maintenance cycle ring: the cycle's default duration.
int Main_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Set & Send": validates, initialises the battery, saves, sends the configuration.
int SendInitBattery_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "Exit": closes the setup; nothing is saved or sent.
int RemoteExit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// The text boxes: nothing to do.
int TexEnterCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
