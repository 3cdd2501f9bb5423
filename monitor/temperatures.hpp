#pragma once
// The controller's temperatures and power readings: into log_structure and
// onto the technician panel's thermometers and meters.

#include <atomic>
#include <cstdint>

// Larger of the two controller sensors of the last accepted temperature set.
extern std::atomic<std::int8_t> ControllerTemp;

// Reads the six temperatures; returns the read's ComStatus (1 also when an
// implausible set was dropped).
int Update_Temperature();
// The same; stored tells whether the set went into log_structure (false after
// a failed read or a dropped set).
int Update_Temperature(bool& stored);
// Reads the A/D values into log_structure and the meters of the current
// MeterMode. Writes the technician panel without testing that it is open.
void Update_PowerMeters();
// Rounds to a multiple of ten: the last digit is dropped (toward zero) and ten
// added when it was 5 or more (47 -> 50, 44 -> 40, -7 -> 0).
void Round_Value(std::int16_t& value);
// Fit the technician panel's volt (1) and amp (2) gauges to a value: 0 to 1,
// 1 to 5 or 5 to 16.
void Gauge_1_Setup(double value);
void Gauge_2_Setup(double value);
