#pragma once
// Status handling: the controller's status words read once per update cycle
// and kept with the flags derived from them, the status lamps, and the
// alarms and the low-battery shutdown sequence they drive (monitor/alarms.hpp,
// monitor/shutdown_sequence.hpp). Everything here runs on the poll thread.

// The shutdown sequence's state is read wherever the status is.
#include "monitor/shutdown_sequence.hpp"

// Status word 1 bits.
inline constexpr int kStatusAcModule = 0x0001;
inline constexpr int kStatusSecondStage = 0x0008;
inline constexpr int kStatusOverload = 0x0040;
inline constexpr int kStatusOverTemperature = 0x0080;
inline constexpr int kStatusNewEvents = 0x0100;
inline constexpr int kStatusShutdownRequest = 0x0200;
inline constexpr int kStatusBadBattery = 0x0400;
inline constexpr int kStatusRecovery = 0x0800;
inline constexpr int kStatusCharging = 0x1000;
inline constexpr int kStatusBatteryLow = 0x2000;
inline constexpr int kStatusOnBattery = 0x4000;
// Status word 2 bits.
inline constexpr int kStatus2ChargeTimeout = 0x0010;
inline constexpr int kStatus2MaintenanceDue = 0x0020;

// Reads the status words and acts on them; once per update cycle.
void Update_Status();
// Lights (1) or darkens (0) a status lamp of the gauge window, while it
// exists, and its twin on the technician panel (nullptr: none), while that is open.
void StatusLamp(const char* gaugeLamp, const char* techLamp, int lit);
