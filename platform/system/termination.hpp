#pragma once
// SIGTERM (a service manager's stop, the session ending, `kill`) asks the
// program to end as "Software Exit" does, instead of killing it where it
// stands. The handler only writes one byte into a pipe: the user-interface
// thread watches the pipe's other end and runs the exit from there.

namespace sys {

// Installs the handler (once; later calls return the same end). The end of
// the pipe to watch for reading, or -1 when no pipe could be made (SIGTERM
// then ends the program at once, as it does by default).
int CatchTerminationSignal();

// True once a SIGTERM came after CatchTerminationSignal, on any thread and
// however busy the user-interface thread is: the byte stays in the pipe.
bool TerminationSignalled();

}  // namespace sys
