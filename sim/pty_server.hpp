#pragma once
// The controller's serial port as a pseudo-terminal: the host opens the slave
// side through a symbolic link at a stable path, the emulator talks on the
// master side. We keep a slave descriptor of our own open in raw mode, so
// the line discipline never echoes or rewrites bytes and the master never
// sees a hang-up while the host closes and reopens the port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

class PtyServer {
public:
    explicit PtyServer(std::string linkPath);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens a new pseudo-terminal, puts its slave in raw mode and points the
    // link at it (replacing a stale link, never another kind of file).
    bool open(std::string& error);
    // Closes both sides and removes the link: the host's descriptor hangs up.
    void close();
    bool isOpen() const { return master_.valid(); }

    int masterFd() const { return master_.get(); }
    const std::string& linkPath() const { return linkPath_; }
    const std::string& slavePath() const { return slavePath_; }

    // Reads what the host wrote, without blocking. Returns the byte count,
    // 0 when nothing is there, -1 on an error other than "try again".
    long readHost(std::uint8_t* buffer, std::size_t max);
    // Queues bytes for the host and writes as much as the terminal takes now.
    // The queue is bounded: a host that never reads loses the oldest bytes.
    void writeHost(const std::uint8_t* data, std::size_t count);
    // Writes queued bytes; call when the master is writable.
    void flush();
    bool hasPendingOutput() const { return !pending_.empty(); }
    // The baud rate the host set on its side of the line (0 when unknown).
    long lineBaud() const;

private:
    void removeLink();

    std::string linkPath_;
    std::string slavePath_;
    Fd master_;
    Fd slave_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace sim
