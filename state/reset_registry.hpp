#pragma once
// Every test starts from the state a run of the program starts in. Each module
// that owns globals registers, right beside their definitions, the routine
// that puts them back, so a new global gets its reset where it is defined;
// one call runs them all. The program itself never calls it.

#include <functional>

void RegisterReset(std::function<void()> reset);

// Puts every registered module's globals back to their start-of-run values.
// Only while no other thread of the program runs.
void ResetAllForTests();

// Registers a reset while the program's globals are set up, before main:
//   const ResetRegistration kReset([] { ... });
struct ResetRegistration {
    explicit ResetRegistration(std::function<void()> reset) { RegisterReset(std::move(reset)); }
};
