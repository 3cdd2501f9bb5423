#pragma once
// Access levels and the technician panel: the password prompt, the password
// file, the opening and closing of the panel and its run-time menu items.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/system/guarded.hpp"

inline constexpr const char* kPasswordFileName = "CUSTDAT.PSW";
inline constexpr std::size_t kPasswordNameMax = 15;

extern std::atomic<int> Pasword_level;       // level of the last prompt: 0 none, 1 to 4
extern Guarded<std::string> Password_name;   // first line of the password file, at most 15 characters
extern std::atomic<int> Psword_loop;         // 1 while a prompt waits for its answer
extern std::atomic<int> paswHandle;          // the prompt's panel
extern std::atomic<int> menuHandle;          // the technician panel's menu bar
extern std::atomic<int> PopupPanel;          // the boot loader's panel
extern std::atomic<int> diag_test;           // the production test's panel

int CheckPasWord(int showLearnMore);
int PasswordCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void ReadPassword();
int TechCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void ExitCallback(int menuBar, std::string_view item, int panel);
// The panel's own "__Exit  " button.
int DiagExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void UpgradeFirm(int menuBar, std::string_view item, int panel);
void DiagTest(int menuBar, std::string_view item, int panel);
void SleepMode(int menuBar, std::string_view item, int panel);
void FirmSetup(int menuBar, std::string_view item, int panel);
void PowerSaveMode(int menuBar, std::string_view item, int panel);
