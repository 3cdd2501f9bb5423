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
// the first event not yet read unless the count went down. The manual upload
// never clears the counter.
//
// Nor is one written twice while the program runs: the automatic upload
// remembers the records it wrote since the counter was last cleared, goes on
// after the events it has read when the count grows, and a pass that reads
// them again (the count went down) writes and sends only the others. It reads for at most a second in each update cycle, so a long
// backlog never holds the status reads; its popup stays open until it ends,
// and its stop question never holds the poll thread.
//
// With cart reporting on, the events also wait for their lines: the counter
// is cleared only once the sender has dealt with every line handed over
// since the last clear, which later cycles check without waiting (the count
// read again, no event read while it stays the same). A crash, a power loss
// or the exit before then leaves the events in the controller, and the next
// start sends them again.

#include <string>
#include <string_view>

// The automatic upload, or at a later cycle the check whether its lines are
// done. True when the caller may clear the new-event counter
// (ClearUploadedEvents).
bool Get_Events();

// Clears the controller's new-event counter after Get_Events said so; once
// the controller has taken it, the upload forgets the events it wrote.
// Returns the exchange's ComStatus.
int ClearUploadedEvents();

// This cycle has no events to upload (the status word says none wait, or it
// could not be read): an upload paused in an earlier cycle is over, and its
// popup closes; the next is a new upload.
void EndPausedUpload();

// The manual upload, on the user-interface thread. True when it read every
// event it was meant to (or was stopped); the counter stays as it was.
bool Read_Unit_Events();

// A file name of this unit, "Ser_947_<serial>" and ending, the serial number
// reduced to letters, digits, '-' and '_' (anything else becomes '_').
std::string UnitFileName(std::string_view ending);
// The manual upload's offered file name, "Ser_947_<serial>.csv".
std::string ManualEventFileName();
