// The boot-loader protocol, PC side: CRC and frames byte for byte, the sync
// exchange, the entry with its break, the erase steps, write frames with
// their polls, the run command and the two packet reads, all against the
// in-process emulator on the virtual clock.

#include <future>
#include <string>
#include <vector>

#include "link/bootloader.hpp"
#include "link/dll_linterface.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

using ByteVector = std::vector<std::uint8_t>;

// Joins the parts in order, so an expected frame can be written as header, data and trailer.
ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The boot block's 128 data bytes: 124 erased bytes and a jump.
ByteVector BootBlockData() {
    // 124 bytes of 0xFF plus the four jump bytes make the 128 bytes one block carries; they are
    // why the boot-block frame below is 138 bytes long.
    ByteVector data(124, 0xFF);
    data.insert(data.end(), {0x16, 0xEF, 0x00, 0xF0});
    return data;
}

// Each test sees the boot loader's log and status lines as separate vectors, and each backend
// write paired with the virtual-clock time it happened at, so both the bytes and the timing can be
// checked.
class BootLoaderTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // The first sink receives log lines and the second status lines; the entry test shows the
        // firmware line reaching both.
        SetBootLoaderLog([this](std::string_view line) { log.emplace_back(line); },
                         [this](std::string_view line) { status.emplace_back(line); });
        // The observer runs on each backend write; Writes() pairs the i-th write with the i-th
        // time by index, so the two lists have to be cleared together.
        backend->setWriteObserver([this] { writeTimes.push_back(sys::MonotonicSeconds()); });
        // Whatever LinkTest::SetUp sent is dropped, so each test counts writes and times from its
        // own first call.
        ClearCalls();
    }
    void ClearCalls() {
        backend->clearCalls();
        writeTimes.clear();
    }
    // A sync exchange as WriteFlash makes before each frame; the calls, the
    // log and the time start after it.
    double Synced() {
        // SendStartTX returns 1 only when the sync is answered, so callers must first put the
        // emulator in its boot loader with lineBreak; argument 0 keeps the exchange out of the
        // log.
        EXPECT_EQ(SendStartTX(0), 1);
        ClearCalls();
        log.clear();
        status.clear();
        // The time is taken after the sync, so callers subtract it to time the frame exchange
        // alone.
        return clock.elapsedSeconds();
    }
    void TearDown() override {
        backend->setWriteObserver(nullptr);
        LinkTest::TearDown();
    }

    struct TimedWrite {
        ByteVector data;
        double at;
    };
    std::vector<TimedWrite> Writes() const {
        std::vector<TimedWrite> out;
        // Pairs by index and stops at the shorter list, so a write without a recorded time is left
        // out instead of being read past the end.
        const auto writes = backend->writes();
        for (std::size_t i = 0; i < writes.size() && i < writeTimes.size(); ++i)
            out.push_back({writes[i].data, writeTimes[i]});
        return out;
    }
    ByteVector Written(std::size_t i) const { return backend->writes().at(i).data; }
    // Counts whole-line matches, line ends included, so a line that merely contains the text does
    // not count.
    int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }

    std::vector<std::string> log, status;
    std::vector<double> writeTimes;
};

// Seeds with 0 and runs XMODEM over the bytes before escaping; several cases are the bodies of
// frames checked below, e.g. 0x5CE0 is the first erase step's CRC and goes on the wire as E0 5C.
TEST(BootCrc, IsXmodemOverTheUnescapedBytes) {
    struct Case {
        ByteVector bytes;
        int crc;
    };
    const Case cases[] = {
        {{0x08}, 0x8108},
        {{0x00}, 0x0000},
        {{0x03, 0x00, 0xFB, 0x01, 0x00, 0x20}, 0x5CE0},
        {{0x03, 0x00, 0x9B, 0x01, 0x00, 0x20}, 0x0532},
        {{0x03, 0x00, 0xBB, 0x00, 0x00, 0x20}, 0x054C},
        {Concat({{0x04, 0x80, 0xFC, 0x01, 0x00, 0x01}, BootBlockData()}), 0x1C15},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},  // the XMODEM check value
    };
    for (const Case& c : cases) {
        // Restarts the running CRC; without it each case would continue from the previous case's
        // value.
        Crc(0);
        for (std::uint8_t b : c.bytes) Add(b);
        EXPECT_EQ(Value(), c.crc);
        // LSB and MSB split Value: 0x8108 gives 0x08 and 0x81, which is why the run frame reads 08
        // 08 81 04.
        EXPECT_EQ(LSB(), c.crc & 0xFF);
        EXPECT_EQ(MSB(), c.crc >> 8);
    }
}

// A frame is the command, its payload, the CRC low byte then high byte, and the end byte 0x04; a
// 0x04 or 0x05 inside gets a 0x05 before it, as with the write command 0x04 opening the boot-block
// frame and the CRC high byte 0x05 of the two escaped erase frames.
TEST(BootFrames, AreBuiltByteForByte) {
    struct Case {
        const char* name;
        ByteVector frame;
        ByteVector wire;
    };
    const Case cases[] = {
        {"info", BootFrame(0x00, {}), {0x00, 0x00, 0x00, 0x04}},
        {"run", BootFrame(0x08, {}), {0x08, 0x08, 0x81, 0x04}},
        {"first erase step", BootFrame(0x03, ByteVector{0x00, 0xFB, 0x01, 0x00, 0x20}),
         {0x03, 0x00, 0xFB, 0x01, 0x00, 0x20, 0xE0, 0x5C, 0x04}},
        {"erase at 0x19B00, CRC high escaped", BootFrame(0x03, ByteVector{0x00, 0x9B, 0x01, 0x00, 0x20}),
         {0x03, 0x00, 0x9B, 0x01, 0x00, 0x20, 0x32, 0x05, 0x05, 0x04}},
        {"erase at 0x0BB00, CRC high escaped", BootFrame(0x03, ByteVector{0x00, 0xBB, 0x00, 0x00, 0x20}),
         {0x03, 0x00, 0xBB, 0x00, 0x00, 0x20, 0x4C, 0x05, 0x05, 0x04}},
        {"boot block", WriteFrame(0x1FC80, 1, BootBlockData()),
         Concat({{0x05, 0x04, 0x80, 0xFC, 0x01, 0x00, 0x01}, BootBlockData(), {0x15, 0x1C, 0x04}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame, c.wire);
    }
    // One escape, the command, five header bytes, 128 data bytes, two CRC bytes and the end byte:
    // 1 + 1 + 5 + 128 + 2 + 1 = 138.
    EXPECT_EQ(cases[5].frame.size(), 138u);
}

TEST(BootFrames, EscapeDataBytesThatLookLikeControlBytesAndCountThemOnce) {
    ByteVector data(128, 0x11);
    data[0] = 0x0F;
    data[1] = 0x04;
    data[2] = 0x05;
    data[3] = 0x03;  // not a control byte
    const ByteVector frame = WriteFrame(0x0E00, 1, data);
    // The CRC is built from the unescaped command 0x04, the five header bytes and the raw data,
    // which shows the escapes are left out of it.
    Crc(0);
    for (std::uint8_t b : ByteVector{0x04, 0x00, 0x0E, 0x00, 0x00, 0x01}) Add(b);
    for (std::uint8_t b : data) Add(b);
    // Escape and command, address 0x0E00 low byte first with a zero and the block count 1, then
    // 0x0F, 0x04 and 0x05 each preceded by 0x05, while 0x03 goes through alone.
    const ByteVector expectedHead{0x05, 0x04, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x05, 0x0F, 0x05, 0x04, 0x05, 0x05, 0x03};
    ASSERT_GE(frame.size(), expectedHead.size());
    EXPECT_EQ(ByteVector(frame.begin(), frame.begin() + 14), expectedHead);
    EXPECT_EQ(frame.size(), 7 + 128 + 3 + 2 + 1u);  // no escape in this CRC
    EXPECT_EQ(frame[frame.size() - 3], LSB());
    EXPECT_EQ(frame[frame.size() - 2], MSB());
    EXPECT_EQ(frame.back(), 0x04);

    // An image frame of 28 blocks without escapes is 3594 bytes.
    EXPECT_EQ(WriteFrame(0, 28, ByteVector(3584, 0x11)).size(), 3594u);
}

// The reply holds the size as two bytes low first, the major and minor versions, three skipped
// bytes and the start address as three bytes low first; the end is start plus size, e.g. 0x1FC00 +
// 0x400 = 0x20000, and fields the reply does not reach stay 0.
TEST(BootInfo, TakesItsFieldsFromTheReplyAndZeroWhereAShortReplyEnds) {
    struct Case {
        const char* name;
        ByteVector reply;
        BootloaderInfo info;
    };
    const Case cases[] = {
        {"whole", {0x00, 0x04, 0x01, 0x03, 0xAB, 0xCD, 0xEE, 0x00, 0xFC, 0x01}, {0x400, 1, 3, 0x1FC00, 0x20000}},
        {"extra bytes ignored", {0x10, 0x00, 0x02, 0x07, 0, 0, 0, 0x00, 0x80, 0x00, 0x99}, {0x10, 2, 7, 0x8000, 0x8010}},
        {"four bytes", {0x00, 0x04, 0x01, 0x03}, {0x400, 1, 3, 0, 0x400}},
        {"nine bytes", {0x00, 0x04, 0x01, 0x03, 0, 0, 0, 0x00, 0xFC}, {0x400, 1, 3, 0xFC00, 0x10000}},
        {"one byte", {0x20}, {0x20, 0, 0, 0, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BootloaderInfo info = ParseBootloaderInfo(c.reply);
        EXPECT_EQ(info.size, c.info.size);
        EXPECT_EQ(info.major, c.info.major);
        EXPECT_EQ(info.minor, c.info.minor);
        EXPECT_EQ(info.startAddress, c.info.startAddress);
        EXPECT_EQ(info.endAddress, c.info.endAddress);
    }
}

// The pause shrinks as the rate rises: 1 s at 57600, 0.1 s at 115200 and 0.05 s at 230400.
TEST(BootPoll, PauseFollowsTheBootBaudRate) {
    const struct {
        int baud;
        double pause;
    } cases[] = {{57600, 1.0}, {115200, 0.1}, {230400, 0.05}};
    for (const auto& c : cases) {
        Boot_baud.store(c.baud);
        EXPECT_DOUBLE_EQ(BootPollPause(), c.pause);
    }
    // Boot_baud is shared state, so the starting rate of 115200 is put back for the tests that
    // follow.
    Boot_baud.store(115200);
}

TEST_F(BootLoaderTest, StartsAtItsStatedSettings) {
    EXPECT_EQ(Boot_baud.load(), 115200);
    EXPECT_DOUBLE_EQ(boot_delay.load(), 0.005);
}

// Each try writes the sync byte 1 ms into an 11-ms slot, so try i goes out at 0.001 + 0.011 i
// seconds and twenty tries end at 0.22 s.
TEST_F(BootLoaderTest, SyncUnansweredTriesTwentyTimesElevenMillisecondsApart) {
    EXPECT_EQ(SendStartTX(1), 0);  // the application ignores a sync
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 20u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].data, ByteVector{0x0F});
        EXPECT_NEAR(writes[i].at, 0.001 + 0.011 * static_cast<double>(i), 1e-9);
    }
    EXPECT_NEAR(clock.elapsedSeconds(), 20 * 0.011, 1e-9);
    ASSERT_EQ(log.size(), 20u);
    EXPECT_EQ(log.front(), "Send command 0f   count = 0\r\n");
    EXPECT_EQ(log.back(), "Send command 0f   count = 19\r\n");
    // A purge comes before the first sync goes out.
    EXPECT_EQ(backend->calls().front(), "Purge");
}

TEST_F(BootLoaderTest, SyncAnsweredStopsTryingAndLogsTheAnswer) {
    emulator->lineBreak();
    // The first three syncs go unanswered, so the fourth write brings the answer and the loop
    // stops there.
    emulator->withBootLoader([](sim::BootLoader& b) { b.failSyncs(3); });
    EXPECT_EQ(SendStartTX(1), 1);
    EXPECT_EQ(backend->writes().size(), 4u);
    // The log keeps the code's spelling "reveive", so these strings must match it exactly.
    EXPECT_EQ(log.back(), "reveive command 0f        count length = 1\r\n");

    log.clear();
    EXPECT_EQ(SendStartTX(0), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(BootLoaderTest, EntryBreaksTheLineThenAsksForTheInfo) {
    Boot_baud.store(57600);
    BootloaderInfo info;
    EXPECT_EQ(SelectBootMode(&info), 1);

    // sync at the application's rate, the break as pin levels, sync, info
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 5u);
    const ByteVector wire[] = {{0x0F}, {0x00}, {0x01}, {0x0F}, {0x00, 0x00, 0x00, 0x04}};
    const double at[] = {0.0, 0.3, 0.38, 0.72, 0.825};
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].data, wire[i]);
        EXPECT_NEAR(writes[i].at, at[i], 1e-9);
    }
    EXPECT_NEAR(clock.elapsedSeconds(), 0.825 + 0.08 + 0.5, 1e-9);

    const auto calls = backend->calls();
    // Purge and sync, purge, switch the rate and drive the pins for the break, leave bit mode,
    // purge twice, then the boot-loader sync.
    const std::vector<std::string> order = {"Purge", "Write", "Purge", "SetBaudRate", "SetBitMode", "Write",
                                            "Write", "SetBitMode", "Purge", "Purge", "Write"};
    ASSERT_GE(calls.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(order.size())), order);
    // The rate set for the handle comes from Boot_baud, which this test lowered to 57600.
    EXPECT_EQ(backend->baudRate(FDI_Handle.load()), 57600u);

    EXPECT_TRUE(emulator->inBootLoader());
    // The emulator reports kind 0x1A while its boot loader runs and 0xA1 after the run command, as
    // the run test checks.
    EXPECT_EQ(emulator->state().firmwareKind, 0x1A);
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 3);
    EXPECT_EQ(info.startAddress, 0x1FC00);
    EXPECT_EQ(info.endAddress, 0x20000);
    const std::vector<std::string> expected = {
        "Send command 0f   count = 0\r\n",
        "reveive command 0f        count length = 1\r\n",
        "Send command 00   count = 0\r\n",
        "reveive command 00 04 01 03 00 00 00 00 fc 01        count length = 10\r\n",
        "Firmware v1.03 at address 1fc00 to 20000. \r\n",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(status, std::vector<std::string>{"Firmware v1.03 at address 1fc00 to 20000. \r\n"});
    EXPECT_EQ(ftStatus.load(), ftdi::FT_OK);
}

TEST_F(BootLoaderTest, EntryWithAnUnansweredSyncAsksForNoInfo) {
    // The boot loader's first sync goes unanswered; with only four writes, SelectBootMode neither
    // tries the sync again nor sends the info request.
    emulator->withBootLoader([](sim::BootLoader& b) { b.failSyncs(1); });
    EXPECT_EQ(SelectBootMode(), 0);
    EXPECT_EQ(backend->writes().size(), 4u);
    EXPECT_EQ(log, std::vector<std::string>{"Send command 0f   count = 0\r\n"});
    EXPECT_TRUE(status.empty());
}

TEST_F(BootLoaderTest, EntryAnsweredByAnotherByteSendsNoInfoButStillReadsAfterHalfASecond) {
    // The sync is answered with 0x55 instead of the sync byte, which counts as no answer.
    emulator->withBootLoader([](sim::BootLoader& b) { b.failSyncs(1, 0x55); });
    BootloaderInfo info{7, 7, 7, 7, 7};
    EXPECT_EQ(SelectBootMode(&info), 0);
    EXPECT_EQ(backend->writes().size(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"Send command 0f   count = 0\r\n",
                                             "reveive command 55        count length = 1\r\n"}));
    // 0.72 s to the boot-loader sync, 0.1 s, then the 0.5-s wait for a reply that does not come:
    // 1.32 s.
    EXPECT_NEAR(clock.elapsedSeconds(), 0.72 + 0.1 + 0.5, 1e-9);
    EXPECT_EQ(info.major, 7);  // nothing came for the info
}

TEST_F(BootLoaderTest, EraseOfTheWholeFlashSends33StepsDownward) {
    emulator->lineBreak();
    // Zero-filled flash lets the check below count which bytes the erase turned to 0xFF.
    emulator->withBootLoader([](sim::BootLoader& b) {
        b.setFlash(0, ByteVector(sim::BootLoader::kFlashSize, 0x00));
    });
    // Steps run downward from 0x1FB00 in 32-block steps of 0x1000 bytes (32 blocks of 128); below
    // 0x1B00 the rest takes a 16-block step at 0x0B00 and a final step at 0x0300 with a count of
    // 0.
    EraseFlashCode(0, 0x1FB00);

    std::vector<ByteVector> frames;
    int syncs = 0;
    for (const auto& w : backend->writes()) {
        if (w.data == ByteVector{0x0F}) ++syncs;
        else frames.push_back(w.data);
    }
    EXPECT_EQ(syncs, 34);
    ASSERT_EQ(frames.size(), 33u);
    for (int i = 0; i < 31; ++i) {
        // Step i erases at 0x1FB00 - i * 0x1000, so step 30 is at 0x1B00; the address goes out as
        // a zero byte, then its middle and high bytes.
        const int a = 0x1FB00 - i * 0x1000;
        EXPECT_EQ(frames[static_cast<std::size_t>(i)],
                  BootFrame(0x03, ByteVector{0x00, static_cast<std::uint8_t>(a >> 8 & 0xFF),
                                             static_cast<std::uint8_t>(a >> 16), 0x00, 32}));
    }
    EXPECT_EQ(frames[0], (ByteVector{0x03, 0x00, 0xFB, 0x01, 0x00, 0x20, 0xE0, 0x5C, 0x04}));
    // Steps 6 and 20, at 0x19B00 and 0x0BB00, are the ones whose CRC high byte is 0x05 and gains
    // an escape, making them 10 bytes instead of 9.
    EXPECT_EQ(frames[6], (ByteVector{0x03, 0x00, 0x9B, 0x01, 0x00, 0x20, 0x32, 0x05, 0x05, 0x04}));
    EXPECT_EQ(frames[20], (ByteVector{0x03, 0x00, 0xBB, 0x00, 0x00, 0x20, 0x4C, 0x05, 0x05, 0x04}));
    EXPECT_EQ(frames[31], BootFrame(0x03, ByteVector{0x00, 0x0B, 0x00, 0x00, 16}));
    EXPECT_EQ(frames[32], BootFrame(0x03, ByteVector{0x00, 0x03, 0x00, 0x00, 0}));

    EXPECT_EQ(emulator->withBootLoader([](sim::BootLoader& b) { return b.counts().erases; }), 33);
    const auto flash = emulator->withBootLoader([](sim::BootLoader& b) { return b.flash(); });
    // The emulated flash erases whole 1 KiB blocks: the lowest 0x300 bytes,
    // below the last step, are erased with their block; the boot loader's
    // own blocks from 0x1FC00 on are not touched.
    EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x1FC00, 0xFF), 0x1FC00);
    EXPECT_EQ(flash[0x1FC00], 0x00);

    std::vector<std::string> sent, expectedSent;
    for (const auto& line : log)
        if (line.rfind("Send command 03", 0) == 0) sent.push_back(line);
    // Each send line gives the frame's length on the wire, escapes included, so the escaped steps
    // log 10 and the rest 9.
    for (const auto& f : frames) expectedSent.push_back("Send command 03   count = " + std::to_string(f.size()) + "\r\n");
    EXPECT_EQ(sent, expectedSent);
    EXPECT_EQ(Count("reveive command 06  - count length = 1\r\n"), 33);
    EXPECT_EQ(log[log.size() - 2], "Done errasing\r\n");
    // 34 × 0.011 s plus 33 × 0.155 s is 5.489 s, logged as 5; each step's 0.155 s is the 0.05-s
    // wait, one 0.1-s poll and the 0.005-s boot delay.
    EXPECT_EQ(log.back(), " time of 5 sec  \r\n\r\n\r\n");  // 34 syncs and 33 steps of 0.155 s
    // Status lines give the address in hex without leading zeros and the step's block count.
    EXPECT_EQ(status.front(), " Erasing Add 1fb00   Blocks Size = 32\r\n");
    EXPECT_EQ(status.back(), " Erasing Add 300   Blocks Size = 0\r\n");
}

// Without lineBreak the application ignores each sync, so each step sends its frame after twenty
// unanswered syncs and then polls three times without a reply.
TEST_F(BootLoaderTest, EraseStepWaitsThenPollsThreeTimesAtThePollPause) {
    const struct {
        int baud;
        double pause;
    } cases[] = {{57600, 1.0}, {115200, 0.1}, {230400, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        Boot_baud.store(c.baud);
        const double start = clock.elapsedSeconds();
        // A silent controller: 20 unanswered syncs, the frame anyway, 0.05 s, 3 polls.
        EraseFlashCode(0x1F700, 0x1FB00);
        // At 57600 this is 0.22 + 0.05 + 3 × 1.0 = 3.27 s; no boot delay is added when nothing is
        // read.
        EXPECT_NEAR(clock.elapsedSeconds() - start, 20 * 0.011 + 0.05 + 3 * c.pause, 1e-9);
    }
}

TEST_F(BootLoaderTest, EraseReplyIsReadAfterTheBootDelay) {
    emulator->lineBreak();
    // A delay other than the 0.005-s default shows it is the boot delay that ends the step after a
    // reply.
    boot_delay.store(0.002);
    const double start = clock.elapsedSeconds();
    EraseFlashCode(0x1F700, 0x1FB00);
    // answered sync, frame, 0.05 s, one poll, the boot delay
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.011 + 0.05 + 0.1 + 0.002, 1e-9);
}

TEST_F(BootLoaderTest, LongRepliesAreReadIntoTheirBuffersAndListedCut) {
    // A reply of 2100 bytes is longer than both read buffers, so the cut lengths show each
    // buffer's size.
    emulator->lineBreak();
    ByteVector answer(2100);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(0x10 + i % 16);
    std::string listing;  // 53 bytes of "%02x " fill the 160-character listing
    // Follows the reply's 0x10 + i % 16 pattern, so entry i is "1" and the hex digit of i % 16.
    for (std::size_t i = 0; i < 53; ++i) listing += "1" + std::string(1, "0123456789abcdef"[i % 16]) + " ";
    emulator->withBootLoader([&](sim::BootLoader& b) {
        b.setAnswer(0x03, answer);
        b.setAnswer(0x04, answer);
    });
    EraseFlashCode(0x1F700, 0x1FB00);
    // The erase reply is read as 2000 bytes but listed only as far as 53 entries.
    EXPECT_EQ(Count("reveive command " + listing + " - count length = 2000\r\n"), 1);

    Synced();
    ASSERT_EQ(SendWriteFrame(0, 1, answer, false), 1);
    // The write-frame reply is read as 32 bytes, so its listing is the first 32 entries, 96
    // characters.
    EXPECT_EQ(log.back(), "reveive command " + listing.substr(0, 32 * 3) + " - count length = 32\r\n");
}

TEST_F(BootLoaderTest, WriteFrameIsStoredAndItsReplyLogged) {
    emulator->lineBreak();
    ByteVector image(3584);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0x20 + i % 64);
    const double start = Synced();
    // 28 blocks of 128 bytes make the 3584-byte image, sent as a 3594-byte frame.
    EXPECT_EQ(SendWriteFrame(0x0E00, 28, image, false), 1);
    const auto flash = emulator->withBootLoader([](sim::BootLoader& b) { return b.flash(); });
    EXPECT_EQ(ByteVector(flash.begin() + 0x0E00, flash.begin() + 0x0E00 + 3584), image);
    // The address line gives 0x0E00 in hex and again in decimal, 3584.
    EXPECT_EQ(log, (std::vector<std::string>{"Send command 05   count = 3594\r\n", "Address 0e00  - 3584 \r\n",
                                             "reveive command 06  - count length = 1\r\n"}));
    EXPECT_EQ(status, std::vector<std::string>{" Writting Address e00   Blocks Size = 28\r\n"});
    // 2 ms after the frame, one 0.1-s poll, then 2 ms before the reply is read: 0.104 s.
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.002 + 0.1 + 0.002, 1e-9);
    EXPECT_EQ(backend->calls().front(), "Purge");
}

// A lost reply costs the wait plus four poll pauses with no read delay after; image frames wait 2
// ms and log one failure line, the boot block waits 50 ms and logs four.
TEST_F(BootLoaderTest, LostWriteReplyPollsFourTimes) {
    struct Case {
        const char* name;
        bool bootBlock;
        int baud;
        double elapsed;
        int failedLines;
    };
    const Case cases[] = {
        {"image frame", false, 115200, 0.002 + 4 * 0.1, 1},
        {"image frame at 230400", false, 230400, 0.002 + 4 * 0.05, 1},
        {"image frame at 57600", false, 57600, 0.002 + 4 * 1.0, 1},
        {"boot block", true, 115200, 0.05 + 4 * 0.1, 4},
    };
    emulator->lineBreak();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot_baud.store(c.baud);
        // Each case loses only its own write's reply, and Synced() clears the log, so failure
        // lines are counted per case.
        emulator->withBootLoader([](sim::BootLoader& b) { b.loseWriteReplies(1); });
        const double start = Synced();
        EXPECT_EQ(SendWriteFrame(c.bootBlock ? 0x1FC80 : 0, c.bootBlock ? 1 : 28, BootBlockData(), c.bootBlock), 0);
        EXPECT_NEAR(clock.elapsedSeconds() - start, c.elapsed, 1e-9);
        EXPECT_EQ(Count("Failed to read from controller\r\n"), c.failedLines);
    }
    // From the last case: 0x1FC80 is 130176 in decimal.
    EXPECT_EQ(log[1], "Address 1fc80  - 130176 \r\n");
    // All four frames reached the emulator; only their replies were lost.
    EXPECT_EQ(emulator->withBootLoader([](sim::BootLoader& b) { return b.counts().writes; }), 4);
}

TEST_F(BootLoaderTest, BootBlockReplyIsReadFiftyMillisecondsAfterItIsSeen) {
    emulator->lineBreak();
    const double start = Synced();
    EXPECT_EQ(SendWriteFrame(0x1FC80, 1, BootBlockData(), true), 1);
    // The boot block waits 50 ms before polling and 50 ms after the reply is seen, where image
    // frames use 2 ms: 0.05 + 0.1 + 0.05 = 0.2 s.
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.05 + 0.1 + 0.05, 1e-9);
    EXPECT_EQ(log.front(), "Send command 05   count = 138\r\n");
    EXPECT_EQ(status, std::vector<std::string>{" Writting Address 1fc80   Blocks Size = 1\r\n"});
}

TEST_F(BootLoaderTest, RunCommandStartsTheApplication) {
    emulator->lineBreak();
    SelectApplication();
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data, ByteVector{0x0F});
    EXPECT_EQ(writes[1].data, (ByteVector{0x08, 0x08, 0x81, 0x04}));
    // The run frame follows the answered sync's 0.1-s poll and the 0.005-s boot delay.
    EXPECT_NEAR(writes[1].at, 0.1 + 0.005, 1e-9);
    EXPECT_FALSE(emulator->inBootLoader());
    EXPECT_EQ(emulator->state().firmwareKind, 0xA1);
    EXPECT_EQ(log.back(), "Send command 08   count = 4\r\n");
}

TEST_F(BootLoaderTest, RunCommandIsNotSentWithoutTheSyncAnswer) {
    SelectApplication();  // the application ignores the syncs
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 20u);
    // Unlike SendStartTX's 11-ms tries, these syncs go out 0.1 s apart from time 0, so twenty take
    // 2 s, and no run frame follows.
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_NEAR(writes[i].at, 0.1 * static_cast<double>(i), 1e-9);
    EXPECT_NEAR(clock.elapsedSeconds(), 2.0, 1e-9);
    EXPECT_EQ(log.back(), "Send command 0f   count = 19\r\n");
}

// Requests carry the command, the count 0x10 and the address high byte first, so 0x1230 goes out
// as 12 30.
TEST_F(BootLoaderTest, PacketReadsAskWithTheAddressHighByteFirst) {
    emulator->lineBreak();
    ByteVector flash(16), eeprom(16);
    for (std::size_t i = 0; i < 16; ++i) {
        flash[i] = static_cast<std::uint8_t>(0xA0 + i);
        eeprom[i] = static_cast<std::uint8_t>(0x30 + i);
    }
    emulator->withBootLoader([&](sim::BootLoader& b) {
        b.setFlash(0x1230, flash);
        std::copy(eeprom.begin(), eeprom.end(), b.eeprom().begin() + 0x40);
    });
    struct Case {
        const char* name;
        int (*read)(int, std::array<std::uint8_t, 16>&);
        int address;
        ByteVector request;
        ByteVector bytes;
        ftdi::DWORD readMs;
    };
    const Case cases[] = {
        {"flash", ReadProgramFlash16, 0x1230, RequestFrame({0x40, 0x10, 0x12, 0x30}), flash, 1000},
        {"eeprom", ReadInternalEeprom16, 0x40, RequestFrame({0x42, 0x10, 0x00, 0x40}), eeprom, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        std::array<std::uint8_t, 16> got{};
        EXPECT_EQ(c.read(c.address, got), COM_OK);
        EXPECT_EQ(ByteVector(got.begin(), got.end()), c.bytes);
        const auto writes = backend->writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].data, c.request);
        EXPECT_EQ(writes[0].writeMs, 500u);
        // Both reads write within 500 ms; the flash read allows 1000 ms for its reply and the
        // EEPROM read 500 ms.
        EXPECT_EQ(writes[0].readMs, c.readMs);
    }
    // A read left unanswered through one exchange's three attempts is asked
    // again, twice at the most; the link is not marked lost.
    const std::uint8_t kind = FirmwareKind.load();
    ASSERT_NE(kind, FIRMWARE_NO_LINK);
    const struct {
        int silent;  // requests left unanswered
        bool read;
        std::size_t writes;
    } tries[] = {{3, true, 4}, {6, true, 7}, {9, false, 9}};
    for (const auto& t : tries) {
        SCOPED_TRACE(t.silent);
        ClearCalls();
        emulator->injectFault(sim::Fault::Silent, t.silent, 0.0, 0x40);
        std::array<std::uint8_t, 16> got{};
        EXPECT_EQ(ReadProgramFlash16(0x1230, got) == COM_OK, t.read);
        EXPECT_EQ(backend->writes().size(), t.writes);
        EXPECT_EQ(FirmwareKind.load(), kind);
        // Clears any silence left over so the next case starts with an answering boot loader.
        emulator->injectFault(sim::Fault::None);
    }
    // The application does not answer them.
    SelectApplication();
    std::array<std::uint8_t, 16> got{};
    EXPECT_NE(ReadProgramFlash16(0, got), COM_OK);
}

TEST_F(BootLoaderTest, HoldsTheLinkForEachDriverStepButNeverWhileLogging) {
    // Another thread can take the link mutex only while it is free.
    auto linkFree = [] {
        return std::async(std::launch::async, [] {
                   std::unique_lock lock(LinkMutex(), std::try_to_lock);
                   return lock.owns_lock();
               }).get();
    };
    int writesWhileFree = 0, linesWhileHeld = 0;
    // Counts writes made while the mutex was free; 0 means each driver write happened under it.
    backend->setWriteObserver([&] { writesWhileFree += linkFree() ? 1 : 0; });
    // Counts lines emitted while the mutex was held; 0 means each log and status line goes out
    // with the link released.
    SetBootLoaderLog([&](std::string_view) { linesWhileHeld += linkFree() ? 0 : 1; },
                     [&](std::string_view) { linesWhileHeld += linkFree() ? 0 : 1; });
    EXPECT_EQ(SelectBootMode(), 1);
    EXPECT_EQ(SendStartTX(1), 1);
    EXPECT_EQ(SendWriteFrame(0, 28, ByteVector(3584, 0x11), false), 1);
    EraseFlashCode(0x1F700, 0x1FB00);
    SelectApplication();
    EXPECT_EQ(writesWhileFree, 0);
    EXPECT_EQ(linesWhileHeld, 0);
}

}  // namespace
