#pragma once
// Values the controller keeps for the technician's dialogs and the
// maintenance screen: read through the link, shown here; and written back
// from what the dialogs hold.

// Controls of panels that arrive with the maintenance screen and the
// technician's dialogs.
inline constexpr const char* PANEL_4_BWEAR = "PANEL_4_BWEAR";  // state of health
inline constexpr const char* FIRMINFO_FATSET = "FIRMINFO_FATSET";
inline constexpr const char* FIRMINFO_FACTOR = "FIRMINFO_FACTOR";
inline constexpr const char* PSAVE_FATSET = "PSAVE_FATSET";
inline constexpr const char* PSAVE_FACTOR = "PSAVE_FACTOR";

// 0xA9: the controller's state of health, also shown on the maintenance
// screen ("<n> %"). Returns the read's ComStatus.
int ShowSOHFromController();
// 0xB8: the calibration factor into both fields of the "Cal. Factor" dialog.
int ShowVoltsFactor();
// 0xBE: the power-saver minutes into both fields of the "Power Saver Mode" dialog.
int ShowPowerSave();
