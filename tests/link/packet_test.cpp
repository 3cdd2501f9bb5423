// The packet exchange: framing, result codes for each controller fault,
// timing on the virtual clock, lost-link marking and the version exchange.

#include <chrono>

#include "link/readings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

class PacketTest : public LinkTest {};

// The request is framed in place: the count byte rises by one to cover the checksum, and the
// checksum brings command plus payload to a multiple of 256, e.g. 0x95 + 0x6B = 0x100 and 0xA2 +
// 0x20 + 0x2C + 0x01 + 0x11 = 0x100; the count itself is not summed.
TEST_F(PacketTest, FramesTheRequestInTheCallersBuffer) {
    struct Case {
        std::vector<std::uint8_t> in;  // count, command, payload (spare byte follows)
        std::vector<std::uint8_t> wire;
    };
    const Case cases[] = {
        {Bytes({0x01, 0x95}), Bytes({0x02, 0x95, 0x6B})},
        {Bytes({0x01, 0x90}), Bytes({0x02, 0x90, 0x70})},
        // command and payload already sum to a multiple of 256: checksum 0
        {Bytes({0x02, 0xB0, 0x50}), Bytes({0x03, 0xB0, 0x50, 0x00})},
        {Bytes({0x04, 0xA2, 0x20, 0x2C, 0x01}), Bytes({0x05, 0xA2, 0x20, 0x2C, 0x01, 0x11})},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer = c.in;
        buffer.push_back(0);
        std::uint8_t reply[1] = {};
        // A reply length of 0 means no reply is awaited, so the call returns COM_OK once the write
        // succeeds.
        EXPECT_EQ(SendReceivePacket(buffer, static_cast<int>(c.in.size()), reply, 0, 2000, 2000), COM_OK);
        EXPECT_EQ(buffer, c.wire);
        EXPECT_EQ(lastFrame(), c.wire);
    }
}

// Each fault is injected for three exchanges, as many as the retry limit, so every attempt of one
// read hits it.
TEST_F(PacketTest, ResultCodeForEachControllerFault) {
    struct Case {
        const char* name;
        sim::Fault fault;
        double delay;
        int result;
    };
    const Case cases[] = {
        {"good reply", sim::Fault::None, 0, COM_OK},
        {"no reply", sim::Fault::Silent, 0, COM_TIMEOUT},
        {"wrong checksum", sim::Fault::WrongChecksum, 0, COM_BAD_CHECKSUM},
        {"no 0x20 first", sim::Fault::WrongFirstByte, 0, COM_NO_HEADER},
        {"short reply", sim::Fault::ShortReply, 0, COM_TIMEOUT},
        // a complete reply with extra bytes behind it is never exactly N
        {"extra bytes", sim::Fault::ExtraBytes, 0, COM_TIMEOUT},
        {"later than the polls", sim::Fault::Delay, 0.6, COM_TIMEOUT},
        {"late but within the polls", sim::Fault::Delay, 0.3, COM_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ten polls span 0.5 s after the 5 ms settle, so a reply held back 0.3 s still arrives
        // in time and one held back 0.6 s does not.
        emulator->injectFault(c.fault, 3, c.delay);
        int level = 0, hours = 0, minutes = 0;
        EXPECT_EQ(Read_Gauge(level, hours, minutes), c.result);
        // Clears any fault left over so the next case starts with a healthy controller.
        emulator->injectFault(sim::Fault::None, 0);
    }
}

// Three separate paths end in COM_WRITE_FAILED: an unplugged controller, a write that sends fewer
// bytes than asked, and no open handle.
TEST_F(PacketTest, UnpluggedControllerAndShortWriteAreFailedWrites) {
    emulator->setPlugged(false);
    std::uint8_t reply[8] = {};
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_WRITE_FAILED);
    emulator->setPlugged(true);

    ftdi::SimDevice device;
    device.shortWrite = true;
    // Replaces the backend's device at index 0 with one whose writes come up short.
    backend->update(0, device);
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_WRITE_FAILED);

    FDI_Handle.store(0);  // no device open
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_WRITE_FAILED);
}

// Two silent attempts then a good one: the same command goes out three times and the third reply
// is taken.
TEST_F(PacketTest, AFailedAttemptIsRetriedUpToThreeTimes) {
    emulator->injectFault(sim::Fault::Silent, 2);
    std::uint8_t reply[8] = {};
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_OK);
    EXPECT_EQ(commandsSeen(), Bytes({0x95, 0x95, 0x95}));
    // two failed attempts: settle, ten polls, the pause; then settle
    EXPECT_NEAR(clock.elapsedSeconds(), 2 * (0.005 + 0.5 + 0.5) + 0.005, 1e-6);

    emulator->clearLog();
    // Five injected silences outlast the three attempts, so the exchange gives up after three
    // writes.
    emulator->injectFault(sim::Fault::Silent, 5);
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_TIMEOUT);
    EXPECT_EQ(commandsSeen().size(), 3u);
}

// Waits run on the virtual clock: the elapsed virtual time must match the table while real time
// stays under half a second.
TEST_F(PacketTest, TimingOnTheVirtualClock) {
    struct Case {
        const char* name;
        std::uint8_t command;
        int replyLength;
        bool silent;
        double seconds;
    };
    const Case cases[] = {
        {"good reply waits the settle delay only", 0x95, 8, false, 0.005},
        {"no reply expected", 0xA3, 0, false, 0.005},
        {"failed exchange: 3 x (settle + 10 polls + pause)", 0x95, 8, true, 3 * (0.005 + 0.5 + 0.5)},
        {"command 0x47 settles for a second", 0x47, 2, true, 3 * (1.0 + 0.5 + 0.5)},
    };
    // Command 0x47 settles for 1.0 s instead of 5 ms, so three silent attempts cost 3 × (1.0 + 0.5
    // + 0.5) = 6 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.silent) emulator->injectFault(sim::Fault::Silent, 3);
        const double start = clock.elapsedSeconds();
        const auto realStart = std::chrono::steady_clock::now();
        std::uint8_t reply[8] = {};
        Exchange(c.command, {}, reply, c.replyLength, 2000, 2000);
        EXPECT_NEAR(clock.elapsedSeconds() - start, c.seconds, 1e-6);
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(500));
        emulator->injectFault(sim::Fault::None, 0);
    }
}

// The driver calls follow a fixed order: timeouts, purge of stale input, write, status polls until
// the reply is queued, then one read.
TEST_F(PacketTest, CallsTheDriverInTheExchangeOrder) {
    emulator->injectFault(sim::Fault::Delay, 1, 0.06);  // ready after two polls
    backend->clearCalls();
    std::uint8_t reply[8] = {};
    ASSERT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_OK);
    EXPECT_EQ(backend->calls(),
              (std::vector<std::string>{"SetTimeouts", "Purge", "Write", "GetStatus", "GetStatus", "GetStatus",
                                        "Read"}));
}

TEST_F(PacketTest, NoReplyExpectedLeavesAStrayAnswerForTheNextPurge) {
    // Ask for a gauge but expect nothing: the answer stays queued...
    std::uint8_t none[1] = {};
    EXPECT_EQ(Exchange(0x95, {}, none, 0, 2000, 2000), COM_OK);
    // Advancing the clock lets the emulator's 8-byte gauge reply land in the receive queue, where
    // nothing reads it.
    clock.advance(std::chrono::milliseconds(10));
    ftdi::DWORD queued = 0;
    ftdi::FT_GetStatus(FDI_Handle.load(), &queued, nullptr, nullptr);
    EXPECT_EQ(queued, 8u);
    // ...and the next exchange purges it before its own request.
    int w1 = 0, w2 = 0;
    emulator->setStatus(0x1234, 0x5678);
    EXPECT_EQ(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0x1234);
}

TEST_F(PacketTest, AFailureMarksTheLinkLostUntilAVersionRequestSucceeds) {
    std::uint8_t reply[8] = {};
    emulator->injectFault(sim::Fault::Silent, 3);
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_TIMEOUT);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    // A later successful ordinary exchange leaves the lost-link mark in place.
    EXPECT_EQ(Exchange(0x95, {}, reply, 8, 2000, 2000), COM_OK);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    // The version exchange itself never marks the link.
    std::uint8_t kind = 0, major = 0, minor = 0;
    EXPECT_EQ(Read_USB_Version(kind, major, minor), COM_OK);
    EXPECT_EQ(kind, 0xA1);
}

// With debug off a failed exchange writes nothing; with it on, each failure logs a firmware line
// with its error number and the reply buffer, which the silent run leaves at zero.
TEST_F(PacketTest, DebugLogOfAFailedExchange) {
    std::uint8_t reply[8] = {};
    emulator->injectFault(sim::Fault::Silent, 3);
    Exchange(0x95, {}, reply, 8, 2000, 2000);
    EXPECT_EQ(debugLog(), "");  // Debug off: nothing written

    DebugMode.store(1);
    emulator->injectFault(sim::Fault::Silent, 3);
    Exchange(0x95, {}, reply, 8, 2000, 2000);
    // Known gauge values make the logged reply bytes predictable for the checksum failure.
    emulator->setGauge(0x10, 0x3C, 0x3E8);
    emulator->injectFault(sim::Fault::WrongChecksum, 3);
    Exchange(0x95, {}, reply, 8, 2000, 2000);
    const std::string log = debugLog();
    EXPECT_NE(log.find("Set Firmware to 0xFF error 8\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Buffer: 00000000\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Set Firmware to 0xFF error 5\r\n"), std::string::npos) << log;
    // 20 10 00 3C 00 E8 03 and the wrong checksum, each "%x" without padding
    EXPECT_NE(log.find("Buffer: 20100"), std::string::npos) << log;
}

// Under revision 3 and revision 2 alike, a one-byte reply returns COM_OK with its byte 1, even
// with the controller's EEPROM test set to fail.
TEST_F(PacketTest, OneByteRepliesAreTakenAsReadInEitherRevision) {
    for (std::int8_t revision : {3, 2}) {
        Major_Rev.store(revision);
        emulator->modify([](sim::ControllerState& s) { s.eepromTestFails = true; });
        std::uint8_t reply[1] = {};
        EXPECT_EQ(Exchange(0xB0, {0x05}, reply, 1, 1000, 50000), COM_OK);
        EXPECT_EQ(reply[0], 1);
    }
}

// The version request is tried four times whatever the fault; each silent or short attempt costs
// 2.05 s and each checksum or header failure 0.05 s.
TEST_F(PacketTest, VersionExchangeAttemptsAndRevisionSwitch) {
    struct Case {
        const char* name;
        sim::Fault fault;
        int result;
        std::int8_t revisionAfter;
        double seconds;
    };
    const Case cases[] = {
        // silence (no device, unplugged) keeps reply checking on
        {"no reply", sim::Fault::Silent, COM_READ_FAILED, 3, 4 * (2.0 + 0.05)},
        {"wrong checksum", sim::Fault::WrongChecksum, COM_BAD_CHECKSUM, 3, 4 * 0.05},
        {"short reply", sim::Fault::ShortReply, COM_READ_FAILED, 3, 4 * (2.0 + 0.05)},
        {"old firmware without 0x20", sim::Fault::WrongFirstByte, COM_NO_HEADER, 2, 4 * 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset each case, since the missing-header case lowers the revision to 2.
        Major_Rev.store(3);
        emulator->clearLog();
        // Four injected faults cover all four version attempts, so none succeeds.
        emulator->injectFault(c.fault, 4);
        const double start = clock.elapsedSeconds();
        std::uint8_t kind = 0, major = 0, minor = 0;
        EXPECT_EQ(Read_USB_Version(kind, major, minor), c.result);
        EXPECT_EQ(Major_Rev.load(), c.revisionAfter);
        EXPECT_EQ(commandsSeen(), Bytes({0x90, 0x90, 0x90, 0x90}));
        EXPECT_NEAR(clock.elapsedSeconds() - start, c.seconds, 0.01);
        emulator->injectFault(sim::Fault::None, 0);
    }
}

// A revision 2 controller answers without the 0x20 header: the first version request fails and
// switches the revision, and the second succeeds.
TEST_F(PacketTest, RevisionTwoControllerIsUnderstoodAfterTheSwitch) {
    emulator->setRevision2(true);
    emulator->modify([](sim::ControllerState& s) {
        s.versionMajor = 2;
        s.versionMinor = 40;
    });
    std::uint8_t kind = 0, major = 0, minor = 0;
    EXPECT_EQ(Read_USB_Version(kind, major, minor), COM_NO_HEADER);
    EXPECT_EQ(Major_Rev.load(), 2);
    EXPECT_EQ(Read_USB_Version(kind, major, minor), COM_OK);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 40);

    // Replies are accepted by length alone, their first byte set to 0x20.
    emulator->setStatus(0x4001, 0x0020);
    int w1 = 0, w2 = 0;
    EXPECT_EQ(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0x4001);
    EXPECT_EQ(w2, 0x0020);
    emulator->injectFault(sim::Fault::ShortReply, 3);
    // A short reply fails on length alone, giving COM_TIMEOUT after the retries.
    EXPECT_EQ(Read_Status(w1, w2), COM_TIMEOUT);
}

// The request buffer needs one spare byte past count and command for the checksum, and the reply
// buffer must hold the expected length; otherwise nothing is written.
TEST_F(PacketTest, UndersizedBuffersAreRefusedWithoutSending) {
    std::uint8_t request[2] = {0x01, 0x95};  // no spare byte for the checksum
    std::uint8_t reply[8] = {};
    EXPECT_EQ(SendReceivePacket(request, 2, reply, 8, 2000, 2000), COM_WRITE_FAILED);
    std::uint8_t good[3] = {0x01, 0x95, 0};
    EXPECT_EQ(SendReceivePacket(good, 2, std::span<std::uint8_t>(reply, 4), 8, 2000, 2000), COM_WRITE_FAILED);
    EXPECT_TRUE(commandsSeen().empty());
}

}  // namespace
