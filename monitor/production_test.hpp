#pragma once
// The production test's driver: the "Diagnostics" dialog, one run with its
// report file and the serial-number counter, the battery-type switch between
// the measurements, the output routines the steps share, and the offered
// routines that no panel or caller uses.

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>

// The open report during a run.
extern std::ofstream handle;
// The question popup's last answer: 0 after YES, 1 after NO. Nothing reads it.
extern std::atomic<int> answer;

// Step results: 0 passed, 1 failed; the words printed for them.
inline constexpr const char* kResultWords[2] = {"PASSED", "       "};
const char* ResultWord(int result);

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
// Makes number the counter file's content: a new file renamed over the old one.
bool SaveSerialNumber(int number);
// Whether a unit's serial number may name a report: "KRV-" and 1 to 9 digits.
bool IsProductionSerial(std::string_view serial);
// The report's header; 1 when the unit runs on battery and the run must stop.
int DoTestHeader(const std::string& badge, const std::string& serial);
// Battery type index, weeks mode and 26 weeks for the controller and log_structure.
int ChangeBatteryType(int type);
void BlackText();
void RedText();

// Output of the run: the dialog's text box (appended to), the report, or both.
void DiagBoxOut(std::string_view text);
void ReportOut(std::string_view text);
void DiagOut(std::string_view text);
// One of the run's pauses: the dialog keeps being drawn and the desktop
// answered while it waits.
void TestPause(double seconds);

// Offered routines that no panel or caller uses.
int DiagTest_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Get_Answer();
int Yes_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int NO_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int toggle_20Amps_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int GotoSleepCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
