#pragma once
// The poll thread: about once a second it services its own popups, keeps the
// clock text and the shutdown countdown current and blinks the charge lamp;
// while the link is down it reconnects; every two seconds, when the
// application firmware answers and nothing else owns the link, it runs the
// update cycle.

#include <array>
#include <atomic>
#include <cstdint>

extern std::atomic<int> Try_Now;       // passes left before the next reconnect attempt
extern std::atomic<int> task_number;   // cycle counter 0..6
extern std::atomic<long long> LastCartSend;

// What the loop keeps from one pass to the next.
struct PollState {
    long lastCycle = 0;      // time of day of the last cycle, seconds since midnight
    bool newCycle = false;
    long long lastLogRow = 0;
    std::array<std::int16_t, 13> ad{};
};

// One pass of the loop.
void PollPass(PollState& state);
// The thread's body: passes for ever.
int MyHIDThreadFunction(void* data);
// Starts the poll thread once; returns 1.
int StartPollThread();
