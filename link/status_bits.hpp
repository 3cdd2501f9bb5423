#pragma once
// The bits of the controller's two status words, as the status read returns
// them (monitor, technician tools and production test read the same bits).

// Status word 1.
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
// Status word 2.
inline constexpr int kStatus2ChargeTimeout = 0x0010;
inline constexpr int kStatus2MaintenanceDue = 0x0020;
inline constexpr int kStatus2BuzzerOff = 0x0040;
