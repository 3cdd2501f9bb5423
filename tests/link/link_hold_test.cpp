// The link-hold guard: Halt_Flag is 1 while any holder lives and drops only
// when the last one lets go, whatever order they go in.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "link/link_hold.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

class LinkHoldTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAllForTests(); }
    void TearDown() override { ResetAllForTests(); }
};

TEST_F(LinkHoldTest, TheFlagFallsOnlyWithTheLastHolderInAnyOrder) {
    // Which of three holders lets go at each step; the flag after each.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
    for (const auto& order : orders) {
        std::optional<LinkHold> holds[3];
        for (auto& h : holds) h.emplace();
        EXPECT_EQ(Halt_Flag.load(), 1);
        EXPECT_EQ(LinkHolders(), 3);
        for (std::size_t step = 0; step < order.size(); ++step) {
            holds[order[step]].reset();
            EXPECT_EQ(Halt_Flag.load(), step + 1 < order.size() ? 1 : 0) << "after step " << step;
        }
    }
}

TEST_F(LinkHoldTest, EachGuardCountsOnceAndCanBeTakenAgain) {
    LinkHold window{LinkHold::Start::Released};
    EXPECT_FALSE(window.held());
    EXPECT_EQ(Halt_Flag.load(), 0);
    window.take();
    window.take();
    EXPECT_EQ(LinkHolders(), 1);
    {
        const LinkHold nested;
        EXPECT_EQ(LinkHolders(), 2);
    }
    EXPECT_EQ(Halt_Flag.load(), 1);
    window.release();
    window.release();
    EXPECT_EQ(LinkHolders(), 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
    window.take();
    EXPECT_EQ(Halt_Flag.load(), 1);
}

TEST_F(LinkHoldTest, AHoldFromBeforeAResetLetsGoOfNothingAfterIt) {
    LinkHold old;
    ResetAllForTests();
    EXPECT_EQ(Halt_Flag.load(), 0);
    const LinkHold fresh;
    old.release();
    EXPECT_EQ(Halt_Flag.load(), 1);
    EXPECT_EQ(LinkHolders(), 1);
}

TEST_F(LinkHoldTest, HoldersOnTwoThreadsNeverLeaveTheFlagDownWhileOneHolds) {
    // The user-interface thread keeps a dialog's hold while the poll thread
    // takes and drops its own many times.
    LinkHold dialog;
    std::atomic<bool> sawDown{false};
    std::thread poll([&] {
        for (int i = 0; i < 2000; ++i) {
            const LinkHold upload;
            if (Halt_Flag.load() != 1) sawDown.store(true);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const LinkHold step;
        if (Halt_Flag.load() != 1) sawDown.store(true);
    }
    poll.join();
    EXPECT_FALSE(sawDown.load());
    EXPECT_EQ(Halt_Flag.load(), 1);
    dialog.release();
    EXPECT_EQ(Halt_Flag.load(), 0);
}

}  // namespace
