#pragma once
// The technician panel's tools: meter views, LED, fan and buzzer tests,
// buzzer and AC module switches with their check marks, sleep, the status
// panel, the about box and the calibration-factor and power-saver popups.

#include <atomic>
#include <string_view>

// The about box while it is open, else 0.
extern std::atomic<int> about_panel;
// "System Status" while it is open, else 0.
extern std::atomic<int> StatusPanel;
// Gauge skin whose lamps ClearAllLEDS switches off (0 and 1 have them).
extern std::atomic<int> NURES_guage;

// Accepted ranges of the two popups' values; nothing outside is ever sent.
inline constexpr int kMinVoltsFactor = 800;
inline constexpr int kMaxVoltsFactor = 1200;
inline constexpr int kMinPowerSave = 0;  // 0 switches power saving off
inline constexpr int kMaxPowerSave = 255;

// Installs this module's callbacks by name.
void RegisterTechToolsCallbacks();

// Technician panel toggles.
int CheckBox6_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int CheckBox7_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int LED_Test_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int FAN_Test_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Buzz_Test_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Technician panel menu items.
void SysStatusCallback(int menuBar, std::string_view item, int panel);
void SetSleepModeCallback(int menuBar, std::string_view item, int panel);
// Buzzer and AC module: the check marks move only when the command went out;
// a failed exchange leaves them and says "Com Error".
void EnableCallback(int menuBar, std::string_view item, int panel);
void DisableCallback(int menuBar, std::string_view item, int panel);
void ACenabCallback(int menuBar, std::string_view item, int panel);
void ACdisaCallback(int menuBar, std::string_view item, int panel);
void AboutCallback(int menuBar, std::string_view item, int panel);

// Popup buttons.
int StatusExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int AboutExCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Update_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int FirmExit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Psave_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Offered routines that no panel or caller uses.
int SleepModeCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ExitTextScreen(int panel, std::string_view control, int event, int eventData1, int eventData2);
int DistExit_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int AboutExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ReadEECallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int DIstBoardCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// Creates or empties "Maintenance_file.txt" in the program directory.
void Load_Maintenance_file();
// Every lamp of the gauge window and the technician panel off.
void ClearAllLEDS();
// Walks the lamps and the charge ring, half a second a step.
void LED_demo_test();
