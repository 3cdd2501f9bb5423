/*
 * Carries the technician panel's tools: switching between the volt-and-amp and the power meter
 * views, the LED, fan and buzzer tests, the status and about popups, the buzzer and AC menu
 * switches, the calibration-factor and power-saver popups, the sleep commands and a lamp demo.
 * Popups opened here keep their handles in atomics, and each exit callback swaps its handle to 0
 * while discarding the popup. Menu check marks move only when the controller command returns
 * COM_OK. Typed numbers pass FieldValue before anything is sent, and refusals go to the debug log.
 */
#include "tech/tech_tools.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "link/link_hold.hpp"
#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "link/status_bits.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "monitor/progress_popup.hpp"
#include "tech/tech_panel.hpp"
#include "monitor/temperatures.hpp"
#include "monitor/unit_values.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::atomic<int> about_panel{0};
std::atomic<int> StatusPanel{0};
std::atomic<int> NURES_guage{0};

namespace {

const ResetRegistration kReset([] {
    about_panel.store(0);
    StatusPanel.store(0);
    NURES_guage.store(0);
});

constexpr const char* kSleepText =
    "Sleep Mode Activated \n\nThe Unit will go into Sleep \nMode in (10) Ten Minutes.\n\n Please SAVE ALL WORK and "
    "shutdown\n the system following the Windows\n Shutdown Procedure..\n";

// The volt and amp view's controls (their frame carries the captions) and the power view's.
constexpr std::array kVoltAmpView = {PANEL_NUMERICGAUGE, PANEL_NUMERICGAUGE_2, PANEL_VOLTMETER_MSG,
                                     PANEL_AMPMETER_MSG, PANEL_TEXTMSG_2,      PANEL_DECORATION,
                                     PANEL_DECORATION_7};
// ShowMeterView makes one of these two sets visible and hides the other.
constexpr std::array kPowerView = {PANEL_NUMERICGAUGE_3, PANEL_POWMET_MSG, PANEL_DECORATION_10};

// One status popup lamp: its control, whether its bit is read from the second status word, and the
// bit mask.
struct StatusPanelLamp {
    const char* lamp;
    bool secondWord;
    int bit;
};
// Seven lamps read status and the last two read status2.
constexpr std::array<StatusPanelLamp, 9> kStatusLamps = {{
    {STATUS_LED_2, false, kStatusOnBattery},
    {STATUS_LED_3, false, kStatusBatteryLow},
    {STATUS_LED_4, false, kStatusCharging},
    {STATUS_LED_5, false, kStatusRecovery},
    {STATUS_LED_6, false, kStatusBadBattery},
    {STATUS_LED_10, false, kStatusOverTemperature},
    {STATUS_LED_9, false, kStatusOverload},
    {STATUS_LED_12, true, kStatus2BuzzerOff},
    {STATUS_LED_13, true, kStatus2MaintenanceDue},
}};

// The gauge window's lamps by their control number: 2 to 18 the level lamps
// (level 0 to 16), then its six status lamps with battery low last, at 24.
constexpr int kFirstGaugeLamp = 2;
// 17 level lamps plus 6 status lamps, numbered 2 to 24.
constexpr int kGaugeLampCount = 23;
constexpr int kBatteryLowLamp = 24;
// Maps a lamp number to its control: 5 gives KRV_GAUGE[3], 20 gives KRV_863_LED_1 and 24 the
// battery-low lamp, while 1 or 25 give nullptr.
const char* GaugeLamp(int number) {
    static constexpr std::array<const char*, 6> kStatus = {
        KRV_863_LED, KRV_863_LED_1, KRV_863_LED_3, KRV_863_DEEP_DISCHARGE, KRV_863_SHUT_DOWN, KRV_863_BATTERY_LOW};
    const int index = number - kFirstGaugeLamp;
    if (index < 0 || index >= kGaugeLampCount) return nullptr;
    if (index < 17) return KRV_GAUGE[index];
    return kStatus[static_cast<std::size_t>(index - 17)];
}
constexpr std::array kTechLamps = {PANEL_LED_1,       PANEL_LED_3,     PANEL_LED_4,
                                   PANEL_BATTERY_LOW, PANEL_SHUT_DOWN, PANEL_DEEP_DISCHARGE};
constexpr int kDemoSteps = 24;
// Steps 1 to 9 light lamps 16 to 24, the top three level lamps and then the six status lamps.
// Steps 10 to 24 name no lamp.
constexpr int kDemoFirstLamp = 15;  // step n lights lamp 15 + n
constexpr double kDemoStep = 0.5;

// Shared error box for the menu switches whose command failed.
void ComError() { ui::MessagePopup("Com Error", "Error in Communication"); }

// Checks `chosen` and clears `other` once the command went out.
void MoveCheckMark(int menuBar, int result, const char* chosen, const char* other) {
    // On failure only the error box shows; both check marks stay as they were.
    if (result != COM_OK) {
        ComError();
        return;
    }
    ui::SetMenuItemAttribute(menuBar, chosen, "ATTR_CHECKED", 1);
    ui::SetMenuItemAttribute(menuBar, other, "ATTR_CHECKED", 0);
}

void ShowMeterView(int panel, int mode) {
    ui::WaitCursor busy;
    MeterMode.store(mode);
    // Mode 0 is the power view: toggle 6 on, toggle 7 off and the volt and amp controls hidden.
    // Mode 1 is the reverse.
    const int power = mode == 0 ? 1 : 0;
    ui::SetCtrlVal(panel, PANEL_TOGGLEBUTTON_6, power);
    ui::SetCtrlVal(panel, PANEL_TOGGLEBUTTON_7, 1 - power);
    for (const char* control : kVoltAmpView) ui::SetCtrlAttribute(panel, control, "ATTR_VISIBLE", 1 - power);
    for (const char* control : kPowerView) ui::SetCtrlAttribute(panel, control, "ATTR_VISIBLE", power);
    Update_PowerMeters();
}

// A whole number typed into a field, within [low, high]; nothing for an
// empty or partly numeric text, a fraction or a value out of range.
std::optional<int> FieldValue(int panel, const char* control, int low, int high) {
    ui::CtrlValue value;
    // A failed read returns nothing, with no log line.
    if (ui::GetCtrlVal(panel, control, value) != 0) return std::nullopt;
    std::optional<int> number;
    if (const int* i = std::get_if<int>(&value)) {
        number = *i;
    } else if (const double* d = std::get_if<double>(&value)) {
        // 12.0 becomes 12, while 12.5, infinities and magnitudes of a million or more are refused.
        if (std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 1e6) number = static_cast<int>(*d);
    } else {
        const std::string& text = std::get<std::string>(value);
        // Only spaces are trimmed: " 42 " gives 42, while "42a", "+42" and an all-space text give
        // nothing.
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        int parsed = 0;
        if (first != std::string::npos) {
            const char* end = text.data() + last + 1;
            const auto [stop, error] = std::from_chars(text.data() + first, end, parsed);
            if (error == std::errc() && stop == end) number = parsed;
        }
    }
    // Each refusal, whatever its cause, is logged with the control's name and the range.
    if (!number || *number < low || *number > high) {
        System_Loggerf("%s refused: not a whole number from %d to %d", control, low, high);
        return std::nullopt;
    }
    return number;
}

// The Retrieve and Update buttons of the calibration-factor and power-saver popups.
struct ValuePopup {
    const char* retrieve;
    const char* update;
    const char* field;
    int low, high;
    // show runs for Retrieve; send gets the field's checked value for Update.
    int (*show)();
    int (*send)(int);
};
void ValueButton(int panel, std::string_view control, const ValuePopup& popup) {
    // The wait cursor covers both the read and the send.
    ui::WaitCursor busy;
    // Controls other than the two buttons do nothing beyond the wait cursor.
    if (control == popup.retrieve) {
        popup.show();
    } else if (control == popup.update) {
        if (const auto value = FieldValue(panel, popup.field, popup.low, popup.high)) popup.send(*value);
    }
}

// Runs the switch with the toggle on while its message box is up, then
// switches it off and the toggle with it.
template <typename Command>
void SwitchWhileShown(int panel, const char* toggle, Command command, int on, int off, const char* title,
                      const char* text) {
    // The message box blocks, so the on state lasts until it is dismissed. The fan passes 1 then 0
    // and the buzzer 0 then 1. The toggle is cleared whatever the commands return.
    command(on);
    ui::MessagePopup(title, text);
    command(off);
    ui::SetCtrlVal(panel, toggle, 0);
}

void SleepAfterConfirmation() {
    // A stray Enter must not put the controller to sleep.
    if (ui::ConfirmPopup("Sleep Mode", kSleepText, ui::ConfirmDefault::No) == 1) Sleep_Cmd();
}

}  // namespace

int CheckBox6_Callback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ShowMeterView(panel, 0);
    return 0;
}

int CheckBox7_Callback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ShowMeterView(panel, 1);
    return 0;
}

int LED_Test_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // An unchecked toggle just falls through to be cleared.
    if (ui::GetCtrlInt(panel, PANEL_LEDTEST) != 0) {
        // The poll thread stays off the link until the technician has seen the test through.
        const LinkHold hold;
        LED_Test_Cmd();
        ui::SetCtrlVal(panel, PANEL_LEDTEST, 1);
        ui::MessagePopup("LED Display",
                         " LED Test is in progress.. \n Please wait till the test is finished\n before pressing the "
                         "[OK] button..");
    }
    // The toggle always ends unchecked, either after the test or at once.
    ui::SetCtrlVal(panel, PANEL_LEDTEST, 0);
    return 0;
}

int FAN_Test_Callback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT)
        SwitchWhileShown(panel, PANEL_FANTEST, Fan_Cmd, 1, 0, "Fan Test", "    The Fan ON    ");
    return 0;
}

int Buzz_Test_Callback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT)
        SwitchWhileShown(panel, PANEL_BUZZTEST, Buzzer_Cmd, 0, 1, "Buzzer Test", "    The buzzer is ON    ");
    return 0;
}

void SysStatusCallback(int, std::string_view, int) {
    const int panel = ui::OpenPopup(kDialogFile, STATUS);
    // A popup that did not open leaves StatusPanel and ActiveScreen alone.
    if (panel == 0) return;
    StatusPanel.store(panel);
    // Screen 3 marks the status popup as the active screen.
    ActiveScreen.store(3);
    // The status read last: the panel is not refreshed while open.
    const int words[2] = {status.load(), status2.load()};
    for (const StatusPanelLamp& s : kStatusLamps)
        ui::SetCtrlVal(panel, s.lamp, (words[s.secondWord ? 1 : 0] & s.bit) != 0 ? 1 : 0);
    // The battery name comes from the type held in log_structure.
    ui::SetCtrlVal(panel, STATUS_STRING, std::string(BatteryEntry(BatteryName, log_structure.get().batteryType)));
    ui::SetCtrlAttribute(panel, STATUS_STRING_2, "ATTR_VISIBLE", 0);
    ui::SetCtrlAttribute(panel, STATUS_TEXTMSG, "ATTR_VISIBLE", 0);
}

int StatusExitCallback(int, std::string_view, int event, int, int) {
    // exchange(0) clears the handle in the same step as the popup goes.
    if (event == ui::EVENT_COMMIT) ui::DiscardPopup(StatusPanel.exchange(0));
    return 0;
}

void SetSleepModeCallback(int, std::string_view, int) { SleepAfterConfirmation(); }

void EnableCallback(int menuBar, std::string_view, int) {
    ui::WaitCursor busy;
    // The buzzer enable item sends 0 and the disable item sends 1.
    MoveCheckMark(menuBar, Buzzer_Enable_Cmd(0), SYSTEM_SETUP_BUZZER_ENABLE, SYSTEM_SETUP_BUZZER_DISABLE);
}

void DisableCallback(int menuBar, std::string_view, int) {
    ui::WaitCursor busy;
    MoveCheckMark(menuBar, Buzzer_Enable_Cmd(1), SYSTEM_SETUP_BUZZER_DISABLE, SYSTEM_SETUP_BUZZER_ENABLE);
}

void ACenabCallback(int menuBar, std::string_view, int) {
    ui::WaitCursor busy;
    // The AC items send 1 to enable and 0 to disable.
    MoveCheckMark(menuBar, AC_Moduel_ON_OFF(1), SYSTEM_SETUP_AC_ENABLE, SYSTEM_SETUP_AC_DISABLE);
}

void ACdisaCallback(int menuBar, std::string_view, int) {
    ui::WaitCursor busy;
    MoveCheckMark(menuBar, AC_Moduel_ON_OFF(0), SYSTEM_SETUP_AC_DISABLE, SYSTEM_SETUP_AC_ENABLE);
}

void AboutCallback(int, std::string_view, int) {
    const int panel = ui::OpenPopup(kTechFile, ABOUTMAIN);
    if (panel == 0) return;
    about_panel.store(panel);
    ui::SetCtrlVal(panel, ABOUTMAIN_TEXTMSG_4, StringPrintf("Version %s  ", VersionString));
    ui::SetCtrlVal(panel, ABOUTMAIN_SERIES, DescriptionBuf.get());
    ui::SetCtrlVal(panel, ABOUTMAIN_SNTXT, "SN# " + SerialNumberBuf.get());
    // Joins the firmware and board versions with a hyphen after "Firm.# ".
    ui::SetCtrlVal(panel, ABOUTMAIN_FIRMWARE, "Firm.# " + gcFirmware.get() + "-" + Board_Version.get());
}

int AboutExCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::DiscardPopup(about_panel.exchange(0));
    return 0;
}

int Update_Callback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Retrieve shows the volts factor; Update sends a typed whole number within the volts-factor
    // bounds.
    ValueButton(panel, control, {FIRMINFO_RETRIVE, FIRMINFO_UPDATE, FIRMINFO_FATSET, kMinVoltsFactor,
                                 kMaxVoltsFactor, ShowVoltsFactor, SetVoltsFactor});
    return 0;
}

int FirmExit_Callback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::DiscardPopup(gmenu_Unitinfo.exchange(0));
    return 0;
}

int Psave_Callback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The exit button shares this callback, so it is checked before the Retrieve and Update
    // buttons.
    if (control == PSAVE_EXITBUT) {
        ui::DiscardPopup(gmenu_PSave.exchange(0));
        return 0;
    }
    ValueButton(panel, control,
                {PSAVE_RETRIVE, PSAVE_UPDATE, PSAVE_FATSET, kMinPowerSave, kMaxPowerSave, ShowPowerSave, SetPowerSave});
    return 0;
}

int SleepModeCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) SleepAfterConfirmation();
    return 0;
}

int ExitTextScreen(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::RemovePopup(0);
    return 0;
}

int DistExit_Callback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::RemovePopup(0);
    return 0;
}

int AboutExitCallback(int, std::string_view, int event, int, int) {
    // Unlike the two above, this one acts on the close event rather than a commit.
    if (event == ui::EVENT_CLOSE) ui::RemovePopup(0);
    return 0;
}

int ReadEECallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_CLOSE)
        giStopUpland.store(ui::ConfirmPopup("Message Info", " Do you want to stop the upload Process??") == 1 ? 1 : 0);
    return 0;
}

// Accepts every event and does nothing.
int DIstBoardCallback(int, std::string_view, int, int, int) { return 0; }

void Load_Maintenance_file() {
    // Passes the file's program-directory path to sys::EmptyOwnFile; nothing is read.
    sys::EmptyOwnFile(sys::ProgramFile("Maintenance_file.txt"));
}

void ClearAllLEDS() {
    const int skin = NURES_guage.load();
    // Gauge lamps are cleared only when NURES_guage is 0 or 1; the technician panel's lamps are
    // always cleared.
    if (skin == 0 || skin == 1) {
        const int gauge = GaugePanel.load();
        for (int number = kFirstGaugeLamp; number < kFirstGaugeLamp + kGaugeLampCount; ++number)
            ui::SetCtrlVal(gauge, GaugeLamp(number), 0);
    }
    const int tech = TechPanel.load();
    for (const char* lamp : kTechLamps) ui::SetCtrlVal(tech, lamp, 0);
}

void LED_demo_test() {
    ui::WaitCursor busy;
    // Each step lasts kDemoStep, so the 24 steps take 12 s and the whole demo takes 12.5 s.
    for (int step = 1; step <= kDemoSteps; ++step) {
        ClearAllLEDS();
        // A number past the last lamp names none: that step only turns the ring.
        if (const char* lamp = GaugeLamp(kDemoFirstLamp + step)) ui::SetCtrlVal(GaugePanel.load(), lamp, 1);
        ui::SetCtrlVal(TechPanel.load(), PANEL_RINGMETER, step);
        sys::Delay(kDemoStep);
    }
    // Ends with the battery-low lamp lit on both panels for one more step before everything is
    // cleared.
    ui::SetCtrlVal(GaugePanel.load(), GaugeLamp(kBatteryLowLamp), 1);
    ui::SetCtrlVal(TechPanel.load(), PANEL_BATTERY_LOW, 1);
    sys::Delay(kDemoStep);
    ClearAllLEDS();
}

void RegisterTechToolsCallbacks() {
    ui::InstallCallback("CheckBox6_Callback", CheckBox6_Callback);
    ui::InstallCallback("CheckBox7_Callback", CheckBox7_Callback);
    ui::InstallCallback("LED_Test_Callback", LED_Test_Callback);
    ui::InstallCallback("FAN_Test_Callback", FAN_Test_Callback);
    ui::InstallCallback("Buzz_Test_Callback", Buzz_Test_Callback);
    ui::InstallCallback("StatusExitCallback", StatusExitCallback);
    ui::InstallCallback("AboutExCallback", AboutExCallback);
    ui::InstallCallback("Update_Callback", Update_Callback);
    ui::InstallCallback("FirmExit_Callback", FirmExit_Callback);
    ui::InstallCallback("Psave_Callback", Psave_Callback);
    ui::InstallMenuCallback("SysStatusCallback", SysStatusCallback);
    ui::InstallMenuCallback("SetSleepModeCallback", SetSleepModeCallback);
    ui::InstallMenuCallback("EnableCallback", EnableCallback);
    ui::InstallMenuCallback("DisableCallback", DisableCallback);
    ui::InstallMenuCallback("ACenabCallback", ACenabCallback);
    ui::InstallMenuCallback("ACdisaCallback", ACdisaCallback);
    ui::InstallMenuCallback("AboutCallback", AboutCallback);
}
