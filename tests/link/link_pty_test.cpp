// The device search over the serial tty backend finds roreru947-sim on its
// pseudo-terminal, talks to it, and survives an unplug and re-plug.

#include <gtest/gtest.h>

#include <memory>

#include "link/dll_linterface.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/variables.hpp"
#include "platform/ftdi/tty_backend.hpp"
#include "tests/support/sim_process.hpp"

using testing_support::SimProcess;

namespace {

TEST(LinkPtyTest, FindsTheEmulatorAndSurvivesUnplug) {
    SimProcess sim(SIM_PROGRAM);
    ASSERT_FALSE(sim.path().empty());
    ftdi::SetBackend(std::make_shared<ftdi::TtyBackend>(std::vector<std::string>{sim.path()}));
    FirmwareKind.store(FIRMWARE_NONE);

    ConnectUSB();
    ASSERT_NE(FDI_Handle.load(), 0u);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    std::uint8_t kind = 0, major = 0, minor = 0;
    ASSERT_EQ(Read_USB_Version(kind, major, minor), COM_OK);
    EXPECT_EQ(kind, 0xA1);

    ASSERT_TRUE(sim.ok("status 0x5001 0x0020"));
    int w1 = 0, w2 = 0;
    ASSERT_EQ(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0x5001);
    EXPECT_EQ(w2, 0x0020);

    // Unplugged: the exchange fails and marks the link lost; a search finds nothing.
    ASSERT_TRUE(sim.ok("unplug"));
    EXPECT_NE(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    ConnectUSB();
    EXPECT_EQ(FDI_Handle.load(), 0u);
    EXPECT_EQ(Major_Rev.load(), 3);

    // Plugged back: the next search finds it again.
    ASSERT_TRUE(sim.ok("plug"));
    ConnectUSB();
    ASSERT_NE(FDI_Handle.load(), 0u);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    ASSERT_EQ(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0x5001);

    if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
    ftdi::SetBackend(nullptr);
}

}  // namespace
