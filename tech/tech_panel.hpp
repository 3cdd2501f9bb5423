#pragma once
// The technician panel: its opening behind the password prompt with the
// run-time menu items of the access level, its closing, and the menu items
// of the level-3 tools. "Upgrade Firmware" and "Diagnostic Test" are the
// service tools' own (service/firmware_loader.hpp, service/factory_test.hpp).

#include <atomic>
#include <string_view>

extern std::atomic<int> menuHandle;  // the technician panel's menu bar

int TechCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void ExitCallback(int menuBar, std::string_view item, int panel);
// The panel's own "__Exit  " button.
int DiagExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void SleepMode(int menuBar, std::string_view item, int panel);
void FirmSetup(int menuBar, std::string_view item, int panel);
void PowerSaveMode(int menuBar, std::string_view item, int panel);
