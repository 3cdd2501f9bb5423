/*
 * Callbacks of the GUI Setup dialog and of its new-password dialog. Each setting is written to the
 * settings file through SettingsSave first, and memory and the other controls change only when
 * that write succeeds; on failure the clicked control is put back and the save reports the error.
 * Sys_panel and PassSetPanel hold the open dialogs' handles, and the reset registration sets both
 * back to 0. RegisterGuiSetupCallbacks binds each callback to the name it is installed under in
 * the ui layer.
 */
#include "tech/gui_setup.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "tech/access.hpp"
#include "monitor/panels.hpp"
#include "tech/popup_handle.hpp"
#include "tech/passwords.hpp"
#include "state/settings.hpp"
#include "monitor/settings_save.hpp"
#include "tech/tech_panel.hpp"
#include "tech/thermometer_scale.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

// Handle of the open GUI Setup dialog, set by SetInfoCAllback and used by SetupExitCallback when
// the dialog closes.
std::atomic<int> Sys_panel{0};
std::atomic<int> PassSetPanel{0};

namespace {

// Registered with the reset registry so that a reset returns both handles to 0, the closed state.
const ResetRegistration kReset([] {
    Sys_panel.store(0);
    PassSetPanel.store(0);
});

constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kMail = "MAIL";
// The exact text NurseGUI holds when the built-in gauge is chosen; SetInfoCAllback ticks the
// default box only on an exact match.
constexpr const char* kDefaultGauge = "Default (KRV)";

// Dims the menu's email-info and test-mail items while mail is off, and matches the dialog's
// status text to the switch.
void ShowEmailState(int panel, bool on) {
    const int menu = menuHandle.load();
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_EMAILINFO, "ATTR_DIMMED", on ? 0 : 1);
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_TESTEMAIL, "ATTR_DIMMED", on ? 0 : 1);
    ui::SetCtrlVal(panel, GUISETUP_TEXTMSG_8, on ? "Email Enabled" : "Email Disabled");
}

// The gauge file as NurseGUI keeps it: relative to the program directory
// when it lies inside it, else its full path, so the name always finds it.
std::string GaugeName(const std::string& chosen) {
    const std::filesystem::path file = std::filesystem::path(chosen).lexically_normal();
    const std::filesystem::path dir = std::filesystem::path(sys::ProgramDir()).lexically_normal();
    const std::filesystem::path relative = file.lexically_relative(dir);
    // Example: with the program directory C:\App, C:\App\skins\g.uir gives "skins\g.uir", while
    // D:\g.uir gives a path that starts with ".." or an empty one, so the full path is kept; "."
    // (the directory itself) is also kept as chosen.
    if (relative.empty() || *relative.begin() == ".." || relative == ".") return chosen;
    return relative.string();
}

// exchange(0) takes the handle and clears it in one step, so a second call passes 0 rather than
// the same handle again.
void ClosePasswordDialog() { ui::DiscardPopup(PassSetPanel.exchange(0)); }

}  // namespace

void SetInfoCAllback(int, std::string_view, int) {
    const int panel = ui::LoadPanel(0, kDialogFile, GUISETUP);
    if (panel <= 0) return;
    Sys_panel.store(panel);
    // A nonzero giTemp_select_cel means Fahrenheit; the two boxes are always set opposite to each
    // other.
    const bool fahrenheit = giTemp_select_cel.load() != 0;
    ui::SetCtrlVal(panel, GUISETUP_FAHRENHEIT, fahrenheit ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_CELCIUS, fahrenheit ? 0 : 1);

    const std::string gauge = NuresGUI.get();
    const bool defaultGauge = gauge == kDefaultGauge;
    ui::SetCtrlVal(panel, GUISETUP_NURSE, defaultGauge ? 1 : 0);
    // The file-select button is dimmed while the default gauge is in use, because there is no file
    // to choose then.
    ui::SetCtrlAttribute(panel, GUISETUP_SELGUAGE, "ATTR_DIMMED", defaultGauge ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, gauge);

    const bool email = giEmailActive.load() != 0;
    ui::SetCtrlVal(panel, GUISETUP_EMAIL, email ? 1 : 0);
    ui::SetCtrlVal(panel, GUISETUP_TEXTMSG_8, email ? "Email Enabled" : "Email Disabled");
    ui::InstallPopup(panel);
}

int DegCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The two boxes act as a radio pair; the control that fired tells which unit was asked for.
    const bool fahrenheit = control == GUISETUP_FAHRENHEIT;
    // A click on the unit already in force only unchecked its own box.
    ui::SetCtrlVal(panel, control, 1);
    // The unit asked for is already in force, so there is nothing to write.
    if ((giTemp_select_cel.load() != 0) == fahrenheit) return 0;
    // Memory changes only with the file, so a restart keeps what is shown.
    SettingsSave save;
    if (!save.Write(kSystem, "CelcuisToFahen", fahrenheit ? "1" : "0")) {
        ui::SetCtrlVal(panel, control, 0);
        save.Report();
        return 0;
    }
    // The other box is unchecked only after the write succeeds, so a failed write leaves the old
    // unit ticked.
    ui::SetCtrlVal(panel, fahrenheit ? GUISETUP_CELCIUS : GUISETUP_FAHRENHEIT, 0);
    giTemp_select_cel.store(fahrenheit ? 1 : 0);
    CelToFahrenDisplay(giTemp_select_cel.load());
    return 0;
}

int EmailUseCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The box's new state, already toggled by the click.
    const bool on = ui::GetCtrlInt(panel, control) != 0;
    SettingsSave save;
    if (!save.Write(kMail, "EmailActive", on ? "1" : "0")) {
        // The switch in force is the one the file still holds.
        ui::SetCtrlVal(panel, control, giEmailActive.load() != 0 ? 1 : 0);
        save.Report();
        return 0;
    }
    giEmailActive.store(on ? 1 : 0);
    ShowEmailState(panel, on);
    return 0;
}

int GuageCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const bool useDefault = ui::GetCtrlInt(panel, control) != 0;
    // Unticking the default writes nothing: it only enables the file button and blanks the name.
    // The file keeps the default until SelGuageCallback saves a chosen file.
    if (!useDefault) {
        ui::SetCtrlAttribute(panel, GUISETUP_SELGUAGE, "ATTR_DIMMED", 0);
        ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, std::string(16, ' '));
        return 0;
    }
    SettingsSave save;
    if (!save.Write(kSystem, "NurseGUI", kDefaultGauge)) {
        ui::SetCtrlVal(panel, control, 0);
        save.Report();
        return 0;
    }
    ui::SetCtrlAttribute(panel, GUISETUP_SELGUAGE, "ATTR_DIMMED", 1);
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, kDefaultGauge);
    return 0;
}

int SelGuageCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const auto chosen = ui::FileSelectPopup(sys::ProgramDir(), "", "*.uir", "Load Data", false);
    // A cancelled file selection leaves the setting and the field as they were.
    if (!chosen) return 0;
    const std::string name = GaugeName(*chosen);
    SettingsSave save;
    // The field keeps naming what the file holds.
    if (!save.Write(kSystem, "NurseGUI", name)) {
        save.Report();
        return 0;
    }
    ui::SetCtrlVal(panel, GUISETUP_GUAGENAME, name);
    return 0;
}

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
    // The typed text is cut to kPasswordNameMax before it is checked or stored.
    const std::string password = CutText(ui::GetCtrlText(panel, NEWPASSW_PASSWORD), kPasswordNameMax);
    // An empty password would lock every technician out.
    if (password.empty()) {
        ui::MessagePopup("Password Request", "The password cannot be empty.\nPlease Enter the Password.");
        return 0;
    }
    // The technician's level is granted by access entry 1: the new password
    // replaces it there, so the old one stops opening the panel.
    if (!SetAccessPassword(1, password)) {
        ui::MessagePopup("File Error", " " + std::string(kAccessFileName) +
                                           " cannot be written...\n The technician password is unchanged.");
        return 0;
    }
    std::string line;
    // Failure here is only logged: access entry 1 already holds the new password.
    if (!SetTechnicianPassword(password, line))
        System_Loggerf("File name [ %s ] cannot be written...", sys::ProgramFile(kPasswordFileName).c_str());
    // In force for this run even when the file keeps the old one.
    Password_name.set(CutText(line, kPasswordNameMax));
    // Reached only after the access entry is written; the empty-password and write-failure paths
    // keep the dialog open for another try.
    ClosePasswordDialog();
    return 0;
}

int CancelPassword(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ClosePasswordDialog();
    return 0;
}

int SetupExitCallback(int panel, std::string_view, int event, int, int) {
    // The button's own panel is discarded, and Sys_panel is passed along as the handle that
    // records it.
    if (event == ui::EVENT_COMMIT) DiscardPopupOf(Sys_panel, panel);
    return 0;
}

// Each callback is installed under its own function name.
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
