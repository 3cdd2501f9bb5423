#pragma once
// An owning file descriptor and the few things tests do with one.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace testing_support {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Milliseconds to `deadline` as a poll timeout, 0 once it has passed.
inline int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True once `fd` has something to read (or hung up) before `deadline`.
inline bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, MsLeft(deadline)) > 0;
}

// What fd gives until its end, or until its first line end when lineOnly,
// waiting until deadline at the most.
inline std::string ReadFrom(int fd, std::chrono::steady_clock::time_point deadline, bool lineOnly) {
    std::string text;
    while (!(lineOnly && text.find('\n') != std::string::npos) && WaitReadable(fd, deadline)) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Opens a terminal in raw mode, as the serial backend uses it, so the line
// discipline neither echoes nor rewrites bytes. Closed on any failure.
inline Fd OpenRawTty(const std::string& path, int flags = 0) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags));
    termios tio{};
    if (fd.get() < 0 || ::tcgetattr(fd.get(), &tio) != 0) return Fd();
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) return Fd();
    return fd;
}

}  // namespace testing_support
