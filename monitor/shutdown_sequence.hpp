#pragma once
// The low-battery shutdown sequence: the controller's request announced, the
// five-minute countdown while the cart runs on battery, and the shutdown of
// this computer with its alert mails. One state machine, driven by the status
// step and by the poll thread's loop; everything here runs on the poll thread,
// and the popups it loads have their buttons handled there too.

#include <atomic>
#include <string_view>

// State of the shutdown sequence.
enum ShutdownState : int {
    SHUTDOWN_IDLE = 0,
    SHUTDOWN_ANNOUNCED = 1,
    SHUTDOWN_SECOND_STAGE = 2,  // the countdown runs while the cart is on battery
    SHUTDOWN_STARTED = 3,       // the system shutdown has been requested
};

// Length of the countdown before the system shuts down, in seconds.
inline constexpr long long kShutdownCountdownSeconds = 300;

extern std::atomic<int> shut_down_flag;     // ShutdownState
extern std::atomic<int> Start_shutdown;     // 1 once a countdown ran out; stays for the run
extern std::atomic<int> shut_down_panel;    // announcement popup, 0 when none
extern std::atomic<int> shut_down_panel_1;  // countdown popup, 0 when none
extern std::atomic<int> ShutdownBlink;      // phase of the shutdown lamps
extern std::atomic<int> giShutDownPd;       // seconds of notice before the system goes down (30)
extern std::atomic<int> mypopup_panel;      // closed by Popup_Off; nothing sets it
// Once-per-run flag of the alert mail at the end of a countdown.
extern std::atomic<int> giShutdownEmail_sw;

// The countdown's state, handed to CheckShutDown by the poll thread. Only the
// poll thread touches them. The flag is 1 from the moment a countdown popup
// is raised; the start is in CalendarSeconds.
extern int ShutdownCountdownStarted;
extern long long ShutdownCountdownStart;

// After a successful status read: a new request lights the shutdown lamps; a
// withdrawn one darkens them and ends the sequence, whatever its state.
void FollowShutdownRequest(bool requested);
// After a successful status read: the sequence's steps from idle to the
// system shutdown, tried in order so that several can follow in one call.
void ShutdownTransitions(bool requested, bool secondStage);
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
