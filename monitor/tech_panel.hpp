#pragma once
// The technician panel: its opening behind the password prompt with the
// run-time menu items of the access level, its closing, and the menu items
// that hand the controller link to a service operation.

#include <atomic>
#include <string_view>

extern std::atomic<int> menuHandle;  // the technician panel's menu bar
extern std::atomic<int> PopupPanel;  // the boot loader's panel
extern std::atomic<int> diag_test;   // the production test's panel

int TechCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void ExitCallback(int menuBar, std::string_view item, int panel);
// The panel's own "__Exit  " button.
int DiagExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void UpgradeFirm(int menuBar, std::string_view item, int panel);
void DiagTest(int menuBar, std::string_view item, int panel);
void SleepMode(int menuBar, std::string_view item, int panel);
void FirmSetup(int menuBar, std::string_view item, int panel);
void PowerSaveMode(int menuBar, std::string_view item, int panel);
