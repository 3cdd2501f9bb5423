/*
 * Publishes a pseudo-terminal to a host program: open() creates the pair, makes the slave raw,
 * keeps our own slave descriptor open and points a symbolic link at the slave. The emulator then
 * talks only through the non-blocking master. readHost pulls host input. writeHost appends to the
 * bounded pending_ queue, which flush drains whenever the master accepts bytes. close() drops both
 * descriptors and the queue, and removes the link only if it still points at our slave. Every
 * read, write and flush call returns at once until open() has succeeded.
 */
#include "sim/pty_server.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace sim {

namespace {

// Upper bound on queued output. writeHost discards the oldest bytes beyond it.
constexpr std::size_t kMaxPending = 8192;

// Reads errno, so it must run before any other call that could change it.
std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The target of a symbolic link, or "" when the path is no link.
std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    // readlink does not append a terminator, so the string is cut down to the returned length.
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

}  // namespace

// Closes any descriptor already held before taking the new one. The default argument of -1 just
// empties the holder.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

PtyServer::PtyServer(std::string linkPath) : linkPath_(std::move(linkPath)) {}

PtyServer::~PtyServer() { close(); }

bool PtyServer::open(std::string& error) {
    // Closing first means a reopen drops the old link and queue. The local Fd objects close their
    // descriptors on every early return, so the members change only after every step has
    // succeeded.
    close();
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid()) {
        error = errorText("posix_openpt");
        return false;
    }
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        error = errorText("grantpt/unlockpt");
        return false;
    }
    std::string slavePath(256, '\0');
    if (::ptsname_r(master.get(), slavePath.data(), slavePath.size()) != 0) {
        error = errorText("ptsname_r");
        return false;
    }
    // ptsname_r leaves a terminated name in the oversized buffer. Trimming it lets removeLink
    // compare it exactly with linkTarget's result.
    slavePath.resize(std::strlen(slavePath.c_str()));
    const int flags = ::fcntl(master.get(), F_GETFL);
    // A non-blocking master lets readHost and flush return at once instead of waiting.
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        error = errorText("fcntl");
        return false;
    }

    // Raw before anyone else opens it, and held open for as long as we serve.
    Fd slave(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!slave.valid()) {
        error = errorText(("open " + slavePath).c_str());
        return false;
    }
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) {
        error = errorText("tcgetattr");
        return false;
    }
    ::cfmakeraw(&tio);
    // After cfmakeraw, a read returns as soon as one byte is available, with no inter-byte timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) {
        error = errorText("tcsetattr");
        return false;
    }

    // Replace a stale link atomically; refuse to clobber anything else.
    struct stat st {};
    // lstat examines the path itself, not what it points to. A missing path fails lstat and passes
    // this check.
    if (::lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = linkPath_ + " exists and is not a symbolic link";
        return false;
    }
    const std::string temporary = linkPath_ + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(slavePath.c_str(), temporary.c_str()) != 0) {
        error = errorText(("symlink " + temporary).c_str());
        return false;
    }
    // rename replaces an existing link in one step, so the path never disappears while it is being
    // repointed.
    if (::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        error = errorText(("rename to " + linkPath_).c_str());
        ::unlink(temporary.c_str());
        return false;
    }

    master_ = std::move(master);
    slave_ = std::move(slave);
    slavePath_ = std::move(slavePath);
    pending_.clear();
    return true;
}

void PtyServer::close() {
    // Makes close a no-op when nothing is open, so the destructor may follow an explicit close.
    if (!master_.valid()) return;
    removeLink();
    master_.reset();
    slave_.reset();
    pending_.clear();
}

void PtyServer::removeLink() {
    // Only our own link: someone may have pointed the path elsewhere meanwhile.
    if (!slavePath_.empty() && linkTarget(linkPath_) == slavePath_) ::unlink(linkPath_.c_str());
}

long PtyServer::readHost(std::uint8_t* buffer, std::size_t max) {
    if (!master_.valid()) return -1;
    for (;;) {
        const ssize_t n = ::read(master_.get(), buffer, max);
        // A zero-byte read also comes back as 0, the same as "nothing there".
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

void PtyServer::writeHost(const std::uint8_t* data, std::size_t count) {
    if (!master_.valid()) return;
    pending_.insert(pending_.end(), data, data + count);
    if (pending_.size() > kMaxPending)
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - kMaxPending));
    flush();
}

void PtyServer::flush() {
    while (master_.valid() && !pending_.empty()) {
        // Partial writes loop, and EINTR retries. EAGAIN leaves the rest for a later flush. Any
        // other error, or a zero-byte write, drops the whole queue.
        const ssize_t n = ::write(master_.get(), pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        pending_.clear();  // nothing sensible left to do with the bytes
        return;
    }
}

long PtyServer::lineBaud() const {
    static constexpr struct {
        speed_t speed;
        long baud;
    } kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
                   {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
                   {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    termios tio{};
    if (!slave_.valid() || ::tcgetattr(slave_.get(), &tio) != 0) return 0;
    // Terminal settings belong to the terminal, not the descriptor, so our own slave sees the
    // speed the host set. A speed missing from the table yields 0.
    const speed_t speed = ::cfgetospeed(&tio);
    for (const auto& s : kSpeeds)
        if (s.speed == speed) return s.baud;
    return 0;
}

}  // namespace sim
