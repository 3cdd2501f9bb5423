/*
 * Turns SIGTERM into a byte in a self-pipe. CatchTerminationSignal makes the pipe and installs the
 * handler once, storing both ends before sigaction. TerminationSignalled polls the read end
 * without reading it, so after one signal every later call answers true.
 */
#include "platform/system/termination.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace sys {

namespace {

// Written once before the handler is installed; lock-free, so the handler
// may read them.
std::atomic<int> gReadEnd{-1};
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::once_flag gInstalled;

extern "C" void OnTerminationSignal(int) {
    // The handler's write may change errno under the interrupted code, so errno is put back.
    const int saved = errno;
    const char byte = 'T';
    // A full pipe already holds the request: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

int CatchTerminationSignal() {
    std::call_once(gInstalled, [] {
        int ends[2] = {-1, -1};
        // Non-blocking, so a full pipe makes the handler's write fail instead of blocking inside
        // the signal.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        gWriteEnd.store(ends[1]);
        gReadEnd.store(ends[0]);
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // If sigaction fails, both ends are reset to -1 before closing, so both functions then
        // report no pipe.
        if (::sigaction(SIGTERM, &action, nullptr) != 0) {
            gReadEnd.store(-1);
            gWriteEnd.store(-1);
            ::close(ends[0]);
            ::close(ends[1]);
        }
    });
    return gReadEnd.load();
}

bool TerminationSignalled() {
    const int fd = gReadEnd.load();
    if (fd < 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A zero timeout: it never waits and never takes the byte.
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace sys
