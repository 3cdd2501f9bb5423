#pragma once
// Test fixture: the link over an in-process emulated controller on a virtual
// clock, a recording user interface and a scratch program directory; every
// module's globals at their start-of-run values before and after each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/packet.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/ftdi/sim_backend.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/recording_ui.hpp"
#include "sim/emulator.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

// One emulated controller behind a "SERIES 947/953" bridge, opened as the link.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ResetAllForTests();
        sys::SetClock(&clock);
        sys::SetProgramDir(dir.path());
        ui::SetBackend(screen);
        emulator->setResponseDelay(0.001);
        ftdi::SimDevice device;
        device.emulator = emulator;
        backend = std::make_shared<ftdi::SimBackend>(std::vector<ftdi::SimDevice>{device});
        ftdi::SetBackend(backend);
        if (openLink) {
            ftdi::FT_HANDLE handle = 0;
            ASSERT_EQ(ftdi::FT_OpenEx(device.locationId, ftdi::FT_OPEN_BY_LOCATION, &handle), ftdi::FT_OK);
            FDI_Handle.store(handle);
        }
        FirmwareKind.store(FIRMWARE_APPLICATION);
    }
    void TearDown() override {
        if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
        ftdi::SetBackend(nullptr);
        ui::SetBackend(nullptr);
        sys::SetClock(nullptr);
        ResetAllForTests();
    }

    // Command bytes of the requests the controller saw, oldest first.
    std::vector<std::uint8_t> commandsSeen() const { return emulator->commands(); }
    std::vector<std::uint8_t> lastFrame() const {
        auto requests = emulator->requests();
        return requests.empty() ? std::vector<std::uint8_t>{} : requests.back().frame;
    }
    std::string debugLog() const { return ReadFile(dir.path() + "/System_Log.txt"); }

    bool openLink = true;
    sys::VirtualClock clock;
    TempDir dir;
    std::shared_ptr<ui::RecordingUi> screen = std::make_shared<ui::RecordingUi>();
    std::shared_ptr<sim::Emulator> emulator = std::make_shared<sim::Emulator>();
    std::shared_ptr<ftdi::SimBackend> backend;
};

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A request as it goes out: count, command, payload and the checksum that
// makes them sum to 0.
inline std::vector<std::uint8_t> RequestFrame(std::initializer_list<int> commandAndPayload) {
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(commandAndPayload.size() + 1)};
    unsigned sum = 0;
    for (int v : commandAndPayload) {
        frame.push_back(static_cast<std::uint8_t>(v));
        sum += static_cast<std::uint8_t>(v);
    }
    frame.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return frame;
}

}  // namespace testing_support
