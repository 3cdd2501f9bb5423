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
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <optional>
#include <utility>

#ifdef RORERU947_TEST_SEAMS
#include "platform/ftdi/eeprom_file.hpp"
#endif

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

// Moves count bytes with `step` (one read or write from offset `done`),
// waiting on poll() for `events` while the tty would block. Running out of
// time is not an error: the caller sees the short count.
template <typename Step>
FT_STATUS Transfer(int fd, short events, DWORD ms, DWORD count, DWORD& done, Step&& step) {
    const bool reading = events == POLLIN;
    const auto deadline = DeadlineAfter(ms);
    while (done < count) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n == 0 && reading) return FT_IO_ERROR;  // hung up (pty master closed, adapter unplugged)
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FT_IO_ERROR;
        const int wait = MsLeft(deadline);
        if (wait == 0) return FT_OK;
        pollfd pfd{fd, events, 0};
        const int r = ::poll(&pfd, 1, wait);
        if (r < 0 && errno != EINTR) return FT_IO_ERROR;
        // A hang-up or error ends it, but bytes that came before it are still read.
        const bool failed = pfd.revents & (POLLERR | POLLHUP | POLLNVAL);
        if (r > 0 && failed && !(reading && (pfd.revents & POLLIN))) return FT_IO_ERROR;
    }
    return FT_OK;
}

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

// The system's words for an error number, as strerror gives them (but safe on any thread).
std::string Reason(int error) { return std::generic_category().message(error); }

FT_STATUS BreakIoctl(int fd, bool on) {
    return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0 ? FT_OK : FT_IO_ERROR;
}

// One open tty.
struct TtyPort final : OpenDevice {
    TtyPort(int descriptor, DWORD loc, std::string devicePath)
        : OpenDevice(loc), fd(descriptor), path(std::move(devicePath)) {}
    ~TtyPort() override { closeFd(); }

    void closeFd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool isOpen() const override { return fd >= 0; }
    void release() override { closeFd(); }

    FT_STATUS reset() override {
        bitBang = false;
        txdOutput = false;
        txdLow = false;
        if (!ApplyLine(fd, line)) return FT_IO_ERROR;
        if (::tcflush(fd, TCIOFLUSH) != 0) return FT_IO_ERROR;
        return BreakIoctl(fd, false);
    }

    FT_STATUS setBaudRate(DWORD baud) override {
        const auto speed = SpeedFor(baud);
        if (!speed) return FT_INVALID_PARAMETER;
        LineSettings next = line;
        next.speed = *speed;
        if (!ApplyLine(fd, next)) return FT_IO_ERROR;
        line = next;
        return FT_OK;
    }

    FT_STATUS setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
        if (stop == 1) return FT_NOT_SUPPORTED;  // 1.5 stop bits: no termios equivalent
        if ((bits != 7 && bits != 8) || (stop != 0 && stop != 2) || parity > 4) return FT_INVALID_PARAMETER;
        LineSettings next = line;
        next.bits = bits;
        next.stop = stop;
        next.parity = parity;
        if (!ApplyLine(fd, next)) return FT_IO_ERROR;
        line = next;
        return FT_OK;
    }

    FT_STATUS setFlowControl(std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) override {
        if (mode == kFlowDtrDsr) return FT_NOT_SUPPORTED;  // termios has no DTR/DSR handshake
        if (mode != FT_FLOW_NONE && mode != kFlowRtsCts && mode != kFlowXonXoff) return FT_INVALID_PARAMETER;
        LineSettings next = line;
        next.flow = mode;
        if (mode == kFlowXonXoff) {
            next.xon = xon;
            next.xoff = xoff;
        }
        if (!ApplyLine(fd, next)) return FT_IO_ERROR;
        line = next;
        return FT_OK;
    }

    FT_STATUS setTimeouts(DWORD readMs, DWORD writeMs) override {
        this->readMs = readMs;
        this->writeMs = writeMs;
        return FT_OK;
    }

    FT_STATUS purge(DWORD mask) override {
        const bool rx = mask & FT_PURGE_RX;
        const bool tx = mask & FT_PURGE_TX;
        if (!rx && !tx) return FT_OK;
        const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
        return ::tcflush(fd, queue) == 0 ? FT_OK : FT_IO_ERROR;
    }

    FT_STATUS write(const std::uint8_t* data, DWORD count, DWORD& written) override {
        if (count == 0) return FT_OK;
        if (bitBang) {
            // Pin levels, not characters: only the last level written stays on TXD.
            if (txdOutput) {
                const FT_STATUS st = DriveTxd((data[count - 1] & 0x01) == 0);
                if (st != FT_OK) return st;
            }
            written = count;
            return FT_OK;
        }
        return Transfer(fd, POLLOUT, writeMs, count, written,
                        [&](DWORD done) { return ::write(fd, data + done, count - done); });
    }

    FT_STATUS getQueueStatus(DWORD& rxBytes) override {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return FT_IO_ERROR;
        rxBytes = static_cast<DWORD>(queued);
        return FT_OK;
    }

    FT_STATUS read(std::uint8_t* buffer, DWORD count, DWORD& got) override {
        return Transfer(fd, POLLIN, readMs, count, got,
                        [&](DWORD done) { return ::read(fd, buffer + done, count - done); });
    }

    FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) override {
        if (mode == FT_BITMODE_RESET) {
            bitBang = false;
            txdOutput = false;
            txdLow = false;
            return BreakIoctl(fd, false);
        }
        if (mode != FT_BITMODE_ASYNC_BITBANG) return FT_NOT_SUPPORTED;
        // An output pin starts low; a pin left as input lets TXD idle high.
        const bool output = mask & 0x01;
        const FT_STATUS st = DriveTxd(output);
        if (st != FT_OK) return st;
        bitBang = true;
        txdOutput = output;
        return FT_OK;
    }

    // TXD held low is a break. A pseudo-terminal carries no break, so the
    // falling edge also sends the NUL byte a receiving UART sees in one.
    FT_STATUS DriveTxd(bool low) {
        if (low && !txdLow) {
            const std::uint8_t nul = 0x00;
            DWORD sent = 0;
            const FT_STATUS st = Transfer(fd, POLLOUT, writeMs, 1, sent, [&](DWORD) { return ::write(fd, &nul, 1); });
            if (st != FT_OK) return st;
        }
        txdLow = low;
        return BreakIoctl(fd, low);
    }

    FT_STATUS setBreak(bool on) override { return BreakIoctl(fd, on); }

    FT_STATUS eeRead(ProgramData& data) override {
#ifdef RORERU947_TEST_SEAMS
        if (!eepromFile.empty()) return ReadEepromFile(eepromFile, data);
#endif
        if (pty) return FT_NOT_SUPPORTED;
        // The kernel shows the strings and ids the chip reported from its EEPROM.
        const auto id = IdentityOf(path);
        if (!id) return FT_EEPROM_READ_FAILED;
        data.vendorId = id->vendorId;
        data.productId = id->productId;
        data.manufacturer = id->manufacturer;
        data.manufacturerId.clear();
        data.description = id->description;
        data.serialNumber = id->serialNumber;
        return FT_OK;
    }

    FT_STATUS eeProgram([[maybe_unused]] const ProgramData& data) override {
#ifdef RORERU947_TEST_SEAMS
        if (!eepromFile.empty()) return WriteEepromFile(eepromFile, data);
#endif
        return FT_NOT_SUPPORTED;  // the kernel driver gives no way to write the chip's EEPROM
    }

    int fd;
    const std::string path;
    std::string eepromFile;  // the emulated EEPROM; empty: none
    bool pty = false;
    LineSettings line;
    DWORD readMs = kDefaultTimeoutMs;
    DWORD writeMs = kDefaultTimeoutMs;
    bool bitBang = false;
    bool txdOutput = false;  // bit 0 of the bit-bang mask
    bool txdLow = false;     // TXD driven low in bit-bang mode
};

}  // namespace

TtyBackend::TtyBackend(std::vector<std::string> paths, PortProblem onProblem)
    : paths_(std::move(paths)), onProblem_(std::move(onProblem)), lastProblem_(paths_.size()) {
#ifdef RORERU947_TEST_SEAMS
    if (const char* file = std::getenv("RORERU947_TEST_TTY_EEPROM")) eepromFile_ = file;
#endif
}

void TtyBackend::problem(std::size_t index, const std::string& reason) {
    {
        std::lock_guard lock(problemsMutex_);
        if (index >= lastProblem_.size() || lastProblem_[index] == reason) return;
        lastProblem_[index] = reason;
    }
    if (onProblem_) onProblem_(paths_[index], reason);
}

void TtyBackend::fine(std::size_t index) {
    std::lock_guard lock(problemsMutex_);
    if (index < lastProblem_.size()) lastProblem_[index].clear();
}

FT_STATUS TtyBackend::findDevices(std::vector<DeviceInfo>& found) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        struct stat st {};
        if (::stat(paths_[i].c_str(), &st) != 0) {
            problem(i, Reason(errno));
            continue;
        }
        if (!S_ISCHR(st.st_mode)) {
            problem(i, "not a serial port");
            continue;
        }
        DeviceInfo info;
        info.type = kTypeUnknown;
        info.locationId = static_cast<DWORD>(i + 1);
        if (const auto id = IdentityOf(paths_[i])) {
            info.id = (static_cast<DWORD>(id->vendorId) << 16) | id->productId;
            info.description = id->description;
            info.serialNumber = id->serialNumber;
        }
#ifdef RORERU947_TEST_SEAMS
        if (ProgramData chip; !eepromFile_.empty() && ReadEepromFile(eepromFile_, chip) == FT_OK)
            info.serialNumber = chip.serialNumber;
#endif
        found.push_back(std::move(info));
    }
    return FT_OK;
}

FT_STATUS TtyBackend::openDevice(DWORD locationId, std::shared_ptr<OpenDevice>& device) {
    if (locationId == 0 || locationId > paths_.size()) return FT_DEVICE_NOT_FOUND;
    const std::size_t index = locationId - 1;
    const std::string& path = paths_[index];

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        problem(index, Reason(error));
        return error == ENOENT ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }
    auto port = std::make_shared<TtyPort>(fd, locationId, path);
    port->eepromFile = eepromFile_;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
        problem(index, "not a serial port");
        return FT_DEVICE_NOT_OPENED;
    }
    const unsigned maj = major(st.st_rdev);
    port->pty = maj >= kPtySlaveMajorFirst && maj <= kPtySlaveMajorLast;
    // Keep a second program off a real port. Not on a pty: the emulator
    // serving the other end may reopen its slave.
    if (!port->pty) ::ioctl(fd, TIOCEXCL);

    if (!ApplyLine(fd, port->line)) {
        problem(index, Reason(errno));
        return FT_DEVICE_NOT_OPENED;
    }
    ::tcflush(fd, TCIOFLUSH);

    fine(index);
    device = std::move(port);
    return FT_OK;
}

}  // namespace ftdi
