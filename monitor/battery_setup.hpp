#pragma once
// The battery setup "Roreru 947 Setup": sets the controller up for a battery
// type, install date and maintenance cycle, saves the setup and sends the
// configuration string.

#include <string_view>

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
