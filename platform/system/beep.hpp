#pragma once
// A tone for alarms and the shutdown warning. Carts have no PC speaker we can
// reach, so the tone goes to the sound card.

#include <functional>

namespace sys {

// Plays a sine tone through the sound system's default output and returns
// when it has been heard (at most 10 s). Without a sound card, calls the
// bell fallback instead, if one is set.
void Beep(double frequencyHz, double seconds);

// What to sound when no sound card answers (the program sets the desktop
// bell). nullptr: nothing.
void SetBellFallback(std::function<void()> bell);

// Replaces the whole beep, for tests. nullptr restores the real one.
void SetBeeper(std::function<void(double hz, double seconds)> beeper);

}  // namespace sys
