// Runs roreru947-sim as a child process and talks to it the way the monitor
// does: through the pseudo-terminal behind its link, and through its control
// lines on standard input.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/boot_frames.hpp"
#include "tests/support/fd.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::Fd;
using testing_support::SimProcess;
using testing_support::TempDir;
using testing_support::WaitReadable;

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One timeout shared by every wait in these tests, taken from SimProcess so port exchanges and
// exit waits use the same patience.
constexpr auto kPatience = SimProcess::kPatience;

// The gauge read used throughout; the program lists it back as "02 95 6B" when asked for the
// requests it has seen.
const Bytes kGaugeRequest{0x02, 0x95, 0x6B};

// lstat looks at the path itself without following it, so the check reports whether the program's
// link is still there, whatever it points to.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The host's side of the port, raw like the monitor's serial backend.
Fd openPort(const std::string& path) { return testing_support::OpenRawTty(path, O_NONBLOCK); }

// Writes a request and collects the reply until `expected` bytes came or the patience ran out.
Bytes exchange(const Fd& port, const Bytes& request, std::size_t expected,
               std::chrono::milliseconds patience = kPatience) {
    // The whole request must go out in one call; a short or failed write gives an empty reply, so
    // the caller's comparison fails at once instead of waiting.
    if (::write(port.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
    Bytes reply;
    const auto deadline = Clock::now() + patience;
    // With `expected` at 0 the loop never runs, so the call only writes; tests use that for bytes
    // that must draw no answer.
    while (reply.size() < expected) {
        // The deadline is fixed before the loop, so all partial reads share one patience budget
        // rather than each getting a fresh one.
        if (!WaitReadable(port.get(), deadline)) break;
        std::uint8_t buf[64];
        const ssize_t n = ::read(port.get(), buf, sizeof buf);
        // A read of 0 or an error ends collection with what has arrived; a short reply then shows
        // up as a mismatch in the caller.
        if (n <= 0) break;
        // A read may bring more than `expected` bytes if more is waiting, so the reply can be
        // longer than asked.
        reply.insert(reply.end(), buf, buf + n);
    }
    return reply;
}

// Gauge replies at the starting level and after "level 5": byte 1 holds the level (0x10, then
// 0x05) and the last byte changes with it.
const Bytes kGaugeLevel16{0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xEA};
const Bytes kGaugeLevel5{0x20, 0x05, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xF5};
// A control command that succeeds ends with the line "ok"; commands that report a value put that
// value on a line before it.
const std::vector<std::string> kOk{"ok"};

// The program serving a port at a known path in a fresh directory.
class SimOnPort : public testing::Test {
protected:
    // The members have already started the program; these checks stop the test early if the
    // directory, the process or its reported link path is not as requested.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(sim.started());
        ASSERT_EQ(sim.path(), link);
    }
    TempDir dir{"sim_program_test"};
    const std::string link = dir.path() + "/port";
    // Declared after `dir` and `link` because members are built in declaration order and the
    // command line needs the link path.
    SimProcess sim{SIM_PROGRAM, {"--link", link}};
};

TEST_F(SimOnPort, ServesThePortFollowsControlLinesAndUnplugs) {

    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    // The first gauge read shows the starting level, 16.
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel16);

    EXPECT_EQ(sim.control("level 5"), kOk);
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel5);
    // The status reply then carries 0x40 0x01 for the word and 0x00 0x20 for 32.
    EXPECT_EQ(sim.control("status 0x4001 32"), kOk);
    EXPECT_EQ(exchange(port, {0x02, 0x94, 0x6C}, 6), (Bytes{0x20, 0x40, 0x01, 0x00, 0x20, 0x7F}));

    // A value that is not a number draws a single line starting with "error " and no "ok".
    const auto bad = sim.control("level lots");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].rfind("error ", 0), 0u);
    // Every frame received so far, in hex and in arrival order; the rejected control line added
    // none.
    EXPECT_EQ(sim.control("requests"), (std::vector<std::string>{"02 95 6B", "02 95 6B", "02 94 6C", "ok"}));
    // None of the frames sent so far was counted as malformed.
    EXPECT_EQ(sim.control("malformed"), (std::vector<std::string>{"0", "ok"}));

    // Unplugged: the path is gone and the open port is dead.
    EXPECT_EQ(sim.control("unplug"), kOk);
    // After "unplug" the link path is gone and a write on the old descriptor fails with -1.
    EXPECT_FALSE(pathExists(link));
    EXPECT_EQ(::write(port.get(), kGaugeRequest.data(), kGaugeRequest.size()), -1);

    // Plugged again: a new port behind the same path.
    EXPECT_EQ(sim.control("plug"), kOk);
    // The old descriptor stays dead, so the port is opened again; the level set before unplugging
    // survives the replug.
    port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel5);

    // "quit" is acknowledged, then the process exits with status 0 and removes its link.
    EXPECT_EQ(sim.control("quit"), kOk);
    int status = -1;
    ASSERT_TRUE(sim.waitExit(kPatience, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(pathExists(link));
}

TEST(SimProgram, EndsOnEndOfInputUnlessToldToStayAndRemovesItsLink) {
    TempDir dir("sim_program_test");
    ASSERT_FALSE(dir.path().empty());
    {
        // Default link path under TMPDIR, named after the process.
        SimProcess sim(SIM_PROGRAM, {}, {"TMPDIR=" + dir.path()});
        ASSERT_TRUE(sim.started());
        const std::string link = dir.path() + "/roreru947-sim-" + std::to_string(sim.pid());
        ASSERT_EQ(sim.path(), link);
        EXPECT_TRUE(pathExists(link));
        // End of input on the control stream ends the program when --stay is not given.
        sim.closeInput();
        int status = -1;
        ASSERT_TRUE(sim.waitExit(kPatience, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(pathExists(link));
    }
    {
        const std::string link = dir.path() + "/stay";
        // With --stay, closing input leaves the port serving; SIGTERM then ends it with status 0
        // and the link removed.
        SimProcess sim(SIM_PROGRAM, {"--stay", "--link", link});
        ASSERT_TRUE(sim.started());
        ASSERT_EQ(sim.path(), link);
        sim.closeInput();
        Fd port = openPort(link);
        EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel16);
        ::kill(sim.pid(), SIGTERM);
        int status = -1;
        ASSERT_TRUE(sim.waitExit(kPatience, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(pathExists(link));
    }
}

// Six-byte event read: the first byte counts the five after it, then the number low byte first,
// then a byte making those five sum to zero mod 256; for 19: 0xA2+0x20+0x13 = 0xD5, so the last
// byte is 0x2B.
Bytes eventRead(int number) {
    const auto lo = static_cast<std::uint8_t>(number & 0xFF), hi = static_cast<std::uint8_t>(number >> 8);
    return {0x05, 0xA2, 0x20, lo, hi, static_cast<std::uint8_t>(-(0xA2 + 0x20 + lo + hi) & 0xFF)};
}

// Event type of an answered read (kind word at record offset 4, type in its top bits); -1 if not one.
int kindOf(const Bytes& reply) { return reply.size() == 34 && reply[0] == 0x20 ? reply[6] >> 4 : -1; }

// Kinds of the replies to reads of `numbers` sent in one write; an unanswered
// read shows as a missing entry, since the answers to later reads come in order.
std::vector<int> kindsRead(const Fd& port, const std::vector<int>& numbers, std::size_t answers) {
    // All reads go out in one write, so the program handles them back to back.
    Bytes requests;
    for (int n : numbers) {
        const Bytes r = eventRead(n);
        requests.insert(requests.end(), r.begin(), r.end());
    }
    // Waits for 34 bytes per expected answer; an unanswered read sends nothing, so `answers` must
    // count only the reads meant to succeed.
    const Bytes replies = exchange(port, requests, 34 * answers);
    std::vector<int> kinds;
    // Splits the replies into 34-byte records; a trailing partial record is dropped.
    for (std::size_t at = 0; at + 34 <= replies.size(); at += 34)
        kinds.push_back(kindOf(Bytes(replies.begin() + static_cast<std::ptrdiff_t>(at),
                                     replies.begin() + static_cast<std::ptrdiff_t>(at + 34))));
    return kinds;
}

// The two-line shape of a control reply that reports a value.
std::vector<std::string> answer(const std::string& value) { return {value, "ok"}; }

TEST_F(SimOnPort, LogsVariedEventsCountsThemAndFailsAChosenRead) {
    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);

    // A fresh program holds no events, stored or new.
    EXPECT_EQ(sim.control("eventcount"), answer("0"));
    EXPECT_EQ(sim.control("newevents"), answer("0"));
    EXPECT_EQ(sim.control("events 17"), kOk);
    EXPECT_EQ(sim.control("events 2 7"), kOk);
    // "events 17" logs 17 events and "events 2 7" logs two of type 7, so 19 in all, every one
    // still new.
    EXPECT_EQ(sim.control("eventcount"), answer("19"));
    EXPECT_EQ(sim.control("newevents"), answer("19"));
    // The first 17 events cycle through types 1 to 15 and wrap, so 16 and 17 read as types 1 and
    // 2; 18 and 19 are the type-7 pair.
    EXPECT_EQ(kindsRead(port, {1, 2, 3, 15, 16, 17, 18, 19}, 8), (std::vector<int>{1, 2, 3, 15, 1, 2, 7, 7}));

    // Fails one read of event 2: of reads 2, 3, 2 in one write, only the first goes unanswered,
    // leaving types {3, 2}.
    EXPECT_EQ(sim.control("failevent 2"), kOk);
    EXPECT_EQ(kindsRead(port, {2, 3, 2}, 2), (std::vector<int>{3, 2}));
    // A count of 2 fails the next two reads of event 3: of 3, 1, 3, 3 only 1 and the last 3 are
    // answered.
    EXPECT_EQ(sim.control("failevent 3 2"), kOk);
    EXPECT_EQ(kindsRead(port, {3, 1, 3, 3}, 2), (std::vector<int>{1, 3}));
    // A count of -1 fails every read of event 1 until changed, so only the read of 2 comes back.
    EXPECT_EQ(sim.control("failevent 1 -1"), kOk);
    EXPECT_EQ(kindsRead(port, {1, 1, 1, 2}, 1), (std::vector<int>{2}));
    // Event 0 clears the failure, and event 1 answers again.
    EXPECT_EQ(sim.control("failevent 0"), kOk);
    EXPECT_EQ(kindsRead(port, {1}, 1), (std::vector<int>{1}));

    // Rejected forms: no number, a non-number, too many arguments, a count below -1, a number past
    // 16 bits, and any argument to the two count queries.
    for (const char* bad : {"failevent", "failevent x", "failevent 1 2 3", "failevent 1 -2", "failevent 70000",
                            "newevents 1", "eventcount now"}) {
        SCOPED_TRACE(bad);
        const auto reply = sim.control(bad);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].rfind("error usage: ", 0), 0u);
    }

    // The host clears the new-event count; the stored events stay.
    const Bytes clear{0x02, 0xA3, 0x5D}, count{0x02, 0xA1, 0x5F};
    // Clear and count go out in one write; the 4 bytes back are compared whole, and the control
    // side confirms the new-event count is zero while 19 stay stored.
    Bytes both = clear;
    both.insert(both.end(), count.begin(), count.end());
    EXPECT_EQ(exchange(port, both, 4), (Bytes{0x20, 0x00, 0x00, 0xE0}));
    EXPECT_EQ(sim.control("newevents"), answer("0"));
    EXPECT_EQ(sim.control("eventcount"), answer("19"));

    // The count goes behind the host's back (another program, a reset): the
    // status word says no new events wait and the stored events stay;
    // "repeat" logs one of them again, byte for byte.
    const Bytes statusRequest{0x02, 0x94, 0x6C};
    // Low bit of status byte 1, or -1 when the status reply is short.
    const auto newEventsBit = [&] {
        const Bytes status = exchange(port, statusRequest, 6);
        return status.size() == 6 ? status[1] & 0x01 : -1;
    };
    // Logs a 20th event, of type 4, and keeps event 1's record to compare after "repeat".
    EXPECT_EQ(sim.control("events 1 4"), kOk);
    const Bytes logged = exchange(port, eventRead(1), 34);
    ASSERT_EQ(logged.size(), 34u);
    EXPECT_EQ(newEventsBit(), 1);
    // Zeroes only the new-event count; the 20 stored events stay and the status bit clears.
    EXPECT_EQ(sim.control("resetcount"), kOk);
    EXPECT_EQ(sim.control("newevents"), answer("0"));
    EXPECT_EQ(sim.control("eventcount"), answer("20"));
    EXPECT_EQ(newEventsBit(), 0);
    // Logs event 1 again: both counts rise by one, the status bit returns, and event 1 still reads
    // byte for byte as before.
    EXPECT_EQ(sim.control("repeat 1"), kOk);
    EXPECT_EQ(sim.control("newevents"), answer("1"));
    EXPECT_EQ(sim.control("eventcount"), answer("21"));
    EXPECT_EQ(newEventsBit(), 1);
    EXPECT_EQ(exchange(port, eventRead(1), 34), logged);
    // Rejected: an argument to resetcount, repeat without a number, 0 (numbering starts at 1), 22
    // with only 21 stored, and two numbers.
    for (const char* bad : {"resetcount now", "repeat", "repeat 0", "repeat 22", "repeat 1 2"}) {
        SCOPED_TRACE(bad);
        const auto reply = sim.control(bad);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].rfind("error usage: ", 0), 0u);
    }
}

// The watts figure of a gauge reply and the battery current of an A/D reply.
int WattsX10(const Bytes& gauge) { return gauge.size() == 8 ? gauge[5] | gauge[6] << 8 : -1; }
// Bytes 7 and 8, low first, read as a signed 16-bit value so a negative current such as -250 comes
// back negative; -1 for a reply of the wrong length.
int BatteryAmpsX100(const Bytes& ad) { return ad.size() == 28 ? static_cast<std::int16_t>(ad[7] | ad[8] << 8) : -1; }

TEST_F(SimOnPort, ADischargeOnTheMonitorsCyclesDrainsAPointPerThirtyGaugeReads) {
    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    const Bytes adRequest{0x02, 0x96, 0x6A};

    // 90 to 45 % in 45 minutes, 2 s per gauge read: a point every 30 reads.
    EXPECT_EQ(sim.control("discharge 90 45 45 1000 cycle 2"), kOk);
    std::vector<int> watts;
    // 31 reads: indices 0 to 29 stay at 90 % and index 30 is the first at 89 %.
    for (int i = 0; i < 31; ++i) watts.push_back(WattsX10(exchange(port, kGaugeRequest, 8)));
    EXPECT_EQ(watts.front(), 4230);  // 423 W of the 35 Ah pack's 470: 90 %
    EXPECT_EQ(watts[29], 4230);
    EXPECT_EQ(watts[30], 4190);  // 89 %
    // The A/D reply carries the current given to "discharge".
    EXPECT_EQ(BatteryAmpsX100(exchange(port, adRequest, 28)), 1000);

    // Another pack's full-charge figure; no time at all: at its end at once.
    EXPECT_EQ(sim.control("discharge 80 49 0 -250 2350"), kOk);
    EXPECT_EQ(WattsX10(exchange(port, kGaugeRequest, 8)), 1160);  // 116 W of 235: 49 %
    EXPECT_EQ(BatteryAmpsX100(exchange(port, adRequest, 28)), -250);

    // "off" leaves the level where the discharge left it and sets the current back to 0.
    EXPECT_EQ(sim.control("discharge off"), kOk);
    EXPECT_EQ(WattsX10(exchange(port, kGaugeRequest, 8)), 1160);
    EXPECT_EQ(BatteryAmpsX100(exchange(port, adRequest, 28)), 0);

    // Rejected: a missing current, a start above 100, negative minutes, 999 as the fifth argument,
    // and a cycle of 0.
    for (const char* bad : {"discharge 90 45 10", "discharge 101 45 10 1000", "discharge 90 45 -1 1000",
                            "discharge 90 45 10 1000 999", "discharge 90 45 10 1000 cycle 0"}) {
        const auto out = sim.control(bad);
        ASSERT_EQ(out.size(), 1u) << bad;
        EXPECT_EQ(out[0].rfind("error usage: discharge", 0), 0u) << bad;
    }
}

TEST_F(SimOnPort, SetsTheMaintenanceRecord) {
    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    // Unit A, 91 days, 70000 amp-hours.
    EXPECT_EQ(sim.control("maintenance A 91 70000"), kOk);
    // unit, days, three bytes of amp-hours, then the install date 1/1/2011
    EXPECT_EQ(exchange(port, {0x02, 0xB5, 0x4B}, 11),
              (Bytes{0x20, 'A', 91, 0x00, 0x70, 0x11, 0x01, 0x01, 0x01, 0x0B, 0xB5}));
    // Rejected: unit X, 65536 days (past two bytes), 16777216 amp-hours (2^24, past three bytes),
    // and missing arguments.
    for (const char* bad : {"maintenance X 1 1", "maintenance W 65536 0", "maintenance W 1 16777216", "maintenance W"}) {
        const auto out = sim.control(bad);
        ASSERT_EQ(out.size(), 1u) << bad;
        EXPECT_EQ(out[0].rfind("error usage: maintenance", 0), 0u) << bad;
    }
}

TEST(SimProgram, RunsAScriptWithWaits) {
    TempDir dir("sim_program_test");
    ASSERT_FALSE(dir.path().empty());
    const std::string script = dir.path() + "/demo.txt";
    // Sets level 3, waits 0.2 s, then sets level 4; the line starting with # is a comment.
    std::ofstream(script) << "# demo\nlevel 3\nwait 0.2\nlevel 4\n";
    const std::string link = dir.path() + "/port";
    SimProcess sim(SIM_PROGRAM, {"--script", script, "--link", link});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.path(), link);
    sim.closeInput();  // a script keeps the program running

    Fd port = openPort(link);
    const Bytes first = exchange(port, kGaugeRequest, 8);
    ASSERT_EQ(first.size(), 8u);
    // The first read may land before or after the wait, so either level is accepted.
    EXPECT_TRUE(first[1] == 3 || first[1] == 4);
    Bytes reply;
    const auto deadline = Clock::now() + kPatience;
    // Keeps reading until level 4 shows or the patience runs out; the comparison after the loop
    // fails if it never switched.
    do reply = exchange(port, kGaugeRequest, 8);
    while (reply.size() == 8 && reply[1] != 4 && Clock::now() < deadline);
    EXPECT_EQ(reply, (Bytes{0x20, 0x04, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xF6}));
}

// Writes all of `bytes` to the non-blocking port, waiting while it is full.
bool writeAll(const Fd& port, const Bytes& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + kPatience;
    // The non-blocking port may take only part of the buffer; `done` advances by what each write
    // took.
    while (done < bytes.size() && Clock::now() < deadline) {
        const ssize_t n = ::write(port.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN) return false;
        else {
            // When the port is full, waits up to 10 ms for room before trying again; the overall
            // deadline bounds the whole loop.
            pollfd p{port.get(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    // False when the deadline passed with bytes still unwritten.
    return done == bytes.size();
}

TEST_F(SimOnPort, ANulByteOnTheQuietLineEntersTheBootLoaderAndItsCommandsWork) {
    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    // "boot" without an argument reports the current mode.
    EXPECT_EQ(sim.control("boot"), (std::vector<std::string>{"application", "ok"}));
    // Expects nothing back; with `expected` at 0 this only writes the NUL.
    EXPECT_EQ(exchange(port, {0x00}, 0), Bytes{});  // the host's break, as the pty carries it
    EXPECT_EQ(exchange(port, {0x02, 0x90, 0x70}, 5), (Bytes{0x20, 0x1A, 0x05, 0x03, 0xBE}));
    // By this query the program is in the boot loader.
    EXPECT_EQ(sim.control("boot"), (std::vector<std::string>{"bootloader", "ok"}));

    // The boot loader echoes the 0x0F sync byte.
    EXPECT_EQ(exchange(port, {0x0F}, 1), Bytes{0x0F});
    // BootFrameOf wraps the body; this request gets a 10-byte answer.
    const Bytes info = exchange(port, testing_support::BootFrameOf({0x00}), 10);
    EXPECT_EQ(info, (Bytes{0x00, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01}));

    // Makes the next sync go unanswered; the 200 ms patience keeps the expected silence short, and
    // the following sync is echoed again.
    EXPECT_EQ(sim.control("bootfault sync 1"), kOk);
    EXPECT_EQ(exchange(port, {0x0F}, 1, std::chrono::milliseconds(200)), Bytes{});
    // Withholds the answer to the next write frame; the echo of the sync after it shows that the
    // frame was handled.
    EXPECT_EQ(sim.control("bootfault writereply 1"), kOk);
    // 128 bytes of 0x5A, written at 0x0100.
    const Bytes data(128, 0x5A);
    EXPECT_EQ(exchange(port, {0x0F}, 1), Bytes{0x0F});
    EXPECT_EQ(exchange(port, testing_support::BootFrameOf(testing_support::WriteBodyOf(0x0100, data)), 1,
                       std::chrono::milliseconds(200)),
              Bytes{});
    EXPECT_EQ(exchange(port, {0x0F}, 1), Bytes{0x0F});  // the frame before it is stored by now
    // Inverts every bit of the byte at 0x0101, turning 0x5A into 0xA5 while its neighbours keep
    // 0x5A.
    EXPECT_EQ(sim.control("corruptflash 0x0101"), kOk);

    const std::string saved = dir.path() + "/flash.bin";
    // Saves the whole flash image, 0x20000 = 131072 bytes.
    EXPECT_EQ(sim.control("saveflash " + saved), kOk);
    std::ifstream in(saved, std::ios::binary);
    const Bytes flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(flash.size(), 0x20000u);
    EXPECT_EQ(flash[0x0100], 0x5A);
    EXPECT_EQ(flash[0x0101], 0xA5);
    EXPECT_EQ(flash[0x0102], 0x5A);
    // A count that is not a number is an error, and so is a path whose directory does not exist.
    EXPECT_EQ(sim.control("bootfault sync x")[0].rfind("error", 0), 0u);
    EXPECT_EQ(sim.control("saveflash " + dir.path() + "/no/such/file")[0].rfind("error", 0), 0u);

    EXPECT_EQ(exchange(port, {0x0F}, 1), Bytes{0x0F});
    // Frame {0x08} gets no answer, and after it "boot" reports the application again.
    EXPECT_EQ(exchange(port, testing_support::BootFrameOf({0x08}), 0), Bytes{});
    EXPECT_EQ(sim.control("boot"), (std::vector<std::string>{"application", "ok"}));
}

TEST_F(SimOnPort, PacedBytesTakeTheirWireTimeAtTheHostsBaudRate) {
    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    termios tio{};
    ASSERT_EQ(::tcgetattr(port.get(), &tio), 0);
    ::cfsetspeed(&tio, B57600);
    ASSERT_EQ(::tcsetattr(port.get(), TCSANOW, &tio), 0);
    EXPECT_EQ(sim.control("pace on"), kOk);
    // "boot enter" switches to the boot loader without the NUL on the line.
    EXPECT_EQ(sim.control("boot enter"), (std::vector<std::string>{"bootloader", "ok"}));
    EXPECT_EQ(exchange(port, {0x0F}, 1), Bytes{0x0F});

    // 28 blocks: 3594 bytes, 10 bits each, before the 1-byte answer can come back.
    const Bytes frame = testing_support::BootFrameOf(testing_support::WriteBodyOf(0x0E00, Bytes(3584, 0x11)));
    // 3594 frame bytes plus the 1-byte answer is 3595 bytes at 10 bits each: 35950 / 57600, about
    // 0.624 s.
    const double wire = static_cast<double>(frame.size() + 1) * 10.0 / 57600.0;
    // The clock starts before the write so the whole transfer counts toward `took`.
    const auto start = Clock::now();
    ASSERT_TRUE(writeAll(port, frame));
    Bytes reply;
    const auto deadline = Clock::now() + kPatience;
    // Reads one byte at a time until the first answer byte arrives or the patience runs out.
    while (reply.empty() && WaitReadable(port.get(), deadline)) {
        std::uint8_t b = 0;
        if (::read(port.get(), &b, 1) == 1) reply.push_back(b);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(reply, Bytes{0x06});
    // Only a lower bound; a slow machine may take longer.
    EXPECT_GE(took, wire);
    // A pacing argument other than on or off is an error.
    EXPECT_EQ(sim.control("pace x")[0].rfind("error", 0), 0u);
}

}  // namespace
