#pragma once
// The program's end as what leaves the machine sees it. From the exit's
// first step on (or from a SIGTERM, however busy the user-interface thread
// is), a mail or cart-service call under way is given up at once and none
// starts, on whatever thread, so no server holds the exit. What was not sent
// stays recoverable: an event's line goes out again with its event, which
// the controller keeps until the sender has dealt with the line.

// The exit's first step: the sender threads give up the call under way and
// drop what waits (StopAlertMailer and StopCartService then end them), and
// every later call is given up before it starts.
void BeginProgramEnd();

// True once BeginProgramEnd ran or a SIGTERM came.
bool ProgramEnding();
