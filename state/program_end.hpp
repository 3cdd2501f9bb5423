#pragma once
// Whether the program is ending: from the exit's first step on, or from a
// SIGTERM however busy the user-interface thread is. It lives down here so
// that every room that must stop at the exit reads the same flag without
// calling up: the senders give up their call, and a hold that waits for the
// controller link does not hand the link to a tool any more.

// True once MarkProgramEnding ran or a SIGTERM came.
bool ProgramEnding();

// Sets it, for good (the exit's first step).
void MarkProgramEnding();
