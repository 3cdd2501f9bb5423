#pragma once
// The program's end as what leaves the machine sees it. From the exit's
// first step on (or from a SIGTERM, however busy the user-interface thread
// is: see state/program_end.hpp), a mail or cart-service call under way is
// given up at once and none starts, on whatever thread, so no server holds
// the exit. What was not sent stays recoverable: an event's line goes out
// again with its event, which the controller keeps until the sender has
// dealt with the line.

// The exit's first step: marks the program as ending, then the sender
// threads give up the call under way and drop what waits (StopAlertMailer
// and StopCartService then end them); every later call is given up before
// it starts.
void BeginProgramEnd();
