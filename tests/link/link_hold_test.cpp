// The link-hold guard: Halt_Flag is 1 while any holder lives and drops only
// when the last one lets go, whatever order they go in; the link has one
// owner thread at a time, and the poll thread's turn never waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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


// A thread that runs the jobs given to it one after the other, so a test can
// take and let go of holds on it step by step.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }
    // Hands a job over and returns at once.
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }
    // True once every job handed over so far has run.
    bool idle() {
        const std::lock_guard lock(mutex_);
        return jobs_.empty() && !busy_;
    }
    // Runs a job and waits for it; false when it did not end (it waits).
    bool run(std::function<void()> job) {
        post(std::move(job));
        return Eventually([this] { return idle(); });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Declared after the workers, so it goes first: a hold still waiting when a
// check failed runs out, and its worker can end.
class RunOutOnExit {
public:
    explicit RunOutOnExit(sys::VirtualClock& clock) : clock_(clock) {}
    ~RunOutOnExit() {
        SetLinkWaitObserver(nullptr);
        clock_.advance(std::chrono::hours(1));
    }
    RunOutOnExit(const RunOutOnExit&) = delete;
    RunOutOnExit& operator=(const RunOutOnExit&) = delete;

private:
    sys::VirtualClock& clock_;
};

// The owners as (thread, depth) pairs in a fixed order, for comparing.
std::vector<std::pair<std::thread::id, int>> Owners() {
    std::vector<std::pair<std::thread::id, int>> out;
    for (const LinkOwner& o : LinkOwners()) out.emplace_back(o.thread, o.depth);
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::pair<std::thread::id, int>> Owning(std::vector<std::pair<std::thread::id, int>> owners) {
    std::sort(owners.begin(), owners.end());
    return owners;
}

// A hold that waits keeps its window painting; a click delivered meanwhile
// takes a hold of its own on the same thread. That one waits for the poll
// thread like the first, not behind it: it has the link as soon as the poll
// thread lets go, with the program's clock where it was. Until the first has
// the link too, no turn of the poll thread comes between.
TEST_F(LinkHoldTest, AHoldTakenWhileItsOwnThreadWaitsHasTheLinkOnceTheOtherLetsGo) {
    sys::VirtualClock clock;
    const sys::ScopedClock scoped(clock);
    std::optional<LinkTurn> cycle;
    std::optional<LinkHold> upload, tool;
    // What the click saw while it had the link, and a turn asked for from
    // elsewhere after it let go, while the tool still waited.
    std::atomic<bool> clicked{false};
    std::atomic<bool> clickHad{false}, turnAfterClick{true};
    std::atomic<int> holdersInClick{0};
    std::atomic<double> clickWaited{-1};
    std::vector<std::pair<std::thread::id, int>> ownersInClick;
    std::mutex seenMutex;
    const double start = sys::MonotonicSeconds();
    Worker poll, window;
    const RunOutOnExit runOut(clock);
    ASSERT_TRUE(poll.run([&] {
        cycle.emplace();
        upload.emplace();
    }));
    ASSERT_TRUE(cycle->taken());

    SetLinkWaitObserver([&](double waited) {
        if (waited < 0 || clicked.exchange(true)) return;
        {
            const LinkHold click;
            clickHad.store(true);
            holdersInClick.store(LinkHolders());
            clickWaited.store(sys::MonotonicSeconds() - start);
            const std::lock_guard lock(seenMutex);
            ownersInClick = Owners();
        }
        std::thread other([&] { turnAfterClick.store(LinkTurn().taken()); });
        other.join();
    });
    window.post([&] { tool.emplace(); });
    ASSERT_TRUE(Eventually([] { return LinkWaiters() == 2; })) << "the tool and its click both wait";
    EXPECT_FALSE(clickHad.load());

    // The poll thread lets go and asks for its next turn at once: refused.
    bool nextTurn = true;
    ASSERT_TRUE(poll.run([&] {
        upload.reset();
        cycle.reset();
        nextTurn = LinkTurn().taken();
    }));
    EXPECT_FALSE(nextTurn);
    ASSERT_TRUE(Eventually([&] { return window.idle(); })) << "the click still waits";
    SetLinkWaitObserver(nullptr);
    EXPECT_TRUE(clickHad.load());
    EXPECT_EQ(clickWaited.load(), 0.0) << "had the link only when the program's clock moved";
    EXPECT_EQ(holdersInClick.load(), 1);
    {
        const std::lock_guard lock(seenMutex);
        EXPECT_EQ(ownersInClick, Owning({{window.id(), 1}}));
    }
    EXPECT_FALSE(turnAfterClick.load()) << "a turn came between the click and its tool";

    // The tool holds: still no turn; once it lets go, the turn is granted.
    EXPECT_EQ(Owners(), Owning({{window.id(), 1}}));
    EXPECT_EQ(LinkHolders(), 1);
    EXPECT_EQ(LinkWaiters(), 0);
    EXPECT_FALSE(LinkTurn().taken());
    ASSERT_TRUE(window.run([&] { tool.reset(); }));
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_TRUE(LinkTurn().taken());
}

// A tool's wait that runs out takes the link beside the poll thread's turn,
// which still runs: each thread's own holds nest without waiting, the flag
// counts them all, a third hold and any other turn wait until both have let
// go, and the poll thread is told to give way meanwhile.
TEST_F(LinkHoldTest, AWaitThatRunsOutSharesTheLinkUntilBothLetGo) {
    sys::VirtualClock clock;
    const sys::ScopedClock scoped(clock);
    std::optional<LinkTurn> cycle;
    std::optional<LinkHold> upload, tool, toolStep, third;
    Worker poll, window, other;
    const RunOutOnExit runOut(clock);
    const auto state = [] { return std::make_tuple(LinkHolders(), Halt_Flag.load(), Owners()); };
    using State = decltype(state());

    ASSERT_TRUE(poll.run([&] { cycle.emplace(); }));
    ASSERT_TRUE(cycle->taken());
    window.post([&] { tool.emplace(); });
    ASSERT_TRUE(Eventually([] { return LinkWaiters() == 1; }));
    EXPECT_EQ(state(), State(0, 0, Owning({{poll.id(), 1}})));

    clock.advance(std::chrono::milliseconds(static_cast<long long>(kLinkWaitLimitSeconds * 1000) + 100));
    ASSERT_TRUE(Eventually([&] { return window.idle(); }));
    EXPECT_EQ(state(), State(1, 1, Owning({{poll.id(), 1}, {window.id(), 1}})));
    EXPECT_EQ(LinkWaiters(), 0);

    // Nested holds on either owner never wait for the other.
    ASSERT_TRUE(poll.run([&] { upload.emplace(); })) << "the poll thread's upload waits for itself";
    EXPECT_EQ(state(), State(2, 1, Owning({{poll.id(), 2}, {window.id(), 1}})));
    ASSERT_TRUE(window.run([&] { toolStep.emplace(); }));
    EXPECT_EQ(state(), State(3, 1, Owning({{poll.id(), 2}, {window.id(), 2}})));
    bool pollGivesWay = false;
    ASSERT_TRUE(poll.run([&] { pollGivesWay = LinkWanted(); }));
    EXPECT_TRUE(pollGivesWay);

    // Nobody else while both run.
    other.post([&] { third.emplace(); });
    ASSERT_TRUE(Eventually([] { return LinkWaiters() == 1; }));
    EXPECT_FALSE(LinkTurn().taken());
    EXPECT_EQ(state(), State(3, 1, Owning({{poll.id(), 2}, {window.id(), 2}})));

    ASSERT_TRUE(poll.run([&] { upload.reset(); }));
    EXPECT_EQ(state(), State(2, 1, Owning({{poll.id(), 1}, {window.id(), 2}})));
    ASSERT_TRUE(poll.run([&] { cycle.reset(); }));
    EXPECT_EQ(state(), State(2, 1, Owning({{window.id(), 2}})));
    bool pollTurn = true;
    ASSERT_TRUE(poll.run([&] { pollTurn = LinkTurn().taken(); }));
    EXPECT_FALSE(pollTurn);
    ASSERT_TRUE(window.run([&] { toolStep.reset(); }));
    EXPECT_EQ(state(), State(1, 1, Owning({{window.id(), 1}})));
    EXPECT_FALSE(other.idle()) << "the third hold came while the tool held";

    ASSERT_TRUE(window.run([&] { tool.reset(); }));
    ASSERT_TRUE(Eventually([&] { return other.idle(); }));
    EXPECT_EQ(state(), State(1, 1, Owning({{other.id(), 1}})));
    ASSERT_TRUE(other.run([&] { third.reset(); }));
    EXPECT_EQ(state(), State(0, 0, Owning({})));
    EXPECT_TRUE(LinkTurn().taken());
}

}  // namespace
