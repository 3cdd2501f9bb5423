#pragma once
// Copying the controller's new events into an event-log file: the automatic
// upload of the poll thread (into "Log_file_940.csv", and to the
// cart-management service when cart reporting is on) and the manual upload of
// the event-log viewer (into a file the user picks).
//
// No event is lost on the way, whatever record the controller names by an
// event number: the automatic upload reads numbers 1 to the count in passes
// and clears the controller's new-event counter only right after a count
// read that answered the same count as a whole pass, once the pass's rows are
// on the disk and, with cart reporting on, the sender has dealt with every
// line handed over since the last clear (later cycles check without
// waiting). Any other count starts a new pass; a failed read, flush or count
// read clears nothing. An event that cannot be read in three tries is named
// and skipped; a stop the user confirmed lets the unread ones go. A crash, a
// power loss or the exit before the clear leaves the events in the
// controller, and the next start reads (and sends) them again; once the exit
// has begun no event is read.
//
// What the upload remembers of the controller holds only while the
// controller still counts it: another program, a reset or a clear whose
// exchange looked failed may clear the counter too. Once the status word says
// no new events wait, the upload forgets its pass and what it wrote; after a
// failed clear the next count begins a new pass.
//
// Nor is one written twice while the program runs: a pass skips the records
// written since the last clear (each as often as it was written), so equal
// records are still two events. A long pass reads for at most a second in
// each update cycle; its popup stays open between slices while the
// application answers, and its stop question never holds the poll thread.
// The manual upload never clears the counter.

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

// The status word says no new events wait: the controller counts nothing the
// upload remembers. Its pass (whatever its phase), the records it wrote and
// the lines it waits for are forgotten, and its popup closes; the next upload
// starts a new pass. Rows whose flush failed are still written again first.
void EndPausedUpload();

// The application does not answer (the link is lost, the status read failed,
// the boot loader answers) or the program ends: the upload's popup closes at
// once, and the upload goes on where it was when the application answers
// (never once the program ends: no event is read then).
void PauseEventUpload();

// The automatic upload's progress popup while it is shown, else 0.
int EventUploadPopup();

// A pass of the automatic upload is under way (not at its end, not stopped).
bool EventUploadUnderWay();

// The manual upload, on the user-interface thread. True when it read every
// event it was meant to (or was stopped); the counter stays as it was.
bool Read_Unit_Events();

// A file name of this unit, "Ser_947_<serial>" and ending, the serial number
// reduced to letters, digits, '-' and '_' (anything else becomes '_').
std::string UnitFileName(std::string_view ending);
// The manual upload's offered file name, "Ser_947_<serial>.csv".
std::string ManualEventFileName();
