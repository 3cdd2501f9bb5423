#pragma once
// The production test's driver: the "Diagnostics" dialog, one run with its
// report file and the serial-number counter, the battery-type switch between
// the measurements, and the offered routines that no panel or caller uses.
// What a run writes goes through service/factory_test_output.hpp.

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/file_lock.hpp"

// The question popup's last answer: 0 after YES, 1 after NO. Nothing reads it.
extern std::atomic<int> answer;

// The longest serial number the chip holds.
inline constexpr std::size_t kProductionSerialMax = 13;

// Installs this module's callbacks by name.
void RegisterProductionTestCallbacks();

// "Run Diagnostics": one run. 1 when the unit ran on battery at the header, else 0.
int AutoTest_CALLBACK(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "   EXIT   " and the close box: gives the link back to the poll thread and closes the dialog.
int Exit_Calback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// A key of section SYSTEM of the settings file, at most 99 characters; empty when missing.
std::string GetIniFileName(std::string_view key);
// The next production serial number: the counter file's number plus 1, or
// SN_Start while the file does not exist. Writes nothing. -1, after a box
// saying why, when there is none (no SN_File, a file that cannot be read or
// holds no usable number, SN_Start missing or not a number).
int GetSerialNumber();
// The same without the box: -1 with the reason in why.
int NextSerialNumber(std::string& why);
// Stations sharing one counter file take turns through a lock file beside
// it (the counter itself is replaced by a rename on each rewrite).
inline constexpr const char* kCounterLockSuffix = ".lock";
// Holds the counter for this station until the lock is dropped, waiting
// while another holds it; waiting gets the seconds waited so far each time
// it looks again. Empty when the lock file cannot be opened.
std::optional<sys::FileLock> LockSerialCounter(const std::string& counterPath,
                                               const std::function<void(double waited)>& waiting);
// Makes number the counter file's content: a new file renamed over the old one.
bool SaveSerialNumber(int number);
// Whether a unit's serial number may name a report: "KRV-" and 1 to 9 digits.
bool IsProductionSerial(std::string_view serial);
// The report's header; 1 when the unit runs on battery and the run must stop.
int DoTestHeader(const std::string& badge, const std::string& serial);
// Battery type index, weeks mode and 26 weeks for the controller and log_structure.
int ChangeBatteryType(int type);

// Technician panel menu item "Diagnostic Test": opens the dialog and hands it
// the link until EXIT.
void DiagTest(int menuBar, std::string_view item, int panel);

// Offered routines that no panel or caller uses.
int DiagTest_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Get_Answer();
int Yes_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int NO_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int toggle_20Amps_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int GotoSleepCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
