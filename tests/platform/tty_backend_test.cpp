// The tty backend against a real pseudo-terminal: the test holds the master
// side and plays the controller.

#include "platform/ftdi/tty_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace ftdi;
using testing_support::Fd;
using testing_support::OpenRawTty;
using testing_support::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used as both the read and the write timeout in Open.
// ReadOfMoreThanArrivesReturnsShortAfterTheTimeout checks that a short read lasts at least this
// long.
constexpr DWORD kTimeoutMs = 50;
// Reinstall sets or clears this variable just before it makes a new backend. TearDown clears it,
// so the next test starts with no emulated EEPROM unless it asks for one.
constexpr const char* kEepromVariable = "RORERU947_TEST_TTY_EEPROM";
// Upper bound for things that happen "at once"; only reached on failure.
constexpr milliseconds kPatience{2000};

// Each test gets a fresh pseudo-terminal and keeps its master side. The backend it installs is
// configured with two paths in a fixed order: one that does not exist, then a symlink to the pty's
// slave.
class TtyBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // grantpt and unlockpt must succeed before ptsname_r and before the slave is opened. A
        // slave that is still locked cannot be opened.
        master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(master_.get(), 0);
        ASSERT_EQ(::grantpt(master_.get()), 0);
        ASSERT_EQ(::unlockpt(master_.get()), 0);
        // ptsname_r fails if the name does not fit in the buffer, and that fails the assertion. 64
        // bytes leaves room for a /dev/pts/N name.
        std::array<char, 64> name{};
        ASSERT_EQ(::ptsname_r(master_.get(), name.data(), name.size()), 0);
        slavePath_ = name.data();
        // Raw before the backend opens it, so nothing typed early is cooked.
        ASSERT_GE(OpenRawTty(slavePath_).get(), 0);

        // dir_ has already been copied from tmp_.path(), so an empty path here means the temporary
        // directory could not be made.
        ASSERT_FALSE(tmp_.path().empty());
        // Nothing is created here yet. Tests that need the first port to appear make a symlink at
        // this path later.
        absent_ = dir_ / "absent";
        link_ = dir_ / "controller";
        // The backend is configured with the link rather than the /dev/pts/N name, so the
        // configured path stays the same whichever pty number is handed out.
        fs::create_symlink(slavePath_, link_);

        // The absent port comes first: the pty keeps location 2 whether it exists or not.
        SetBackend(std::make_shared<TtyBackend>(std::vector<std::string>{absent_.string(), link_.string()}));
    }

    // TearDown runs before the members are destroyed, so the handle is closed and the backend
    // dropped while the master side is still open.
    void TearDown() override {
        // Tests that close their own handle set handle_ back to 0, so it is never closed a second
        // time here.
        if (handle_) FT_Close(handle_);
        SetBackend(nullptr);
        ::unsetenv(kEepromVariable);
    }

    // A backend made with the emulated EEPROM in file, or without one.
    void Reinstall(const fs::path* file) {
        // setenv's final 1 overwrites any value left by an earlier call.
        if (file) ::setenv(kEepromVariable, file->c_str(), 1);
        else ::unsetenv(kEepromVariable);
        // The paths are the same as in SetUp and in the same order, so the pty keeps location 2
        // under the new backend.
        SetBackend(std::make_shared<TtyBackend>(std::vector<std::string>{absent_.string(), link_.string()}));
    }

    // The serial number the device list gives the pty.
    std::string ListedSerial() {
        // The list must be rebuilt before its details are read. Index 0 is the pty only because
        // the absent path does not exist in the tests that call this.
        DWORD n = 0;
        // The value starts as "?" so a call that leaves the serial untouched shows up as "?" and
        // not as an empty serial.
        std::string serial = "?";
        EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
        EXPECT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, &serial, nullptr, nullptr), FT_OK);
        return serial;
    }

    // Opens and configures the pty the way the device search does.
    void Open() {
        // Location 2 is the second configured path, the pty. It is not a position in the device
        // list.
        ASSERT_EQ(FT_OpenEx(2, FT_OPEN_BY_LOCATION, &handle_), FT_OK);
        ASSERT_NE(handle_, 0u);
        ASSERT_EQ(FT_ResetDevice(handle_), FT_OK);
        ASSERT_EQ(FT_SetFlowControl(handle_, FT_FLOW_NONE, 0, 0), FT_OK);
        ASSERT_EQ(FT_SetBaudRate(handle_, 19200), FT_OK);
        ASSERT_EQ(FT_SetDataCharacteristics(handle_, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        // Read and write timeouts are both 50 ms. A read that asks for more than has arrived
        // therefore returns after about 50 ms.
        ASSERT_EQ(FT_SetTimeouts(handle_, kTimeoutMs, kTimeoutMs), FT_OK);
    }

    void ControllerSends(std::string_view bytes) {
        // Bytes written to the master arrive as input on the slave the backend holds. A partial
        // write fails the assertion.
        ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the controller side received, up to n bytes.
    std::string ControllerReceives(std::size_t n) {
        // The result stops growing once n bytes have arrived or kPatience has passed. The caller's
        // comparison then fails on the shorter string instead of hanging.
        std::string got;
        const auto deadline = Clock::now() + kPatience;
        // Each read asks for at most the bytes still missing, so nothing the controller receives
        // beyond n is taken from the master.
        while (got.size() < n && Clock::now() < deadline) {
            pollfd pfd{master_.get(), POLLIN, 0};
            // A poll that times out after 10 ms, or that fails, goes round again until the
            // deadline.
            if (::poll(&pfd, 1, 10) <= 0) continue;
            std::array<char, 256> buf{};
            const ssize_t r = ::read(master_.get(), buf.data(), std::min(buf.size(), n - got.size()));
            // A hangup or error on the master ends the wait early with whatever has arrived so
            // far.
            if (r <= 0) break;
            got.append(buf.data(), static_cast<std::size_t>(r));
        }
        return got;
    }

    // The receive-queue count once it reaches n (the pty hands bytes over asynchronously).
    DWORD QueuedOnce(DWORD n) {
        // The queue is polled about every millisecond until it reaches n, a status call fails, or
        // the deadline passes. The last count is returned so the expectation shows the real
        // figure. With n = 0 the condition rx >= 0 holds at once, which makes QueuedOnce(0) a
        // single check for an empty queue.
        DWORD rx = 0;
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (FT_GetStatus(handle_, &rx, nullptr, nullptr) != FT_OK || rx >= n) break;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return rx;
    }

    // The buffer is trimmed to the bytes actually read, so a timeout that delivers nothing gives
    // an empty string. The status is checked against expected, which lets hangup tests expect
    // FT_IO_ERROR.
    std::string Read(DWORD count, FT_STATUS expected = FT_OK) {
        std::string buf(count, '\0');
        DWORD got = 0;
        EXPECT_EQ(FT_Read(handle_, buf.data(), count, &got), expected);
        buf.resize(got);
        return buf;
    }

    Fd master_;
    std::string slavePath_;
    TempDir tmp_{"tty_backend_test"};
    // This depends on tmp_ being declared above dir_, because members are initialised in
    // declaration order.
    const fs::path dir_ = tmp_.path();
    fs::path absent_, link_;
    // 0 means no handle is open, which TearDown relies on.
    FT_HANDLE handle_ = 0;
};

TEST_F(TtyBackendTest, ListsPresentPortsUnderStableLocationIds) {
    DWORD n = 0;
    // FT_LIST_NUMBER_ONLY counts only the ports that are present. The nonexistent first path is
    // not counted, so the count is 1.
    ASSERT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 1u);

    DWORD loc = 0;
    std::string serial = "x", description = "x";
    ASSERT_EQ(FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, &loc, &serial, &description, nullptr), FT_OK);
    // The pty is at index 0 in the list yet reports location 2, because locations follow the
    // configured order and not the list position.
    EXPECT_EQ(loc, 2u);
    EXPECT_EQ(serial, "");  // a pty has no USB device behind it
    EXPECT_EQ(description, "");
    // With only one entry, index 1 is out of range.
    EXPECT_NE(FT_GetDeviceInfoDetail(1, nullptr, nullptr, nullptr, &loc, nullptr, nullptr, nullptr), FT_OK);
    FT_HANDLE h = 0;
    // Location 1 is configured but its path does not exist, so opening it reports the device as
    // not found.
    EXPECT_EQ(FT_OpenEx(1, FT_OPEN_BY_LOCATION, &h), FT_DEVICE_NOT_FOUND);

    // Once the first port appears it takes location 1; the pty keeps 2.
    fs::create_symlink(slavePath_, absent_);
    // The list has to be rebuilt for the new link to count. Both entries now point at the same pty
    // slave but are still two configured paths.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 2u);
    std::vector<DWORD> locations;
    for (DWORD i = 0; i < n; ++i) {
        ASSERT_EQ(FT_GetDeviceInfoDetail(i, nullptr, nullptr, nullptr, &loc, nullptr, nullptr, nullptr), FT_OK);
        locations.push_back(loc);
    }
    // Locations 1 and 2 appear in configured order, and the pty's location has not moved.
    EXPECT_EQ(locations, (std::vector<DWORD>{1, 2}));
}

// A configured port that cannot be used is told with its path and the
// reason in the system's words, once for each new reason: the search repeats
// every few seconds while no controller answers.
TEST_F(TtyBackendTest, APortThatCannotBeUsedIsToldWithItsReasonOnceForEachNewReason) {
    // A regular file exists but is not a character device. The expectation below shows it is
    // reported as "not a serial port" and left out of the list.
    const fs::path plainFile = dir_ / "not-a-port";
    std::ofstream(plainFile) << "x";
    std::vector<std::pair<std::string, std::string>> told;
    // The second constructor argument receives (path, reason) for every report. The configured
    // paths take locations 1 to 4: the missing path, the plain file, /dev/null and the pty link.
    SetBackend(std::make_shared<TtyBackend>(
        std::vector<std::string>{absent_.string(), plainFile.string(), "/dev/null", link_.string()},
        [&](const std::string& path, const std::string& reason) { told.emplace_back(path, reason); }));
    using Told = std::vector<std::pair<std::string, std::string>>;

    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    // Only character devices are listed. /dev/null and the pty make 2, while the missing path and
    // the plain file are reported.
    EXPECT_EQ(n, 2u);  // /dev/null and the pty
    // The reason for a missing path is the system's own message for the error, which here reads
    // "No such file or directory".
    EXPECT_EQ(told, (Told{{absent_.string(), "No such file or directory"}, {plainFile.string(), "not a serial port"}}));
    // A second enumeration with unchanged reasons adds nothing to told.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(told.size(), 2u) << "the same reasons again";

    // A character device that is no terminal is found, but refused when opened.
    FT_HANDLE h = 0;
    // Location 3 is /dev/null. It was listed, but it fails at open and is reported then, with its
    // own report separate from the earlier two.
    EXPECT_NE(FT_OpenEx(3, FT_OPEN_BY_LOCATION, &h), FT_OK);
    EXPECT_EQ(told.back(), (std::pair<std::string, std::string>{"/dev/null", "not a serial port"}));
    // Location 4 is the pty. A successful open reports nothing, so told stays at 3.
    ASSERT_EQ(FT_OpenEx(4, FT_OPEN_BY_LOCATION, &h), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(told.size(), 3u);

    // The missing port comes and opens: nothing to tell. Gone again, it is told again.
    fs::create_symlink(slavePath_, absent_);
    // The first port now exists. Listing and opening it tell nothing new.
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(FT_OpenEx(1, FT_OPEN_BY_LOCATION, &h), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(told.size(), 3u);
    // Once the path is gone again, the same reason as before counts as new, because the port was
    // usable in between. told grows from 3 to 4.
    fs::remove(absent_);
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    EXPECT_EQ(told.back(), (std::pair<std::string, std::string>{absent_.string(), "No such file or directory"}));
    EXPECT_EQ(told.size(), 4u);
}

TEST_F(TtyBackendTest, BytesFlowBothWays) {
    Open();
    // The request is built with an explicit length of 3 because it contains a NUL byte. A plain
    // literal would end at that byte.
    const std::string request = std::string("\x0F\x00\x20", 3) + "hello";
    DWORD written = 0;
    ASSERT_EQ(FT_Write(handle_, request.data(), static_cast<DWORD>(request.size()), &written), FT_OK);
    EXPECT_EQ(written, request.size());
    EXPECT_EQ(ControllerReceives(request.size()), request);

    // The reply also holds a NUL byte, so its length of 4 is given explicitly.
    const std::string reply("\x20\x01\x00\xFF", 4);
    ControllerSends(reply);
    // The pty passes bytes on asynchronously. Waiting for all 4 to be queued keeps the read from
    // returning short.
    EXPECT_EQ(QueuedOnce(4), 4u);
    EXPECT_EQ(Read(4), reply);
    // After the read, the queue count is back to 0.
    EXPECT_EQ(QueuedOnce(0), 0u);
}

// Three bytes are queued and ten are asked for. The read waits out the full 50 ms for the other
// seven, then returns the three with FT_OK.
TEST_F(TtyBackendTest, ReadOfMoreThanArrivesReturnsShortAfterTheTimeout) {
    Open();
    ControllerSends("abc");
    ASSERT_EQ(QueuedOnce(3), 3u);
    const auto start = Clock::now();
    EXPECT_EQ(Read(10), "abc");
    EXPECT_GE(Clock::now() - start, milliseconds(kTimeoutMs));
    // With nothing queued, the read times out with an empty result. The status is still FT_OK,
    // which is Read's default expectation.
    EXPECT_EQ(Read(1), "");
}

TEST_F(TtyBackendTest, ReadReturnsAsSoonAsTheBytesArrive) {
    Open();
    // The read timeout is 10 s. Returning within kPatience, which is 2 s, shows the read ended
    // when 4 bytes had arrived and not on the timeout.
    ASSERT_EQ(FT_SetTimeouts(handle_, 10000, kTimeoutMs), FT_OK);
    // The controller writes from its own thread, possibly after the read has started waiting.
    std::thread controller([this] { ControllerSends("late"); });
    const auto start = Clock::now();
    EXPECT_EQ(Read(4), "late");
    EXPECT_LT(Clock::now() - start, kPatience);
    controller.join();
}

TEST_F(TtyBackendTest, PurgeEmptiesTheReceiveQueue) {
    Open();
    ControllerSends("stale");
    ASSERT_EQ(QueuedOnce(5), 5u);
    // Purge is called with both flags. Only the receive side is checked, because nothing is
    // pending to send.
    ASSERT_EQ(FT_Purge(handle_, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    // rx starts at 99 so that a status call that never writes it cannot pass as 0.
    DWORD rx = 99;
    ASSERT_EQ(FT_GetStatus(handle_, &rx, nullptr, nullptr), FT_OK);
    EXPECT_EQ(rx, 0u);
    // Purged bytes do not come back on a later read.
    EXPECT_EQ(Read(1), "");
}

TEST_F(TtyBackendTest, BitBangWritesDriveTheLineInsteadOfSending) {
    Open();
    // The mask 0x01 below makes bit 0, the TXD pin, an output. Writing low drops the line from its
    // idle high, which sends one NUL as the pty's break. Writing high sends nothing.
    const std::uint8_t low = 0x00, high = 0x01;
    DWORD written = 0;
    ASSERT_EQ(FT_SetBitMode(handle_, 0x01, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    ASSERT_EQ(FT_Write(handle_, &low, 1, &written), FT_OK);
    EXPECT_EQ(written, 1u);
    ASSERT_EQ(FT_Write(handle_, &high, 1, &written), FT_OK);
    // Resetting the bit mode goes back to plain serial, so "Z" goes out as a byte.
    ASSERT_EQ(FT_SetBitMode(handle_, 0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(FT_Write(handle_, "Z", 1, &written), FT_OK);
    // the pin levels never went out as bytes; only the break's NUL did
    EXPECT_EQ(ControllerReceives(2), std::string("\0Z", 2));
}

// Tracing the levels: the first 0 falls from idle high and gives a NUL, the second 0 stays low,
// the two 1s raise the line, the next 0 falls again and gives a second NUL, and the last 1 raises
// it. That is two NULs for six writes.
TEST_F(TtyBackendTest, EachFallOfTxdSendsOneNulAsThePseudoTerminalsBreak) {
    Open();
    const std::uint8_t levels[] = {0x00, 0x00, 0x01, 0x01, 0x00, 0x01};  // low from the mode switch on
    DWORD written = 0;
    ASSERT_EQ(FT_SetBitMode(handle_, 0x01, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    // Each level is one single-byte write.
    for (std::uint8_t level : levels) ASSERT_EQ(FT_Write(handle_, &level, 1, &written), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0, FT_BITMODE_RESET), FT_OK);
    // TXD left as an input idles high: no break, no NUL.
    ASSERT_EQ(FT_SetBitMode(handle_, 0x00, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    // With mask 0x00, TXD is not an output, so writing 0 sends nothing.
    ASSERT_EQ(FT_Write(handle_, &levels[0], 1, &written), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(FT_Write(handle_, "Z", 1, &written), FT_OK);
    EXPECT_EQ(ControllerReceives(3), std::string("\0\0Z", 3));
}

TEST_F(TtyBackendTest, HangupMakesIoFail) {
    Open();
    // Closing the master hangs up the slave the backend has open.
    master_.reset();
    DWORD n = 0;
    // After the hangup, write, status and read all return FT_IO_ERROR.
    EXPECT_EQ(FT_Write(handle_, "x", 1, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_GetStatus(handle_, &n, nullptr, nullptr), FT_IO_ERROR);
    Read(1, FT_IO_ERROR);
    // Close still succeeds on a hung-up port. handle_ is then cleared so TearDown does not close
    // it again.
    EXPECT_EQ(FT_Close(handle_), FT_OK);
    handle_ = 0;
}

TEST_F(TtyBackendTest, RefusesWhatItCannotDo) {
    Open();
    // The handle is copied because handle_ is cleared at the end while the cases still use the
    // closed value.
    const FT_HANDLE h = handle_;
    ProgramData data;
    FT_HANDLE second = 0;
    struct Case {
        const char* what;
        std::function<FT_STATUS()> call;
        FT_STATUS expected;
    };
    // The cases share state and run in order. "close" must come before "use after close" and
    // "close twice", and the EEPROM cases expect FT_NOT_SUPPORTED because the variable is not set.
    const std::vector<Case> cases{
        {"EEPROM read", [&] { return FT_EE_Read(h, &data); }, FT_NOT_SUPPORTED},
        {"EEPROM program", [&] { return FT_EE_Program(h, &data); }, FT_NOT_SUPPORTED},
        {"odd baud rate", [&] { return FT_SetBaudRate(h, 12345); }, FT_INVALID_PARAMETER},
        {"nine data bits", [&] { return FT_SetDataCharacteristics(h, 9, 0, 0); }, FT_INVALID_PARAMETER},
        {"open twice", [&] { return FT_OpenEx(2, FT_OPEN_BY_LOCATION, &second); }, FT_DEVICE_NOT_OPENED},
        {"unknown handle", [&] { return FT_Purge(h + 1000, FT_PURGE_RX); }, FT_INVALID_HANDLE},
        {"close", [&] { return FT_Close(h); }, FT_OK},
        {"use after close", [&] { return FT_SetBreakOn(h); }, FT_INVALID_HANDLE},
        {"close twice", [&] { return FT_Close(h); }, FT_INVALID_HANDLE},
    };
    // Each failing expectation is labelled with its case's description.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // The "close" case has already closed the handle.
    handle_ = 0;
}

TEST_F(TtyBackendTest, EmulatedEepromStartsBlankAndKeepsWhatIsProgrammed) {
    const fs::path file = dir_ / "eeprom.txt";
    // The file does not exist yet. It is made only when something is programmed.
    Reinstall(&file);
    // With no file yet, the listed serial is empty.
    EXPECT_EQ(ListedSerial(), "");
    Open();
    ProgramData blank;
    // Reading a file that does not exist gives the defaults checked below.
    ASSERT_EQ(FT_EE_Read(handle_, &blank), FT_OK);
    EXPECT_EQ(blank.vendorId, 0x0403);
    EXPECT_EQ(blank.productId, 0x6001);
    EXPECT_EQ(blank.manufacturer, "FTDI");
    EXPECT_EQ(blank.description, "FT232R USB UART");
    EXPECT_EQ(blank.serialNumber, "");
    EXPECT_FALSE(fs::exists(file));  // a read programs nothing

    ProgramData unit;
    unit.vendorId = 0x7A53;
    unit.productId = 0x6002;
    unit.manufacturer = "KRV";
    unit.manufacturerId = " B-77 \"x\" = ";  // blanks, quotes and '=' survive
    unit.description = "Roreru 863-6601";
    unit.serialNumber = "KRV-42";
    // 0xFFFFFFFE is close to the top of 32 bits, so a field stored in fewer bits would come back
    // different.
    unit.signature2 = 0xFFFFFFFE;
    unit.maxPower = 50;
    unit.usbVersion5 = 0x0110;
    unit.endpointSize = 255;
    unit.cbus2 = 1;
    unit.rIsD2XX = 1;
    // Programming writes the whole file in one go.
    ASSERT_EQ(FT_EE_Program(handle_, &unit), FT_OK);
    // Replaced whole: no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // + the pty link

    ProgramData back;
    ASSERT_EQ(FT_EE_Read(handle_, &back), FT_OK);
    // The identity, and a field of each width and part of the chip's settings.
    const auto fields = [](const ProgramData& d) {
        // std::tie builds tuples of references, so one EXPECT_EQ compares all twelve fields and
        // prints both sides if they differ.
        return std::tie(d.vendorId, d.productId, d.manufacturer, d.manufacturerId, d.description, d.serialNumber,
                        d.signature2, d.maxPower, d.usbVersion5, d.endpointSize, d.cbus2, d.rIsD2XX);
    };
    EXPECT_EQ(fields(back), fields(unit));
    // The device list takes its serial from the programmed file.
    EXPECT_EQ(ListedSerial(), "KRV-42");

    unit.serialNumber = "KRV-\n43";  // a line end cannot be kept
    // The program call fails, and the listed serial shows the earlier file was kept.
    EXPECT_EQ(FT_EE_Program(handle_, &unit), FT_EEPROM_WRITE_FAILED);
    EXPECT_EQ(ListedSerial(), "KRV-42");
}

TEST_F(TtyBackendTest, EmulatedEepromRefusesAFileItCannotRead) {
    const fs::path file = dir_ / "eeprom.txt";
    Reinstall(&file);
    Open();
    const std::vector<std::pair<const char*, std::string>> cases{
        {"a number too large for its field", "[EEPROM]\nvendorId=65536\n"},
        {"not a number", "[EEPROM]\nmaxPower=5O\n"},
        {"a negative number", "[EEPROM]\ncbus0=-1\n"},
    };
    // Each case overwrites the file with one bad line. The read must fail instead of returning a
    // partly filled ProgramData.
    for (const auto& [what, text] : cases) {
        std::ofstream(file, std::ios::trunc) << text;
        ProgramData data;
        EXPECT_EQ(FT_EE_Read(handle_, &data), FT_EEPROM_READ_FAILED) << what;
    }
    fs::remove(file);
    // A directory at the file's path makes both reading and programming fail.
    fs::create_directory(file);
    ProgramData data;
    EXPECT_EQ(FT_EE_Read(handle_, &data), FT_EEPROM_READ_FAILED) << "a directory";
    EXPECT_EQ(FT_EE_Program(handle_, &data), FT_EEPROM_WRITE_FAILED) << "a directory";
}

TEST_F(TtyBackendTest, WithoutTheVariableAPseudoTerminalHasNoEeprom) {
    const fs::path file = dir_ / "eeprom.txt";
    // The file holds a serial, but no variable points to it.
    std::ofstream(file) << "[EEPROM]\nserialNumber=\"KRV-7\"\n";
    Reinstall(nullptr);
    // Without the variable, the list shows no serial even though the file is there.
    EXPECT_EQ(ListedSerial(), "");
    Open();
    ProgramData data;
    EXPECT_EQ(FT_EE_Read(handle_, &data), FT_NOT_SUPPORTED);
    EXPECT_EQ(FT_EE_Program(handle_, &data), FT_NOT_SUPPORTED);
    // The file is unchanged, so the refused program call did not touch it.
    EXPECT_EQ(testing_support::ReadFile(file.string()), "[EEPROM]\nserialNumber=\"KRV-7\"\n");
}

}  // namespace
