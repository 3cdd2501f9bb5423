/*
 * Reads the controller's version, gauge and clock over the link and shows them on the gauge window
 * and, while ActiveScreen is nonzero, on the technician panel. It keeps the last values in shared
 * atomics and guarded texts for other code to read. CheckFirmwarePresent and Update_Device_Version
 * both go through ReadVersion, which stores FirmwareKind as soon as a request succeeds.
 * Update_Gauge turns one gauge read into the blinking time text, the caption, the level lamps
 * (through Set_Nurse_Meter) and at most one battery-low popup per fall, using the level3 and
 * level5 latches. A failed read logs or reports its error and returns before any shown value
 * changes.
 */
#include "monitor/gauge.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "monitor/panels.hpp"
#include "state/variables.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> hours{0};
std::atomic<int> minutes{0};
Guarded<std::string> time_str;
std::atomic<int> toggle_flag{0};
std::atomic<int> level3{0};
std::atomic<int> level5{0};
std::atomic<int> battery_low_panel{0};
std::atomic<std::int8_t> major{0};
std::atomic<std::int8_t> minor{0};
Guarded<std::string> gcFirmVersion;
Guarded<std::string> gcFirmware;

namespace {

constexpr int kRed = 0xFF0000;
// Highest charge level: 17 lamps, levels 0 to 16.
constexpr int kMaxLevel = 16;
// Above this many hours the controller has no estimate yet.
constexpr int kMaxHoursShown = 71;

// 1 while the charge lamp is lit.
std::atomic<int> g_chargeLampPhase{0};

// On a reset, every number, latch, popup handle and text kept here goes back to zero or empty,
// StatusReadFailing and the charge lamp phase included, so nothing from the previous session
// survives.
const ResetRegistration kReset([] {
    for (auto* value : {&hours, &minutes, &toggle_flag, &level3, &level5, &battery_low_panel, &g_chargeLampPhase,
                        &StatusReadFailing})
        value->store(0);
    for (auto* text : {&time_str, &gcFirmVersion, &gcFirmware}) text->set("");
    major.store(0);
    minor.store(0);
});

// A nonzero ActiveScreen is taken to mean the technician panel exists, so its controls may be
// written.
bool TechPanelOpen() { return ActiveScreen.load() != 0; }

// The version as a number: the digits of major and two-digit minor, times ten
// (3.05 gives 3050). Read like atoi, so a text that is no number gives 0.
int VersionNumber(int majorVersion, int minorVersion) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%d%02d", majorVersion, minorVersion);
    return 10 * static_cast<int>(std::strtol(digits, nullptr, 10));
}

// The text is cut at 63 characters. The format must take one string followed by two ints, in that
// order.
std::string Format(const char* format, const char* kind, int majorVersion, int minorVersion) {
    char text[64];
    std::snprintf(text, sizeof text, format, kind, majorVersion, minorVersion);
    return text;
}

// The checks run in order, so an estimate above 71 hours wins even on AC. For example, 80 hours
// always gives "Calculating Time...".
const char* Caption(int hoursLeft) {
    if (hoursLeft > kMaxHoursShown) return "Calculating Time...";
    if (AC_Status.load() != 0) return "Time to Discharge";
    if (charging.load() != 0) return "Time to Charge";
    return "On Trickle Charge";
}

// The handle is stored even when the popup failed to open (0). Only a real panel is made active.
void RaiseBatteryLowPopup() {
    const int panel = ui::OpenPopup(kDialogFile, BatteryLow);
    battery_low_panel.store(panel);
    if (panel != 0) ui::SetActivePanel(panel);
}

}  // namespace

std::atomic<int> StatusReadFailing{0};

void ShowNoLinkNotice(bool visible) {
    const int value = visible ? 1 : 0;
    if (const int gauge = GaugePanel.load(); gauge != 0)
        ui::SetCtrlAttribute(gauge, KRV_863_TEXTMSG_28, "ATTR_VISIBLE", value);
    if (TechPanelOpen()) ui::SetCtrlAttribute(TechPanel.load(), PANEL_TEXTMSG, "ATTR_VISIBLE", value);
}

namespace {

// One version request; on success the firmware kind is taken at once.
struct VersionReply {
    int result = 0;
    std::uint8_t kind = 0;
    std::int8_t major = 0;
    std::int8_t minor = 0;
};

// The reply's bytes are cast to signed, so a byte of 200 becomes -56. On failure, kind, major and
// minor stay 0.
VersionReply ReadVersion() {
    std::uint8_t majorByte = 0;
    std::uint8_t minorByte = 0;
    VersionReply reply;
    reply.result = Read_USB_Version(reply.kind, majorByte, minorByte);
    if (reply.result != COM_OK) return reply;
    FirmwareKind.store(reply.kind);
    reply.major = static_cast<std::int8_t>(majorByte);
    reply.minor = static_cast<std::int8_t>(minorByte);
    return reply;
}

}  // namespace

int CheckFirmwarePresent() {
    const VersionReply version = ReadVersion();
    if (version.result != COM_OK) {
        System_Loggerf("Failed reading version. Error Code = %i", version.result);
        // Without an answer, the firmware kind is marked as no link and the notice goes up. The
        // stored version numbers and texts keep their last good values.
        FirmwareKind.store(FIRMWARE_NO_LINK);
        ShowNoLinkNotice(true);
        return -1;
    }
    const std::uint8_t kind = version.kind;
    const std::int8_t majorVersion = version.major;
    const std::int8_t minorVersion = version.minor;
    major.store(majorVersion);
    minor.store(minorVersion);
    // A controller that answers here but not to the status read is still not
    // followed: the notice goes only with the next good status read.
    ShowNoLinkNotice(StatusReadFailing.load() != 0);

    const char* kindText = kind == FIRMWARE_BOOTLOADER    ? "Boot"
                           : kind == FIRMWARE_APPLICATION ? "App"
                                                          : "Unknown Firmware ";
    // The same version text is kept twice: once with "\n\r" (cut to 39) for gcFirmVersion and the
    // technician panel, and once without it (cut to 31) for FirmVersion.
    const std::string shown = CutText(Format("%s %d.%02d\n\r", kindText, majorVersion, minorVersion), kGcFirmVersionMax);
    gcFirmVersion.set(shown);
    FirmVersion.set(CutText(Format("%s %d.%02d", kindText, majorVersion, minorVersion), kFirmVersionMax));
    if (TechPanelOpen()) ui::SetCtrlVal(TechPanel.load(), PANEL_VERSION, shown);
    iVersion_number.store(VersionNumber(majorVersion, minorVersion));
    return 0;
}

void Update_Device_Version() {
    const VersionReply version = ReadVersion();
    if (version.result != COM_OK) {
        if (DebugMode.load() != 0) {
            char text[48];
            std::snprintf(text, sizeof text, "Communication Error %i", version.result);
            ui::MessagePopup("Communication Error", text);
        }
        return;
    }
    const std::uint8_t kind = version.kind;
    const int majorVersion = version.major;
    const int minorVersion = version.minor;
    // Anything that is not the application is taken for the boot loader here.
    const std::string text = CutText(
        Format("%s %d.%02d", kind == FIRMWARE_APPLICATION ? "App" : "Boot", majorVersion, minorVersion),
        kGcFirmwareMax);
    ui::SetCtrlVal(TechPanel.load(), PANEL_VERSION, text);
    iVersion_number.store(VersionNumber(majorVersion, minorVersion));
    gcFirmware.set(text);
}

void Update_Gauge() {
    // The ring's frame turns red before the read, so it turns red even when the read then fails.
    if (TechPanelOpen()) ui::SetCtrlAttribute(TechPanel.load(), PANEL_RINGMETER, "ATTR_FRAME_COLOR", kRed);

    int level = 0;
    int hoursLeft = 0;
    int minutesLeft = 0;
    const int result = Read_Gauge(level, hoursLeft, minutesLeft);
    if (result != COM_OK) {
        System_Loggerf("Failed reading gauge. Error Code = %i", result);
        return;
    }
    // This control receives the watts of log_structure here; Update_Time writes the controller's
    // clock into the same control.
    if (ActiveScreen.load() != 0)
        ui::SetCtrlVal(TechPanel.load(), PANEL_TIME, std::to_string(log_structure.get().watts));
    hours.store(hoursLeft);
    minutes.store(minutesLeft);
    ghours.store(hoursLeft);
    gminutes.store(minutesLeft);

    // Anything above 71 hours shows "--:--". Otherwise 5 hours 7 minutes gives "05:07", and on its
    // blank phase "05 07".
    std::string text = "--:--";
    if (hoursLeft <= kMaxHoursShown) {
        char buffer[kTimeStrMax + 1];
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", hoursLeft, minutesLeft);
        text = buffer;
    }
    const char* caption = Caption(hoursLeft);
    // The colon blinks: every other good reading shows a blank in its place.
    if (toggle_flag.load() == 0) {
        // Both possible texts are five characters long, so index 2 is always the colon.
        if (text.size() > 2) text[2] = ' ';
        toggle_flag.store(1);
    } else {
        toggle_flag.store(0);
    }
    time_str.set(text);

    if (const int gauge = GaugePanel.load(); gauge != 0) {
        ui::SetCtrlVal(gauge, KRV_863_TEXTMSG_14, std::string(caption));
        ui::SetCtrlVal(gauge, KRV_863_TIMEMETER_MSG, text);
    }
    if (TechPanelOpen()) {
        ui::SetCtrlVal(TechPanel.load(), PANEL_TEXTMSG_4, std::string(caption));
        ui::SetCtrlVal(TechPanel.load(), PANEL_TIMEMETER_MSG, text);
    }

    // Clamping keeps the lamp index used by Set_Nurse_Meter inside KRV_GAUGE's 17 entries.
    level = std::clamp(level, 0, kMaxLevel);
    // A trace: at level 2, level5 is cleared on every cycle while level3 holds the latch. A fall
    // from 3 to 2 raises one popup and sets both latches; the next cycle clears level5 again, so a
    // later fall to 1 raises the second popup. A jump straight from 3 to 1 raises a single popup.
    if (level > 2) level3.store(0);
    if (level > 1) level5.store(0);
    LED_level.store(level);

    // One popup at the fall to level 2 and one at the fall to level 1; a new
    // one at a level needs the level to have risen above it in between.
    if (AC_Status.load() == 1 && ((level == 1 && level5.load() == 0) || (level == 2 && level3.load() == 0))) {
        level3.store(1);
        level5.store(1);
        RaiseBatteryLowPopup();
    }

    if (TechPanelOpen()) ui::SetCtrlVal(TechPanel.load(), PANEL_RINGMETER, level);
    Set_Nurse_Meter(level);
}

void Set_Nurse_Meter(int level) {
    const int gauge = GaugePanel.load();
    if (gauge == 0) return;
    // Exactly one lamp is lit per call. A level outside 0 to 16 leaves all 17 dark.
    for (int i = 0; i <= kMaxLevel; ++i) ui::SetCtrlVal(gauge, KRV_GAUGE[i], i == level ? 1 : 0);
}

void BlinkChargeLight(int chargingFlag, int recoveryFlag, int techPanelOpen, int gaugePanel) {
    // While charging outside recovery, each call flips the phase (1, 0, 1, ...), which makes the
    // lamp blink at the caller's rate. In every other case the lamp goes dark and the next blink
    // starts lit.
    const int phase = (chargingFlag == 1 && recoveryFlag == 0) ? 1 - g_chargeLampPhase.load() : 0;
    g_chargeLampPhase.store(phase);
    ui::SetCtrlVal(gaugePanel, KRV_863_LED_4, phase);
    if (techPanelOpen != 0) ui::SetCtrlVal(TechPanel.load(), PANEL_LED_4, phase);
}

int BatteryLow_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Only the popup whose button was pressed: an older one may still be open.
    ui::DiscardPopup(panel);
    battery_low_panel.store(0);
    return 0;
}

void Update_Time() {
    std::string text;
    const int result = Read_Device_Time(text);
    if (result != COM_OK) {
        System_Loggerf("Failed Update Time. Error Code = %i", result);
        return;
    }
    ui::SetCtrlVal(TechPanel.load(), PANEL_TIME, text);
    // Only the first 23 characters of the clock text go into the measurement record, while the
    // panel shows all of it.
    log_structure.update([&](MeasurementRecord& r) { r.time = CutText(text, 23); });
}

void StatusLamp(const char* gaugeLamp, const char* techLamp, int lit) {
    // A zero GaugePanel means the gauge window does not exist, so its lamp is skipped.
    if (const int panel = GaugePanel.load()) ui::SetCtrlVal(panel, gaugeLamp, lit);
    if (techLamp != nullptr && ActiveScreen.load() != 0) ui::SetCtrlVal(TechPanel.load(), techLamp, lit);
}
