#pragma once
// The alarms of the status words, one row each in one table: its status bit,
// its e-mail switch, its once-per-run flag, its alert mail and its notice.
// An alert goes out the first time its bit is seen with e-mail on and its
// switch set, and never again in the run. Poll thread only.

#include <atomic>

// Once-per-run flags of the alert mails: set right after an alert has gone
// out and never cleared during the run.
extern std::atomic<int> giRecveryEmail_sw;    // recovery
extern std::atomic<int> giBatMaintEmail_sw;   // maintenance due
extern std::atomic<int> giBatFaultEmail_sw;   // over-temperature
extern std::atomic<int> giBatFaultEmail_sw1;  // overload
extern std::atomic<int> giBatFaultEmail_sw2;  // charge-cycle timeout
extern std::atomic<int> giBatbattEmail_sw1;   // bad battery

// Where in the status step an alarm is raised.
enum class AlarmStage {
    AfterStatusLamps,    // after a successful read, once the status lamps are lit
    AfterShutdownLamps,  // after a successful read, once the shutdown lamps follow the request
    AfterStatusLog,      // after every read; a failed one leaves both words 0
};

// Shows the notice of every alarm whose bit is set; after each successful read.
void ShowAlarmNotices(int word1, int word2);
// Sends the alert of each alarm of the stage that is due, in table order.
void RaiseAlarms(AlarmStage stage, int word1, int word2);
