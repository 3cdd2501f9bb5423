// The virtual clock used by every timing test.

#include <gtest/gtest.h>

#include <thread>

#include "platform/system/clock.hpp"

namespace {

TEST(ClockTest, VirtualTimeMovesOnlyByDelays) {
    sys::VirtualClock clock({2024, 2, 28, 23, 59, 58});
    sys::ScopedClock use(clock);
    EXPECT_EQ(sys::MonotonicSeconds(), 0.0);
    sys::Delay(1.5);
    sys::Delay(0.5);
    EXPECT_DOUBLE_EQ(sys::MonotonicSeconds(), 2.0);
    const sys::CalendarTime t = sys::CalendarNow();  // leap day
    EXPECT_EQ((std::array<int, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::array<int, 6>{2024, 2, 29, 0, 0, 0}));
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(sys::CalendarNow().month, 3);
    EXPECT_DOUBLE_EQ(clock.delayedSeconds(), 2.0);
}

TEST(ClockTest, DelaysOfTwoThreadsBothCount) {
    sys::VirtualClock clock;
    sys::ScopedClock use(clock);
    const auto waits = [] {
        for (int i = 0; i < 1000; ++i) sys::Delay(0.001);
    };
    std::thread a(waits), b(waits);
    a.join();
    b.join();
    EXPECT_NEAR(clock.elapsedSeconds(), 2.0, 1e-6);
}

}  // namespace
