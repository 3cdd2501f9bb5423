#pragma once
// The program's test seams, built only with RORERU947_TEST_SEAMS (tests and
// benchmarks). A program built without them has no control socket, and its
// beeps and shutdowns are real whatever the environment says.

namespace ui {
class QtUi;
}

// When RORERU947_TEST_CONTROL names a socket path: a test drives the program
// through that socket, the clock can skip its long waits, and beeps and
// shutdowns are recorded. A shutdown reaches the login manager only on a
// private bus of the test's. Call on the user-interface thread, before the
// monitor starts.
void InstallTestSeams(ui::QtUi& screen);
