#pragma once
// Status handling: the controller's status words read once per update cycle,
// the status lamps, the overload warning, and the low-battery shutdown
// sequence with its announcement, five-minute countdown and the shutdown of
// this computer. Everything here runs on the poll thread; the popups it loads
// have their buttons handled there too.

#include <atomic>
#include <string_view>

// State of the shutdown sequence.
enum ShutdownState : int {
    SHUTDOWN_IDLE = 0,
    SHUTDOWN_ANNOUNCED = 1,
    SHUTDOWN_SECOND_STAGE = 2,  // the countdown runs while the cart is on battery
    SHUTDOWN_STARTED = 3,       // the system shutdown has been requested
};

// Status word 1 bits.
inline constexpr int kStatusAcModule = 0x0001;
inline constexpr int kStatusSecondStage = 0x0008;
inline constexpr int kStatusOverload = 0x0040;
inline constexpr int kStatusOverTemperature = 0x0080;
inline constexpr int kStatusNewEvents = 0x0100;
inline constexpr int kStatusShutdownRequest = 0x0200;
inline constexpr int kStatusBadBattery = 0x0400;
inline constexpr int kStatusRecovery = 0x0800;
inline constexpr int kStatusCharging = 0x1000;
inline constexpr int kStatusBatteryLow = 0x2000;
inline constexpr int kStatusOnBattery = 0x4000;
// Status word 2 bits.
inline constexpr int kStatus2ChargeTimeout = 0x0010;
inline constexpr int kStatus2MaintenanceDue = 0x0020;

// Length of the countdown before the system shuts down, in seconds.
inline constexpr long long kShutdownCountdownSeconds = 300;

extern std::atomic<int> shut_down_flag;     // ShutdownState
extern std::atomic<int> Start_shutdown;     // 1 once a countdown ran out; stays for the run
extern std::atomic<int> shut_down_panel;    // announcement popup, 0 when none
extern std::atomic<int> shut_down_panel_1;  // countdown popup, 0 when none
extern std::atomic<int> ShutdownBlink;      // phase of the shutdown lamps
extern std::atomic<int> giShutDownPd;       // seconds of notice before the system goes down (30)
extern std::atomic<int> mypopup_panel;      // closed by Popup_Off; nothing sets it
// 1 once the system has accepted a shutdown request; later sequences of the
// run do not ask again.
extern std::atomic<int> SystemShutdownAccepted;

// The countdown's state, handed to CheckShutDown by the poll thread. Only the
// poll thread touches them. The flag is 1 from the moment a countdown popup
// is raised; the start is in CalendarSeconds.
extern int ShutdownCountdownStarted;
extern long long ShutdownCountdownStart;

// Once-per-run flags of the alert mails: set right after an alert has gone
// out and never cleared during the run.
extern std::atomic<int> giRecveryEmail_sw;     // recovery
extern std::atomic<int> giBatMaintEmail_sw;    // maintenance due
extern std::atomic<int> giShutdownEmail_sw;    // end of the shutdown countdown
extern std::atomic<int> giBatFaultEmail_sw;    // over-temperature
extern std::atomic<int> giBatFaultEmail_sw1;   // overload
extern std::atomic<int> giBatFaultEmail_sw2;   // charge-cycle timeout
extern std::atomic<int> giBatbattEmail_sw1;    // bad battery

// Reads the status words and acts on them; once per update cycle.
void Update_Status();
// Runs the countdown of the shutdown sequence; on every poll-thread loop.
void CheckShutDown(int& started, long long& start);
// Toggles the shutdown lamps.
void Flash_Shut_Down();
// Beeps and asks the system to shut down with a notice.
void SystemShutdownRoutine();

// Buttons of the shutdown popup: OK closes it, Alarm Off silences the controller.
int Exit_Shutdown_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int AlarmOff_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// Offered callbacks that no panel names.
int ShutDownCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int Popup_Off(int panel, std::string_view control, int event, int eventData1, int eventData2);
