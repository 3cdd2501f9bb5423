// The poll loop: its order, its counters and its conditions, one pass at a
// time on a virtual clock against the emulated controller.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/link_hold.hpp"
#include "monitor/link_wait.hpp"
#include "monitor/poll_thread.hpp"
#include "monitor/status.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

using testing_support::LinkTest;

class PollTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        clock.setCalendar(sys::CalendarTime{2026, 12, 14, 10, 0, 0});
        emulator->clearLog();
    }
    // Command bytes seen during one pass.
    std::vector<std::uint8_t> pass() {
        emulator->clearLog();
        PollPass(state);
        return commandsSeen();
    }
    PollState state;
};

TEST_F(PollTest, TheFirstPassRunsAFullCycleAndThenEverySecondPass) {
    const double before = clock.delayedSeconds();
    const auto first = pass();
    EXPECT_GE(clock.delayedSeconds() - before, 1.0) << "each pass waits a second";
    // gauge, status, temperatures, A/D words (no technician panel)
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0x95, 0x94, 0x91, 0x96}));
    EXPECT_FALSE(log_structure.get().time.empty());

    // Passes a second apart: the next cycle comes once 2 s have passed.
    int cycles = 0;
    for (int i = 0; i < 10; ++i)
        if (!pass().empty()) ++cycles;
    EXPECT_EQ(cycles, 5);
}

TEST_F(PollTest, APassLeavesTheLinkToAToolThatWaitsForIt) {
    // Another thread's turn owns the link (the flag stays down) and a tool
    // waits for it: the poll thread neither reconnects nor cycles, so the
    // tool gets the link next.
    std::atomic<bool> release{false}, owning{false};
    std::thread owner([&] {
        const LinkTurn turn;
        owning.store(turn.taken());
        while (!release.load()) std::this_thread::yield();
    });
    while (!owning.load()) std::this_thread::yield();
    std::thread tool([] { const LinkHold hold; });
    while (LinkWaiters() == 0) std::this_thread::yield();
    ASSERT_EQ(Halt_Flag.load(), 0);
    FirmwareKind.store(FIRMWARE_NO_LINK);
    EXPECT_TRUE(pass().empty()) << "no reconnect";
    FirmwareKind.store(FIRMWARE_APPLICATION);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass().empty()) << "no cycle";
    release.store(true);
    owner.join();
    tool.join();
    bool cycled = false;
    for (int i = 0; i < 3 && !cycled; ++i) cycled = !pass().empty();
    EXPECT_TRUE(cycled);
}

TEST_F(PollTest, AToolWaitingForTheLinkIsToldSoAfterASecondAndTheNoticeGoesWithTheWait) {
    // Each call is one look of a waiting thread at the time it has waited.
    std::thread tool([] {
        for (const double waited : {0.0, 0.5, 0.99}) ShowLinkWait(waited);
    });
    tool.join();
    EXPECT_TRUE(screen->dialogs().empty());
    std::thread later([] {
        for (const double waited : {1.0, 1.5, 30.0}) ShowLinkWait(waited);
    });
    later.join();
    ASSERT_EQ(screen->dialogs().size(), 1U);
    EXPECT_EQ(screen->dialogs()[0].text, "Waiting for the controller link...");
    EXPECT_TRUE(screen->dialogs()[0].quiet) << "it must not take the focus from a shutdown or battery-low popup";
    EXPECT_TRUE(screen->dismissedNotices().empty());
    std::thread ends([] {
        ShowLinkWait(1.2);
        ShowLinkWait(-1.0);
    });
    ends.join();
    EXPECT_EQ(screen->dismissedNotices(), std::vector<std::string>{kLinkWaitNoticeKind});
    // A short wait that was never told closes nothing.
    std::thread brief([] {
        ShowLinkWait(0.2);
        ShowLinkWait(-1.0);
    });
    brief.join();
    EXPECT_EQ(screen->dismissedNotices().size(), 1U);
}

TEST_F(PollTest, AnOpenTechnicianPanelGetsItsMetersEverySeventhCycle) {
    ActiveScreen.store(1);
    TechPanel.store(7);
    int meters = 0, cycles = 0;
    for (int i = 0; i < 28; ++i) {
        const auto seen = pass();
        if (seen.empty()) continue;
        ++cycles;
        // The loop's own A/D read stops while the panel is open; the meters read them.
        if (std::count(seen.begin(), seen.end(), 0x96) != 0) ++meters;
    }
    EXPECT_EQ(cycles, 14);
    EXPECT_EQ(meters, 2);
    ActiveScreen.store(0);
    TechPanel.store(0);
}

TEST_F(PollTest, ALostLinkIsRetriedOnTheFirstPassAndThenEverySixth) {
    FirmwareKind.store(FIRMWARE_NO_LINK);
    emulator->setPlugged(false);
    std::vector<int> attempts;
    for (int i = 1; i <= 13; ++i) {
        const auto calls = backend->calls().size();
        PollPass(state);
        if (backend->calls().size() != calls) attempts.push_back(i);
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 7, 13}));

    // Plugged in again: the next attempt reconnects and reads clock, configuration,
    // maintenance record and battery type before the cycle.
    emulator->setPlugged(true);
    Try_Now.store(0);
    const auto seen = pass();
    ASSERT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], 0x90) << "version first";
}

TEST_F(PollTest, WhileHaltedEachPassWaits50msAndRunsNoCycle) {
    Halt_Flag.store(1);
    FirmwareKind.store(FIRMWARE_NO_LINK);
    for (int i = 0; i < 5; ++i) {
        const double before = clock.delayedSeconds();
        EXPECT_TRUE(pass().empty());
        EXPECT_NEAR(clock.delayedSeconds() - before, 0.05, 1e-9);
    }
    EXPECT_EQ(Try_Now.load(), 0) << "no reconnect while another operation owns the link";
    // Released: the first cycle comes within 2 s.
    Halt_Flag.store(0);
    FirmwareKind.store(FIRMWARE_APPLICATION);
    bool ran = !pass().empty() || !pass().empty();
    EXPECT_TRUE(ran);
}

TEST_F(PollTest, MidnightStartsANewCycle) {
    clock.setCalendar(sys::CalendarTime{2026, 12, 14, 23, 59, 57});
    pass();                    // 23:59:58, first cycle
    EXPECT_TRUE(pass().empty());  // 23:59:59
    clock.setCalendar(sys::CalendarTime{2026, 12, 15, 0, 0, 0});
    EXPECT_FALSE(pass().empty());  // 00:00:01 is smaller than the last cycle's time
}

}  // namespace
