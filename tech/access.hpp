#pragma once
// Access levels: the password prompt and the password file. The technician
// panel they open is in monitor/tech_panel.hpp.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/system/guarded.hpp"

inline constexpr std::size_t kPasswordNameMax = 15;

extern std::atomic<int> Pasword_level;       // level of the last prompt: 0 none, 1 to 4
extern Guarded<std::string> Password_name;   // first line of the password file, at most 15 characters
extern std::atomic<int> Psword_loop;         // 1 while a prompt waits for its answer
extern std::atomic<int> paswHandle;          // the prompt's panel

int CheckPasWord(int showLearnMore);
int PasswordCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// The prompt's close box (and Escape): answered with level 0, as a wrong password.
int PasswordPanelCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void ReadPassword();
