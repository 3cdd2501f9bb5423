// The link-hold guard: Halt_Flag is 1 while any holder lives and drops only
// when the last one lets go, whatever order they go in; the link has one
// owner thread at a time, and the poll thread's turn never waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/link_hold.hpp"
#include "platform/system/clock.hpp"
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

// Waits (in real time) until pred holds; false after a generous patience.
bool Eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 20000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

TEST_F(LinkHoldTest, AHoldOnTheOtherThreadWaitsUntilTheOwnerLetsGo) {
    // The poll thread's upload holds the link; a technician's tool on the
    // user-interface thread asks for it meanwhile.
    std::optional<LinkHold> upload;
    upload.emplace();
    std::atomic<bool> toolHolds{false};
    std::atomic<bool> uploadWasGiven{false};
    std::thread tool([&] {
        const LinkHold hold;
        toolHolds.store(true);
    });
    ASSERT_TRUE(Eventually([] { return LinkWanted(); }));
    EXPECT_FALSE(toolHolds.load());
    // Only the owner is told another thread waits.
    std::thread other([&] { uploadWasGiven.store(LinkWanted()); });
    other.join();
    EXPECT_FALSE(uploadWasGiven.load());
    upload.reset();
    tool.join();
    EXPECT_TRUE(toolHolds.load());
    EXPECT_FALSE(LinkWanted());
    EXPECT_EQ(LinkHolders(), 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_F(LinkHoldTest, HoldsOnTwoThreadsNeverOverlapAndTheFlagStaysUpWhileOneHolds) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, sawDown{false};
    auto work = [&] {
        for (int i = 0; i < 300; ++i) {
            const LinkHold hold;
            if (inside.fetch_add(1) != 0) overlapped.store(true);
            if (Halt_Flag.load() != 1) sawDown.store(true);
            {
                const LinkHold nested;  // the owner's own nested hold never waits
                if (Halt_Flag.load() != 1) sawDown.store(true);
            }
            inside.fetch_sub(1);
        }
    };
    std::thread poll(work);
    work();
    poll.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(sawDown.load());
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_F(LinkHoldTest, ThePollThreadsTurnIsRefusedWhileAToolOwnsOrWaitsAndNeverWaits) {
    // Free: the turn is taken, a nested hold on the same thread does not
    // wait, and the turn alone does not raise the flag.
    {
        const LinkTurn turn;
        EXPECT_TRUE(turn.taken());
        EXPECT_EQ(Halt_Flag.load(), 0);
        const LinkHold upload;
        EXPECT_EQ(Halt_Flag.load(), 1);
    }
    EXPECT_EQ(Halt_Flag.load(), 0);

    // A tool of another thread owns the link: refused at once.
    std::atomic<bool> release{false}, holding{false};
    std::thread tool([&] {
        const LinkHold hold;
        holding.store(true);
        while (!release.load()) std::this_thread::yield();
    });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));
    EXPECT_FALSE(LinkTurn().taken());
    release.store(true);
    tool.join();

    // A tool waits for the turn: the next turn is refused so the tool goes first.
    std::optional<LinkTurn> cycle;
    cycle.emplace();
    ASSERT_TRUE(cycle->taken());
    std::atomic<bool> toolRan{false};
    std::thread waiting([&] {
        const LinkHold hold;
        toolRan.store(true);
    });
    ASSERT_TRUE(Eventually([] { return LinkWanted(); }));
    std::thread nextTurn([] { EXPECT_FALSE(LinkTurn().taken()); });
    nextTurn.join();
    EXPECT_FALSE(toolRan.load());
    cycle.reset();
    waiting.join();
    EXPECT_TRUE(toolRan.load());
    EXPECT_TRUE(LinkTurn().taken());
}

TEST_F(LinkHoldTest, AWaitIsObservedOnTheProgramsClockAndEndsAtItsLimit) {
    sys::VirtualClock clock;
    const sys::ScopedClock scoped(clock);
    std::mutex seenMutex;
    std::vector<double> seen;
    SetLinkWaitObserver([&](double waited) {
        const std::lock_guard lock(seenMutex);
        seen.push_back(waited);
    });
    LinkHold stuck;  // never lets go
    std::atomic<bool> took{false};
    std::thread tool([&] {
        const LinkHold hold;
        took.store(true);
    });
    ASSERT_TRUE(Eventually([] { return LinkWanted(); }));
    clock.advance(std::chrono::milliseconds(static_cast<long long>(kLinkWaitLimitSeconds * 1000) - 100));
    // Two more looks at the clock after the advance, and still waiting.
    const auto looks = [&] {
        const std::lock_guard lock(seenMutex);
        return seen.size();
    };
    const std::size_t before = looks();
    ASSERT_TRUE(Eventually([&] { return looks() >= before + 2; }));
    EXPECT_FALSE(took.load()) << "taken before the limit";
    clock.advance(std::chrono::milliseconds(200));
    tool.join();
    EXPECT_TRUE(took.load());
    SetLinkWaitObserver(nullptr);
    const std::lock_guard lock(seenMutex);
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_LT(seen.back(), 0.0);  // the end of the wait is told
    EXPECT_GE(seen[seen.size() - 2], kLinkWaitLimitSeconds - 0.1);
}

}  // namespace
