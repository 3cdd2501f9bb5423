#pragma once
// The gauge window and its twins on the technician panel: which firmware
// answers, the charge level with its lamps and ring, the time left with its
// caption, the battery-low popup and the blinking charge lamp.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system/guarded.hpp"

// Outputs of the last good gauge read.
extern std::atomic<int> hours;
extern std::atomic<int> minutes;
// Time text last shown, at most 31 characters.
extern Guarded<std::string> time_str;
// Phase of the blinking colon: 0 shows a blank in place of the colon next.
extern std::atomic<int> toggle_flag;
// Battery-low popup latches: 1 after the popup of level 2 (level3) or level 1
// (level5) was raised, until the level rises above that level again.
extern std::atomic<int> level3;
extern std::atomic<int> level5;
// Handle of the last battery-low popup raised; 0 after its OK button.
extern std::atomic<int> battery_low_panel;
// Version bytes and texts of the last good CheckFirmwarePresent.
extern std::atomic<std::int8_t> major;
extern std::atomic<std::int8_t> minor;
extern Guarded<std::string> gcFirmVersion;  // FirmVersion followed by "\n\r", at most 39 characters
// Version text of the last good Update_Device_Version, at most 19 characters.
extern Guarded<std::string> gcFirmware;

inline constexpr std::size_t kFirmVersionMax = 31;
inline constexpr std::size_t kGcFirmVersionMax = 39;
inline constexpr std::size_t kGcFirmwareMax = 19;
inline constexpr std::size_t kTimeStrMax = 31;

// One version request: 0 when a firmware answered, -1 when none did. Keeps the
// version texts and shows or hides the no-link notice.
int CheckFirmwarePresent();
// Shows or hides the no-link notice on the gauge window and the technician panel.
void ShowNoLinkNotice(bool visible);
// 1 from a failed status read until the next good one: the notice stays up
// meanwhile, even while version requests succeed.
extern std::atomic<int> StatusReadFailing;
// One version request for the technician panel's version text and gcFirmware.
void Update_Device_Version();
// Reads the gauge and shows level, time left, caption; raises the battery-low popup.
void Update_Gauge();
// Lights the lamp of the level (0 to 16) on the gauge window, all others dark.
void Set_Nurse_Meter(int level);
// The charge lamp: blinks while charging outside recovery, dark otherwise.
void BlinkChargeLight(int chargingFlag, int recoveryFlag, int techPanelOpen, int gaugePanel);
// OK of the battery-low popup: closes that popup.
int BatteryLow_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// Shows the controller's clock on the technician panel and in log_structure.
void Update_Time();

// Lights (1) or darkens (0) a status lamp of the gauge window, while it
// exists, and its twin on the technician panel (nullptr: none), while that is open.
void StatusLamp(const char* gaugeLamp, const char* techLamp, int lit);
