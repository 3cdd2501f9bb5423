#pragma once
// Powers the computer off (or restarts it) after a notice, for the
// low-battery shutdown.

#include <functional>
#include <string>

namespace sys {

struct ShutdownRequest {
    std::string message;     // shown to logged-in users
    int noticeSeconds = 30;  // from now until the power goes
    // The system's own shutdown always ends the applications; a request
    // cannot ask it to wait for them.
    bool forceAppsClosed = true;
    bool reboot = false;
};

// Schedules the shutdown and returns at once: 0 when it was accepted or a
// shutdown no later than this one is already pending (it is left as it is:
// a new request would replace it), non-zero when the system bus or the login
// manager refused it. Talks to systemd-logind over the system D-Bus; it needs
// no Qt application object and may run on any thread.
int RequestShutdown(const ShutdownRequest& request);
// The login manager itself, whatever backend is installed.
int RequestLogindShutdown(const ShutdownRequest& request);

// Replaces the backend, for tests (nothing there may power anything off).
// nullptr restores the real one.
void SetShutdownHandler(std::function<int(const ShutdownRequest&)> handler);

}  // namespace sys
