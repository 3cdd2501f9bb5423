#pragma once
// The one seam for time. Every delay and every reading of the clock in the
// program goes through here, so tests can swap in a virtual clock and run a
// five-minute countdown in microseconds.

#include <atomic>
#include <chrono>
#include <mutex>

namespace sys {

struct CalendarTime {
    int year = 2000;  // four digits
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void delay(std::chrono::nanoseconds d) = 0;
    virtual std::chrono::nanoseconds monotonic() = 0;
    virtual CalendarTime calendar() = 0;
};

// Waits the given number of seconds (fractions allowed).
void Delay(double seconds);
// Seconds since an arbitrary fixed point; only differences mean anything.
double MonotonicSeconds();
std::chrono::nanoseconds MonotonicNow();
// Local wall-clock date and time.
CalendarTime CalendarNow();
// The calendar clock as a count of seconds (like the C time function, but of
// local time), for spacing actions by the PC clock.
long long CalendarSeconds();
// The count of seconds of a calendar time, on the scale of CalendarSeconds.
long long SecondsOf(const CalendarTime& t);

// Installs a clock; nullptr restores the real one. Not for use while another
// thread is inside a Delay.
void SetClock(Clock* clock);

// The real clock: steady clock for delays, local time for the calendar.
class RealClock final : public Clock {
public:
    void delay(std::chrono::nanoseconds d) override;
    std::chrono::nanoseconds monotonic() override;
    CalendarTime calendar() override;
};

// A clock that only moves when somebody waits on it. Thread-safe: each delay
// advances the shared time by its own length, so two threads waiting at once
// both see time move forward and neither blocks.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(CalendarTime start = CalendarTime{2011, 3, 7, 9, 5, 3});
    void delay(std::chrono::nanoseconds d) override;
    std::chrono::nanoseconds monotonic() override;
    CalendarTime calendar() override;

    void advance(std::chrono::nanoseconds d);
    void setCalendar(CalendarTime t);
    double elapsedSeconds();
    // Total time spent inside delay() since construction.
    double delayedSeconds();

private:
    std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
    std::chrono::nanoseconds calendarBase_{0};  // now_ at the last setCalendar
    CalendarTime start_;
    std::chrono::nanoseconds delayed_{0};
};

#ifdef RORERU947_TEST_SEAMS
// Real time that can be told to skip its long waits: while fast, a delay of a
// second or more returns at once and moves this clock's time forward by its
// length; shorter delays (the controller exchanges) still wait for real. Used
// by end-to-end runs of the whole program against an emulated controller, so
// only built with the test seams: a shipped program has no clock that skips.
class FastForwardClock final : public Clock {
public:
    void delay(std::chrono::nanoseconds d) override;
    std::chrono::nanoseconds monotonic() override;
    CalendarTime calendar() override;

    void setFast(bool fast) { fast_.store(fast); }
    bool fast() const { return fast_.load(); }

private:
    RealClock real_;
    std::atomic<bool> fast_{false};
    std::atomic<long long> skippedNs_{0};
};
#endif

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace sys
