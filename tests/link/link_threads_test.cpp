// Two threads sharing the link: exchanges never interleave on the wire.

#include <thread>

#include "link/configuration.hpp"
#include "link/readings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// Shares the emulator fixture; two threads call the link functions at once, so any exchange that
// is not kept whole shows up as a failure, a malformed request or a wrong request count.
class LinkThreadsTest : public LinkTest {};

TEST_F(LinkThreadsTest, ConcurrentExchangesStayWhole) {
    emulator->setStatus(0x4001, 0x0020);
    emulator->setGauge(12, 90, 2350);
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};

    std::thread poll([&] {
        for (int i = 0; i < kRounds; ++i) {
            int level = 0, hours = 0, minutes = 0, w1 = 0, w2 = 0;
            if (Read_Gauge(level, hours, minutes) != COM_OK || level != 12) ++failures;
            if (Read_Status(w1, w2) != COM_OK || w1 != 0x4001) ++failures;
        }
    });
    std::thread user([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::array<std::int8_t, 6> temps{};
            if (Read_Temperature(temps) != COM_OK) ++failures;
            // Halt_Flag is raised only around the fan command, so this thread also changes shared
            // state while the poll thread keeps exchanging.
            Halt_Flag.store(1);
            if (Fan_Cmd(i & 1) != COM_OK) ++failures;
            Halt_Flag.store(0);
            std::uint8_t kind = 0, major = 0, minor = 0;
            if (Read_USB_Version(kind, major, minor) != COM_OK) ++failures;
        }
    });
    poll.join();
    user.join();

    EXPECT_EQ(failures.load(), 0);
    // A request the emulator could not parse would mean bytes from two threads' frames were mixed
    // on the wire.
    EXPECT_EQ(emulator->malformedRequests(), 0);
    // Each round sends two requests from the poll thread and three from the user thread, so 300
    // rounds must log exactly 1500; a dropped or merged exchange changes the count.
    EXPECT_EQ(emulator->requests().size(), 5u * kRounds);
    // A failed exchange marks the link lost, so the firmware kind still reading application shows
    // no exchange failed.
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
}

}  // namespace
