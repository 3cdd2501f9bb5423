#pragma once
// Copying the controller's new events into an event-log file: the automatic
// upload of the poll thread (into "Log_file_940.csv", and to the
// cart-management service when cart reporting is on) and the manual upload of
// the event-log viewer (into a file the user picks).
//
// No event is lost on the way: the controller's new-event counter is cleared
// only after an upload that wrote every waiting event to the disk (but one
// that could not be read in three tries, which is named and skipped) or that
// the user stopped, and only when no new event came meanwhile; any other end
// leaves the events in the controller for the next try, which goes on from
// the first event not yet on disk while the count is the same. The manual
// upload never clears the counter.
//
// With cart reporting on, the events also wait for their lines: the counter
// is cleared only once the sender has dealt with every line of the upload,
// which later cycles check without waiting (the count read again, and no
// event read twice while it stays the same). A crash, a power loss or the
// exit before then leaves the events in the controller, and the next start
// sends them again.

#include <string>
#include <string_view>

// The automatic upload, or at a later cycle the check whether its lines are
// done. True when the caller may clear the new-event counter.
bool Get_Events();

// The manual upload, on the user-interface thread. True when it read every
// event it was meant to (or was stopped); the counter stays as it was.
bool Read_Unit_Events();

// A file name of this unit, "Ser_947_<serial>" and ending, the serial number
// reduced to letters, digits, '-' and '_' (anything else becomes '_').
std::string UnitFileName(std::string_view ending);
// The manual upload's offered file name, "Ser_947_<serial>.csv".
std::string ManualEventFileName();
