/*
 * Runs the technician panel's GUI Setup dialog and its new-password dialog, and redraws the
 * panel's four thermometers for the chosen temperature unit. Each committed control updates a
 * shared global, writes its setting straight away through WriteSetting, then refreshes what the
 * screen shows. Sys_panel and PassSetPanel hold the open dialogs' handles, so the save, cancel and
 * exit handlers can discard them; the reset registration puts both back to 0. Thermometer colours
 * come from fixed step tables that RampText turns into the text of the "ATTR_COLOR_RAMP"
 * attribute.
 */
#include "monitor/gui_setup.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "monitor/access.hpp"
#include "monitor/panels.hpp"
#include "monitor/popup_handle.hpp"
#include "monitor/passwords.hpp"
#include "monitor/settings.hpp"
#include "monitor/tech_panel.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::atomic<int> Sys_panel{0};
std::atomic<int> PassSetPanel{0};

namespace {

// On a reset, both dialog handles go back to 0, which reads as closed.
const ResetRegistration kReset([] {
    Sys_panel.store(0);
    PassSetPanel.store(0);
});

constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kMail = "MAIL";
constexpr const char* kDefaultGauge = "Default (KRV)";

constexpr int kDarkGreen = 0x009933;
constexpr int kLightGreen = 0x80FF80;
constexpr int kYellow = 0xFFFF00;
constexpr int kRed = 0xFF0000;
constexpr int kBlack = 0x000000;

// Steps must rise in value, because RampColour walks them in order. Each table comes in a Celsius
// and a Fahrenheit version, picked by ThermometerRamp.
constexpr std::array<RampStep, 6> kControllerCelsius = {
    {{0, kDarkGreen}, {10, kDarkGreen}, {58, kLightGreen}, {60, kYellow}, {65, kYellow}, {70, kRed}}};
constexpr std::array<RampStep, 6> kControllerFahrenheit = {
    {{30, kDarkGreen}, {50, kDarkGreen}, {136, kLightGreen}, {140, kYellow}, {149, kRed}, {160, kBlack}}};
constexpr std::array<RampStep, 7> kBatteryCelsius = {{{0, kDarkGreen},
                                                      {10, kDarkGreen},
                                                      {40, kLightGreen},
                                                      {45, kYellow},
                                                      {50, kYellow},
                                                      {65, kRed},
                                                      {70, kBlack}}};
constexpr std::array<RampStep, 7> kBatteryFahrenheit = {{{30, kDarkGreen},
                                                         {50, kDarkGreen},
                                                         {104, kLightGreen},
                                                         {113, kYellow},
                                                         {122, kYellow},
                                                         {149, kRed},
                                                         {160, kBlack}}};

struct Scale {
    int low;
    int high;
    const char* label;
};
// The label strings double as the unit marker: ShowsFahrenheit compares the panel's label text
// with them, so editing either string changes what counts as already converted.
constexpr Scale kCelsiusScale = {0, 70, " TEMPERATURE °C"};
constexpr Scale kFahrenheitScale = {30, 160, " TEMPERATURE °F"};

struct ShownThermometer {
    const char* control;
    Thermometer kind;
};
// Both loops in CelToFahrenDisplay walk this list: the value conversion and the ramp and range
// update.
constexpr ShownThermometer kThermometers[] = {{PANEL_NUMERICTHERM_1, Thermometer::Controller},
                                              {PANEL_NUMERICTHERM_2, Thermometer::Battery},
                                              {PANEL_NUMERICTHERM_3, Thermometer::Battery},
                                              {PANEL_NUMERICTHERM_4, Thermometer::Battery}};

// Reordered so that whole degrees convert exactly: 25 C is 77 F and back.
double CelsiusToFahrenheit(double celsius) { return celsius * 18.0 / 10.0 + 32.0; }
// For example, 77 gives 45 * 10 / 18 = 25.
double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32.0) * 10.0 / 18.0; }

// Gives nothing when reading the control fails or its value is neither int nor double; the caller
// then leaves that control untouched.
std::optional<double> ShownValue(int panel, const char* control) {
    ui::CtrlValue value;
    if (ui::GetCtrlVal(panel, control, value) != 0) return std::nullopt;
    if (const int* i = std::get_if<int>(&value)) return *i;
    if (const double* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// The unit the thermometers show now, from their label; a panel just loaded
// shows Celsius.
bool ShowsFahrenheit(int panel) {
    // Only the exact Fahrenheit label counts as Fahrenheit; any other text is taken as Celsius.
    return ui::GetCtrlText(panel, PANEL_TEXTMSG_53, kCelsiusScale.label) == kFahrenheitScale.label;
}

// Dims the "Email Info" and "Test Email" items on the menu in menuHandle while mail is off and
// relabels the dialog. SetInfoCAllback sets only the label.
void ShowEmailState(int panel, bool on) {
    const int menu = menuHandle.load();
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_EMAILINFO, "ATTR_DIMMED", on ? 0 : 1);
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_TESTEMAIL, "ATTR_DIMMED", on ? 0 : 1);
    ui::SetCtrlVal(panel, GUISETUP_TEXTMSG_8, on ? "Email Enabled" : "Email Disabled");
}

// The gauge file as NurseGUI keeps it: relative to the program directory
// when it lies inside it, else its full path, so the name always finds it.
std::string GaugeName(const std::string& chosen) {
    // The work is purely lexical, with no disk access and no link resolution. With the program
    // directory C:\App, C:\App\skins\a.uir becomes "skins\a.uir". C:\Other\a.uir starts with "..",
    // and a path on another drive gives an empty result, so both keep the full path. The directory
    // itself gives ".".
    const std::filesystem::path file = std::filesystem::path(chosen).lexically_normal();
    const std::filesystem::path dir = std::filesystem::path(sys::ProgramDir()).lexically_normal();
    const std::filesystem::path relative = file.lexically_relative(dir);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") return chosen;
    return relative.string();
}

// The handle is swapped to 0 before the popup is discarded, so PassSetPanel already reads closed
// afterwards.
void ClosePasswordDialog() { ui::DiscardPopup(PassSetPanel.exchange(0)); }

}  // namespace

// Both return spans over static tables, so the span stays valid for the whole run.
std::span<const RampStep> ThermometerRamp(Thermometer thermometer, bool fahrenheit) {
    if (thermometer == Thermometer::Controller) {
        if (fahrenheit) return kControllerFahrenheit;
        return kControllerCelsius;
    }
    if (fahrenheit) return kBatteryFahrenheit;
    return kBatteryCelsius;
}

// Between two steps a and b, where a.value < value <= b.value, so the divisor is never 0. With the
// Celsius controller ramp and 59: a is 58 (0x80FF80), b is 60 (0xFFFF00), and t = 0.5. Red goes
// 128 to 255 and gives lround(191.5) = 192. Green stays 255. Blue goes 128 to 0 and gives 64. The
// result is 0xC0FF40.
int RampColour(std::span<const RampStep> ramp, double value) {
    if (ramp.empty() || value > ramp.back().value) return kRampTransparent;
    if (value <= ramp.front().value) return ramp.front().colour;
    std::size_t upper = 1;
    while (ramp[upper].value < value) ++upper;
    const RampStep& a = ramp[upper - 1];
    const RampStep& b = ramp[upper];
    const double t = (value - a.value) / (b.value - a.value);
    int colour = 0;
    // Red, green and blue are blended one at a time, each masked to 8 bits before blending.
    for (int shift : {16, 8, 0}) {
        const int from = (a.colour >> shift) & 0xFF;
        const int to = (b.colour >> shift) & 0xFF;
        colour |= static_cast<int>(std::lround(from + (to - from) * t)) << shift;
    }
    return colour;
}

std::string RampText(std::span<const RampStep> ramp) {
    std::string text;
    char step[32];
    for (const RampStep& s : ramp) {
        // The first Celsius controller step prints as "0:009933;", since %g drops a fractional
        // part of zero.
        std::snprintf(step, sizeof step, "%g:%06X;", s.value, static_cast<unsigned>(s.colour));
        text += step;
    }
    std::snprintf(step, sizeof step, "above:%X", static_cast<unsigned>(kRampTransparent));
    return text + step;
}

// Two inputs decide two things. giTemp_select_cel picks whether the shown values are converted,
// and the argument picks the ramps, range and label. The label is written last, because the next
// call reads it to learn which unit the values are in.
void CelToFahrenDisplay(int fahrenheit) {
    const int panel = TechPanel.load();
    const bool toFahrenheit = giTemp_select_cel.load() != 0;
    // Converting values already in the wanted unit would show 77 C as 170.
    if (ShowsFahrenheit(panel) != toFahrenheit) {
        for (const ShownThermometer& t : kThermometers) {
            const auto shown = ShownValue(panel, t.control);
            if (!shown) continue;
            const double converted = toFahrenheit ? CelsiusToFahrenheit(*shown) : FahrenheitToCelsius(*shown);
            // The result is truncated toward zero: 85 F shows as 29 C, and 29 C converts back to
            // 84 F.
            ui::SetCtrlVal(panel, t.control, static_cast<int>(std::trunc(converted)));
        }
    }
    const bool f = fahrenheit != 0;
    const Scale& scale = f ? kFahrenheitScale : kCelsiusScale;
    for (const ShownThermometer& t : kThermometers) {
        ui::SetCtrlAttribute(panel, t.control, "ATTR_COLOR_RAMP", RampText(ThermometerRamp(t.kind, f)));
        ui::SetCtrlAttribute(panel, t.control, "ATTR_MIN_VALUE", scale.low);
        ui::SetCtrlAttribute(panel, t.control, "ATTR_MAX_VALUE", scale.high);
    }
    ui::SetCtrlVal(panel, PANEL_TEXTMSG_53, scale.label);
}

// The handle is stored only when the panel loads, and the popup is installed only after every
// control is filled from the current globals.
void SetInfoCAllback(int, std::string_view, int) {
    const int panel = ui::LoadPanel(0, kDialogFile, GUISETUP);
    if (panel <= 0) return;
    Sys_panel.store(panel);
    const bool fahrenheit = giTemp_select_cel.load() != 0;
    ui::SetCtrlVal(panel, GUISETUP_FAHRENHEIT, fahrenheit ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_CELCIUS, fahrenheit ? 0 : 1);

    const std::string gauge = NuresGUI.get();
    // Only an exact match with the default name counts as the default gauge; that state checks the
    // "use default" box and dims the file selector.
    const bool defaultGauge = gauge == kDefaultGauge;
    ui::SetCtrlVal(panel, GUISETUP_NURSE, defaultGauge ? 1 : 0);
    ui::SetCtrlAttribute(panel, GUISETUP_SELGUAGE, "ATTR_DIMMED", defaultGauge ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, gauge);

    const bool email = giEmailActive.load() != 0;
    ui::SetCtrlVal(panel, GUISETUP_EMAIL, email ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_TEXTMSG_8, email ? "Email Enabled" : "Email Disabled");
    ui::InstallPopup(panel);
}

// Celsius and Fahrenheit act as a pair of exclusive check boxes: any control other than the
// Fahrenheit box counts as a click on Celsius.
int DegCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const bool fahrenheit = control == GUISETUP_FAHRENHEIT;
    // A click on the unit already in force only unchecked its own box.
    ui::SetCtrlVal(panel, control, 1);
    // If the clicked unit is already in force, the box has been rechecked and nothing else
    // changes.
    if ((giTemp_select_cel.load() != 0) == fahrenheit) return 0;
    ui::SetCtrlVal(panel, fahrenheit ? GUISETUP_CELCIUS : GUISETUP_FAHRENHEIT, 0);
    // The global is stored before the redraw, because CelToFahrenDisplay reads it to choose the
    // conversion direction.
    giTemp_select_cel.store(fahrenheit ? 1 : 0);
    WriteSetting(kSystem, "CelcuisToFahen", fahrenheit ? "1" : "0");
    CelToFahrenDisplay(giTemp_select_cel.load());
    return 0;
}

// Stores the switch, saves it under MAIL/EmailActive and updates the menu items and label to
// match.
int EmailUseCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const bool on = ui::GetCtrlInt(panel, control) != 0;
    giEmailActive.store(on ? 1 : 0);
    WriteSetting(kMail, "EmailActive", on ? "1" : "0");
    ShowEmailState(panel, on);
    return 0;
}

// Checking the box saves the default gauge at once. Unchecking only blanks the name and enables
// the selector, so the saved setting stays as it was until SelGuageCallback picks a file.
int GuageCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const bool useDefault = ui::GetCtrlInt(panel, control) != 0;
    ui::SetCtrlAttribute(panel, GUISETUP_SELGUAGE, "ATTR_DIMMED", useDefault ? 1 : 0);
    if (!useDefault) {
        ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, std::string(16, ' '));
        return 0;
    }
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, kDefaultGauge);
    WriteSetting(kSystem, "NurseGUI", kDefaultGauge);
    return 0;
}

int SelGuageCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Cancelling the file picker returns nothing, and then the name and setting stay as they were.
    const auto chosen = ui::FileSelectPopup(sys::ProgramDir(), "*.uir", "*.uir", "Load Data", false);
    if (!chosen) return 0;
    const std::string name = GaugeName(*chosen);
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, name);
    WriteSetting(kSystem, "NurseGUI", name);
    return 0;
}

// Stores the new dialog's handle so that SavePassword and CancelPassword can close it through
// ClosePasswordDialog.
int SetPassCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int panel = ui::LoadPanel(0, kDialogFile, NEWPASSW);
    if (panel <= 0) return 0;
    PassSetPanel.store(panel);
    // Typed where others may look on.
    ui::SetCtrlAttribute(panel, NEWPASSW_PASSWORD, "ATTR_PASSWORD_MASK", "*");
    ui::SetCtrlVal(panel, NEWPASSW_TEXTMSG, "Please Enter the Password\n(15) characters max...");
    ui::InstallPopup(panel);
    return 0;
}

int SavePassword(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The text is cut to kPasswordNameMax before the emptiness check; an empty entry leaves the
    // dialog open.
    const std::string password = CutText(ui::GetCtrlText(panel, NEWPASSW_PASSWORD), kPasswordNameMax);
    // An empty password would lock every technician out.
    if (password.empty()) {
        ui::MessagePopup("Password Request", "The password cannot be empty.\nPlease Enter the Password.");
        return 0;
    }
    std::string line;
    // A failed write is only logged with the password file's path; the dialog still closes.
    if (!SetTechnicianPassword(password, line))
        System_Loggerf("File name [ %s ] cannot be written...", sys::ProgramFile(kPasswordFileName).c_str());
    // In force for this run even when the file keeps the old one.
    Password_name.set(CutText(line, kPasswordNameMax));
    ClosePasswordDialog();
    return 0;
}

int CancelPassword(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ClosePasswordDialog();
    return 0;
}

int SetupExitCallback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) DiscardPopupOf(Sys_panel, panel);
    return 0;
}

// Each handler is installed under its own function name as a string. The menu handler goes through
// InstallMenuCallback because its signature differs.
void RegisterGuiSetupCallbacks() {
    ui::InstallMenuCallback("SetInfoCAllback", SetInfoCAllback);
    ui::InstallCallback("DegCallback", DegCallback);
    ui::InstallCallback("EmailUseCallback", EmailUseCallback);
    ui::InstallCallback("GuageCallback", GuageCallback);
    ui::InstallCallback("SelGuageCallback", SelGuageCallback);
    ui::InstallCallback("SetPassCallback", SetPassCallback);
    ui::InstallCallback("SavePassword", SavePassword);
    ui::InstallCallback("CancelPassword", CancelPassword);
    ui::InstallCallback("SetupExitCallback", SetupExitCallback);
}
