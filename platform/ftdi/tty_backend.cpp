#include "platform/ftdi/tty_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <utility>

namespace ftdi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowDtrDsr = 0x0200;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

// D2XX's device type for a chip it cannot name.
constexpr DWORD kTypeUnknown = 3;

// Until the caller sets its own, reads and writes wait at most this long.
constexpr DWORD kDefaultTimeoutMs = 1000;

// Unix98 pty slaves (/dev/pts/N) use these character-device majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

struct BaudSpeed {
    DWORD baud;
    speed_t speed;
};
constexpr std::array<BaudSpeed, 13> kSpeeds{{
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
}};

std::optional<speed_t> SpeedFor(DWORD baud) {
    for (const auto& s : kSpeeds)
        if (s.baud == baud) return s.speed;
    return std::nullopt;
}

// The line as the caller configured it; re-applied whole on every change and
// on reset, so the tty never holds a half-set configuration.
struct LineSettings {
    speed_t speed = B9600;  // the chip's power-on rate
    std::uint8_t bits = 8;
    std::uint8_t stop = 0;    // 0: one stop bit, 2: two
    std::uint8_t parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint16_t flow = 0;
    std::uint8_t xon = 0x11;
    std::uint8_t xoff = 0x13;
};

bool ApplyLine(int fd, const LineSettings& line) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (line.bits == 7 ? CS7 : CS8);
    if (line.stop == 2) t.c_cflag |= CSTOPB;
    switch (line.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (line.flow == kFlowRtsCts) t.c_cflag |= CRTSCTS;
    if (line.flow == kFlowXonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(line.xon);
        t.c_cc[VSTOP] = static_cast<cc_t>(line.xoff);
    }
    // VMIN 1 makes a non-blocking read with nothing queued fail with EAGAIN,
    // so a read of 0 bytes can only mean the line was hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, line.speed) != 0 || ::cfsetospeed(&t, line.speed) != 0) return false;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Milliseconds left until the deadline, rounded up so poll() never wakes early.
int MsLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

Clock::time_point DeadlineAfter(DWORD ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// A sysfs attribute as text, at most `limit` bytes, without the trailing newline.
std::string ReadAttribute(const fs::path& file, std::size_t limit) {
    std::array<char, 64> buf{};
    limit = std::min(limit, buf.size());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n;
    do {
        n = ::read(fd, buf.data(), limit);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    std::string text(buf.data(), static_cast<std::size_t>(n));
    text.resize(std::min(text.find('\0'), text.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::uint16_t ReadHexAttribute(const fs::path& file) {
    const std::string text = ReadAttribute(file, 8);
    std::uint16_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// What the USB device behind a tty says about itself.
struct UsbIdentity {
    std::string manufacturer;
    std::string description;
    std::string serialNumber;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The tty's class device links to the usb-serial port; the USB device (the one
// with idVendor) is a parent or two above it, past the interface.
std::optional<UsbIdentity> IdentityOf(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    const std::string name = real.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    fs::path dir = fs::canonical(fs::path("/sys/class/tty") / name / "device", ec);
    if (ec) return std::nullopt;
    for (int up = 0; up < 4 && dir.has_relative_path(); ++up, dir = dir.parent_path()) {
        if (!fs::is_regular_file(dir / "idVendor", ec)) continue;
        UsbIdentity id;
        id.manufacturer = ReadAttribute(dir / "manufacturer", 32);
        id.description = ReadAttribute(dir / "product", 64);
        id.serialNumber = ReadAttribute(dir / "serial", 32);
        id.vendorId = ReadHexAttribute(dir / "idVendor");
        id.productId = ReadHexAttribute(dir / "idProduct");
        return id;
    }
    return std::nullopt;
}

// Runs one operation on an open port, serialised with the port's other calls.
template <typename P, typename F>
FT_STATUS Locked(const std::shared_ptr<P>& port, F&& op) {
    if (!port) return FT_INVALID_HANDLE;
    std::lock_guard lock(port->mutex);
    if (port->fd < 0) return FT_INVALID_HANDLE;  // closed while we waited
    return op(*port);
}

FT_STATUS BreakIoctl(int fd, bool on) {
    return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0 ? FT_OK : FT_IO_ERROR;
}

}  // namespace

struct TtyBackend::Port {
    Port(int descriptor, DWORD loc, std::string devicePath)
        : fd(descriptor), location(loc), path(std::move(devicePath)) {}
    ~Port() { closeFd(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void closeFd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    std::mutex mutex;  // guards everything below but the constants
    int fd;
    const DWORD location;
    const std::string path;
    bool pty = false;
    LineSettings line;
    DWORD readMs = kDefaultTimeoutMs;
    DWORD writeMs = kDefaultTimeoutMs;
    bool bitBang = false;
    bool txdOutput = false;  // bit 0 of the bit-bang mask
};

TtyBackend::TtyBackend(std::vector<std::string> paths) : paths_(std::move(paths)) {}

TtyBackend::~TtyBackend() = default;

FT_STATUS TtyBackend::createDeviceInfoList(DWORD& count) {
    std::vector<DeviceInfo> found;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        struct stat st {};
        if (::stat(paths_[i].c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        DeviceInfo info;
        info.type = kTypeUnknown;
        info.locationId = static_cast<DWORD>(i + 1);
        if (const auto id = IdentityOf(paths_[i])) {
            info.id = (static_cast<DWORD>(id->vendorId) << 16) | id->productId;
            info.description = id->description;
            info.serialNumber = id->serialNumber;
        }
        found.push_back(std::move(info));
    }
    std::lock_guard lock(mutex_);
    listed_ = std::move(found);
    count = static_cast<DWORD>(listed_.size());
    return FT_OK;
}

FT_STATUS TtyBackend::getDeviceInfoDetail(DWORD index, DeviceInfo& info) {
    std::lock_guard lock(mutex_);
    if (index >= listed_.size()) return FT_DEVICE_NOT_FOUND;
    info = listed_[index];
    return FT_OK;
}

FT_STATUS TtyBackend::openByLocation(DWORD locationId, FT_HANDLE& handle) {
    handle = 0;
    if (locationId == 0 || locationId > paths_.size()) return FT_DEVICE_NOT_FOUND;
    const std::string& path = paths_[locationId - 1];

    std::lock_guard lock(mutex_);
    if (open_.any([&](const Port& p) { return p.location == locationId; }))
        return FT_DEVICE_NOT_OPENED;  // one user per device

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    auto port = std::make_shared<Port>(fd, locationId, path);

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) return FT_DEVICE_NOT_OPENED;
    const unsigned maj = major(st.st_rdev);
    port->pty = maj >= kPtySlaveMajorFirst && maj <= kPtySlaveMajorLast;
    // Keep a second program off a real port. Not on a pty: the emulator
    // serving the other end may reopen its slave.
    if (!port->pty) ::ioctl(fd, TIOCEXCL);

    if (!ApplyLine(fd, port->line)) return FT_DEVICE_NOT_OPENED;
    ::tcflush(fd, TCIOFLUSH);

    handle = open_.add(std::move(port));
    return FT_OK;
}

FT_STATUS TtyBackend::close(FT_HANDLE handle) {
    const std::shared_ptr<Port> port = open_.remove(handle);
    if (!port) return FT_INVALID_HANDLE;
    // Closed now, not when the last caller lets go, so the path can be reopened at once.
    std::lock_guard lock(port->mutex);
    port->closeFd();
    return FT_OK;
}

FT_STATUS TtyBackend::resetDevice(FT_HANDLE handle) {
    return Locked(open_.find(handle), [](Port& p) -> FT_STATUS {
        p.bitBang = false;
        p.txdOutput = false;
        if (!ApplyLine(p.fd, p.line)) return FT_IO_ERROR;
        if (::tcflush(p.fd, TCIOFLUSH) != 0) return FT_IO_ERROR;
        return BreakIoctl(p.fd, false);
    });
}

FT_STATUS TtyBackend::setBaudRate(FT_HANDLE handle, DWORD baud) {
    return Locked(open_.find(handle), [baud](Port& p) -> FT_STATUS {
        const auto speed = SpeedFor(baud);
        if (!speed) return FT_INVALID_PARAMETER;
        LineSettings line = p.line;
        line.speed = *speed;
        if (!ApplyLine(p.fd, line)) return FT_IO_ERROR;
        p.line = line;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::setDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                             std::uint8_t parity) {
    return Locked(open_.find(handle), [=](Port& p) -> FT_STATUS {
        if (stop == 1) return FT_NOT_SUPPORTED;  // 1.5 stop bits: no termios equivalent
        if ((bits != 7 && bits != 8) || (stop != 0 && stop != 2) || parity > 4) return FT_INVALID_PARAMETER;
        LineSettings line = p.line;
        line.bits = bits;
        line.stop = stop;
        line.parity = parity;
        if (!ApplyLine(p.fd, line)) return FT_IO_ERROR;
        p.line = line;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::setFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) {
    return Locked(open_.find(handle), [=](Port& p) -> FT_STATUS {
        if (mode == kFlowDtrDsr) return FT_NOT_SUPPORTED;  // termios has no DTR/DSR handshake
        if (mode != FT_FLOW_NONE && mode != kFlowRtsCts && mode != kFlowXonXoff) return FT_INVALID_PARAMETER;
        LineSettings line = p.line;
        line.flow = mode;
        if (mode == kFlowXonXoff) {
            line.xon = xon;
            line.xoff = xoff;
        }
        if (!ApplyLine(p.fd, line)) return FT_IO_ERROR;
        p.line = line;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) {
    return Locked(open_.find(handle), [=](Port& p) -> FT_STATUS {
        p.readMs = readMs;
        p.writeMs = writeMs;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::purge(FT_HANDLE handle, DWORD mask) {
    return Locked(open_.find(handle), [mask](Port& p) -> FT_STATUS {
        const bool rx = mask & FT_PURGE_RX;
        const bool tx = mask & FT_PURGE_TX;
        if (!rx && !tx) return FT_OK;
        const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
        return ::tcflush(p.fd, queue) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FT_STATUS TtyBackend::write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) {
    written = 0;
    return Locked(open_.find(handle), [&](Port& p) -> FT_STATUS {
        if (count == 0) return FT_OK;
        if (p.bitBang) {
            // Pin levels, not characters: only the last level written stays on TXD.
            if (p.txdOutput) {
                const FT_STATUS st = BreakIoctl(p.fd, (data[count - 1] & 0x01) == 0);
                if (st != FT_OK) return st;
            }
            written = count;
            return FT_OK;
        }
        const auto deadline = DeadlineAfter(p.writeMs);
        while (written < count) {
            const ssize_t n = ::write(p.fd, data + written, count - written);
            if (n > 0) {
                written += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
            const int wait = MsLeft(deadline);
            if (wait == 0) return FT_OK;  // time-out: the caller sees the short count
            pollfd pfd{p.fd, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, wait);
            if (r < 0 && errno != EINTR) return FT_IO_ERROR;
            if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return FT_IO_ERROR;
        }
        return FT_OK;
    });
}

FT_STATUS TtyBackend::getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) {
    rxBytes = 0;
    return Locked(open_.find(handle), [&](Port& p) -> FT_STATUS {
        int queued = 0;
        if (::ioctl(p.fd, FIONREAD, &queued) != 0 || queued < 0) return FT_IO_ERROR;
        rxBytes = static_cast<DWORD>(queued);
        return FT_OK;
    });
}

FT_STATUS TtyBackend::read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) {
    got = 0;
    return Locked(open_.find(handle), [&](Port& p) -> FT_STATUS {
        const auto deadline = DeadlineAfter(p.readMs);
        while (got < count) {
            const ssize_t n = ::read(p.fd, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<DWORD>(n);
                continue;
            }
            if (n == 0) return FT_IO_ERROR;  // hung up (pty master closed, adapter unplugged)
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
            const int wait = MsLeft(deadline);
            if (wait == 0) return FT_OK;  // time-out: a short count, not an error
            pollfd pfd{p.fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, wait);
            if (r < 0 && errno != EINTR) return FT_IO_ERROR;
            if (r > 0 && !(pfd.revents & POLLIN) && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return FT_IO_ERROR;
        }
        return FT_OK;
    });
}

FT_STATUS TtyBackend::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    return Locked(open_.find(handle), [=](Port& p) -> FT_STATUS {
        if (mode == FT_BITMODE_RESET) {
            p.bitBang = false;
            p.txdOutput = false;
            return BreakIoctl(p.fd, false);
        }
        if (mode != FT_BITMODE_ASYNC_BITBANG) return FT_NOT_SUPPORTED;
        // An output pin starts low; a pin left as input lets TXD idle high.
        const bool txdOutput = mask & 0x01;
        const FT_STATUS st = BreakIoctl(p.fd, txdOutput);
        if (st != FT_OK) return st;
        p.bitBang = true;
        p.txdOutput = txdOutput;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::setBreak(FT_HANDLE handle, bool on) {
    return Locked(open_.find(handle), [on](Port& p) { return BreakIoctl(p.fd, on); });
}

FT_STATUS TtyBackend::eeRead(FT_HANDLE handle, ProgramData& data) {
    return Locked(open_.find(handle), [&](Port& p) -> FT_STATUS {
        if (p.pty) return FT_NOT_SUPPORTED;
        // The kernel shows the strings and ids the chip reported from its EEPROM.
        const auto id = IdentityOf(p.path);
        if (!id) return FT_EEPROM_READ_FAILED;
        data.vendorId = id->vendorId;
        data.productId = id->productId;
        data.manufacturer = id->manufacturer;
        data.manufacturerId.clear();
        data.description = id->description;
        data.serialNumber = id->serialNumber;
        return FT_OK;
    });
}

FT_STATUS TtyBackend::eeProgram(FT_HANDLE handle, const ProgramData&) {
    // The kernel driver gives no way to write the chip's EEPROM.
    return Locked(open_.find(handle), [](Port&) -> FT_STATUS { return FT_NOT_SUPPORTED; });
}

}  // namespace ftdi
