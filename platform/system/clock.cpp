/*
 * Routes every delay and clock reading through one atomically swappable Clock pointer, which
 * starts at, and falls back to, a process-wide RealClock. The free functions only forward to
 * whichever clock is installed. The two day-count helpers let the virtual and fast-forward clocks
 * add elapsed seconds to a date and turn the sum back into a date.
 */
#include "platform/system/clock.hpp"

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace sys {
namespace {

RealClock g_real;
// Never null: SetClock turns nullptr into the real clock.
std::atomic<Clock*> g_clock{&g_real};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
    // Counts years from March, so a leap day falls at the end of the year; for 1970-01-01, y=1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CalendarTime CivilFromSeconds(long long secs) {
    // Division truncates toward zero, so a negative count is corrected below: -1 gives days 0 and
    // rem -1, then rem 86399 and days -1, which is 1969-12-31 23:59:59.
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    CalendarTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    return t;
}

}  // namespace

long long SecondsOf(const CalendarTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

long long CalendarSeconds() { return SecondsOf(CalendarNow()); }

void Delay(double seconds) {
    if (seconds <= 0) return;
    // Rounded to whole nanoseconds, e.g. 0.25 s becomes 250000000 ns.
    g_clock.load()->delay(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
}

std::chrono::nanoseconds MonotonicNow() { return g_clock.load()->monotonic(); }

double MonotonicSeconds() { return static_cast<double>(MonotonicNow().count()) / 1e9; }

CalendarTime CalendarNow() { return g_clock.load()->calendar(); }

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_real); }

void RealClock::delay(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

std::chrono::nanoseconds RealClock::monotonic() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

CalendarTime RealClock::calendar() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

#ifdef RORERU947_TEST_SEAMS
void FastForwardClock::delay(std::chrono::nanoseconds d) {
    // Only waits of one second or more are skipped; their length is added to both readings, so
    // elapsed time still looks right.
    if (fast_.load() && d >= std::chrono::seconds(1)) {
        skippedNs_.fetch_add(d.count());
        return;
    }
    real_.delay(d);
}

std::chrono::nanoseconds FastForwardClock::monotonic() {
    return real_.monotonic() + std::chrono::nanoseconds(skippedNs_.load());
}

CalendarTime FastForwardClock::calendar() {
    // Only whole skipped seconds move the date; the rest shows in monotonic() alone.
    return CivilFromSeconds(SecondsOf(real_.calendar()) + skippedNs_.load() / 1000000000LL);
}
#endif

VirtualClock::VirtualClock(CalendarTime start) : start_(start) {}

void VirtualClock::delay(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    // Only delay() adds to delayed_; advance() moves time without counting as waiting.
    now_ += d;
    delayed_ += d;
}

std::chrono::nanoseconds VirtualClock::monotonic() {
    std::lock_guard lock(mutex_);
    return now_;
}

CalendarTime VirtualClock::calendar() {
    std::lock_guard lock(mutex_);
    // Truncated to whole seconds since the last setCalendar, so the date restarts from t at that
    // moment instead of jumping by the time already elapsed.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now_ - calendarBase_).count();
    return CivilFromSeconds(SecondsOf(start_) + since);
}

void VirtualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

void VirtualClock::setCalendar(CalendarTime t) {
    std::lock_guard lock(mutex_);
    start_ = t;
    calendarBase_ = now_;
}

double VirtualClock::elapsedSeconds() {
    std::lock_guard lock(mutex_);
    return static_cast<double>(now_.count()) / 1e9;
}

double VirtualClock::delayedSeconds() {
    std::lock_guard lock(mutex_);
    return static_cast<double>(delayed_.count()) / 1e9;
}

}  // namespace sys
