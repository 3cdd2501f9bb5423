#pragma once
// Guard against a battery that heats up quickly: once a minute each battery
// above 38 C is compared with its own reading of ten checks before; a rise of
// 5 C or more switches the controller to battery (charger off) and warns.
// With the LogTemp setting on, every check appends its readings to
// "TempLog.txt". Poll thread only.

inline constexpr const char* kTempLogFile = "TempLog.txt";

// Called in every update cycle, right after Update_Temperature; spaces its
// checks itself by the PC clock.
void CheckTemperatureRiaseRate();

// Forgets every check (tests).
void ResetTempGuardState();
