#include "monitor/access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/configuration.hpp"
#include "state/battery_catalogue.hpp"
#include "state/debug_log.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "monitor/passwords.hpp"
#include "monitor/settings.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> Pasword_level{0};
Guarded<std::string> Password_name;
std::atomic<int> Psword_loop{0};
std::atomic<int> paswHandle{0};
std::atomic<int> menuHandle{0};
std::atomic<int> PopupPanel{0};
std::atomic<int> diag_test{0};

namespace {

constexpr const char* kPasswordMask = "*";

// Says which file failed and how, on screen and in the service trace; never
// anything of its content.
void ReportFileError(const std::string& path, std::string_view what) {
    const std::string text = "File name [ " + path + " ] " + std::string(what);
    ui::MessagePopup("File Error", text);
    System_Logger(text);
}

// A new password file holds the default technician password, as a salted hash.
bool CreatePasswordFile(const std::string& path) {
    const std::string line = DefaultTechnicianHash();
    if (line.empty()) return false;
    const std::string content = line + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) unlink(path.c_str());
    return written;
}

}  // namespace

int CheckPasWord(int showLearnMore) {
    Psword_loop.store(1);
    const int prompt = ui::LoadPanel(0, kDialogFile, PASSW);
    if (prompt <= 0) {
        Psword_loop.store(0);
        Pasword_level.store(0);
        return 0;
    }
    paswHandle.store(prompt);
    ui::SetCtrlAttribute(prompt, PASSW_PASSWORD, "ATTR_PASSWORD_MASK", kPasswordMask);
    if (showLearnMore != 0) ui::SetCtrlAttribute(prompt, PASSW_LEARNMORE, "ATTR_VISIBLE", 1);
    ui::InstallPopup(prompt);
    // The poll thread goes on while the prompt waits; this thread keeps its
    // windows alive without spinning a core.
    while (Psword_loop.load() != 0) {
        ui::ProcessSystemEvents();
        if (Psword_loop.load() != 0) sys::Delay(0.02);
    }
    return Pasword_level.load();
}

int PasswordCallback(int, std::string_view, int event, int eventData1, int) {
    // Only the Enter key in the field answers the prompt.
    const bool enter = (event == ui::EVENT_COMMIT || event == ui::EVENT_KEYPRESS) && eventData1 == ui::VAL_ENTER_VKEY;
    if (!enter) return 0;
    Pasword_level.store(0);
    const int prompt = paswHandle.load();
    const std::string typed = CutText(ui::GetCtrlText(prompt, PASSW_PASSWORD), kPasswordNameMax);
    if (!Password_name.get().empty()) Pasword_level.store(MatchAccessLevel(typed));
    Psword_loop.store(0);
    // Remove the prompt itself: a popup raised meanwhile by the poll thread
    // (battery low, shutdown) may be on top of it.
    ui::DiscardPopup(prompt);
    paswHandle.store(0);
    return 0;
}

void ReadPassword() {
    // Without "Access.ini" the built-in defaults still answer the prompt, so
    // only the failure itself is worth saying. An owner's file that cannot be
    // read refuses every password: say that too.
    const std::string accessPath = sys::ProgramFile(kAccessFileName);
    if (!EnsureAccessFile())
        ReportFileError(accessPath, "cannot be created...");
    else if (access(accessPath.c_str(), R_OK) != 0)
        ReportFileError(accessPath, "cannot be openend...");

    const std::string path = sys::ProgramFile(kPasswordFileName);
    if (access(path.c_str(), F_OK) != 0 && !CreatePasswordFile(path)) {
        Password_name.set("");
        ReportFileError(path, "cannot be created...");
        return;
    }
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        ReportFileError(path, "cannot be openend...");
        return;
    }
    // Only the start of the first line matters; never read more than that.
    std::string first;
    for (char c; first.size() < kPasswordNameMax && in.get(c) && c != '\n';) first.push_back(c);
    Password_name.set(first);
}

int TechCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int level = CheckPasWord(0);
    if (level == 0) return 0;

    const int panel = ui::LoadPanel(0, kTechFile, PANEL);
    if (panel <= 0) return -1;
    const int menu = ui::GetPanelMenuBar(panel);
    menuHandle.store(menu);

    if (level == 2 || level == 3) {
        ui::NewMenuItem(menu, SYSTEM_SETUP, "", "");
        ui::NewMenuItem(menu, SYSTEM_SETUP, "Upgrade Firmware", "UpgradeFirm");
        ui::NewMenuItem(menu, SYSTEM_SETUP, "Sleep Mode", "SleepMode");
    }
    if (level == 3) {
        ui::NewMenuItem(menu, SYSTEM_SETUP, "", "");
        ui::NewMenuItem(menu, SYSTEM_SETUP, "Roreru Firm Setup", "FirmSetup");
        ui::NewMenuItem(menu, SYSTEM_SETUP, "Diagnostic Test", "DiagTest");
    }
    if (ShowPowSavMenu.load() == 1) {
        ui::NewMenuItem(menu, SYSTEM_SETUP, "", "");
        ui::NewMenuItem(menu, SYSTEM_SETUP, "Power Save Mode", "PowerSaveMode");
    }

    TechPanel.store(panel);
    if (FirmwareKind.load() == FIRMWARE_NO_LINK) {
        ui::SetCtrlVal(panel, PANEL_TEXTMSG_4, "No USB Present");
    } else {
        // The temperature scale of the thermometers arrives with the GUI setup dialog.
        ui::WaitCursor busy;
        Update_Device_Version();
        MeterMode.store(1);
        ActiveScreen.store(1);
    }
    ui::SetCtrlVal(panel, PANEL_GUIVERSION, VersionString);

    const bool buzzerOff = (log_structure.get().status2 & 0x0040) != 0;
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_BUZZER_DISABLE, "ATTR_CHECKED", buzzerOff ? 1 : 0);
    ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_BUZZER_ENABLE, "ATTR_CHECKED", buzzerOff ? 0 : 1);
    if (giEmailActive.load() == 0) {
        ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_EMAILINFO, "ATTR_DIMMED", 1);
        ui::SetMenuItemAttribute(menu, SYSTEM_SETUP_TESTEMAIL, "ATTR_DIMMED", 1);
    }
    if (logger.load() != 0) ui::SetCtrlVal(panel, PANEL_TOGGLEBUTTON_52, 1);

    ui::SetCtrlVal(panel, PANEL_BWEAR, std::string(BatteryEntry(BatteryModel, log_structure.get().batteryType)));
    ui::SetCtrlAttribute(panel, PANEL_TEXTMSG_55, "ATTR_VISIBLE", 1);
    ui::SetCtrlAttribute(panel, PANEL_BWEAR, "ATTR_VISIBLE", 1);
    ui::InstallPopup(panel);
    return 0;
}

namespace {

void CloseTechPanel() {
    // Stop the poll thread's writes before the panel goes away.
    ActiveScreen.store(0);
    ui::DiscardPopup(TechPanel.exchange(0));
    Halt_Flag.store(0);
}

}  // namespace

void ExitCallback(int, std::string_view, int) {
    CloseTechPanel();
    LED_Display.store(0);
}

int DiagExitCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) CloseTechPanel();
    return 0;
}

void UpgradeFirm(int, std::string_view, int) {
    const int yes = ui::ConfirmPopup(
        " WARNING",
        "This task should ONLY \nbe performed by a  \nqualified technician.\n\nAn unsuccessfull firmware upgrade\n"
        "could render equipment unusable\nand require a factory reset to recover..\n");
    if (yes == 0) return;
    // Without its panel there is nothing to hand the link to: leave polling alone.
    const int panel = ui::OpenPopup(kTechFile, "LODR");
    if (panel == 0) return;
    PopupPanel.store(panel);
    ActiveScreen.store(3);
    Halt_Flag.store(1);
    sys::Delay(0.5);
}

void DiagTest(int, std::string_view, int) {
    const int panel = ui::OpenPopup(kDialogFile, "DIAG_PANEL");
    if (panel == 0) return;
    diag_test.store(panel);
    Halt_Flag.store(1);
}

void SleepMode(int, std::string_view, int) {
    const std::string text = std::string("This will shutdown the Roreru 947 controller. \n\n") +
                             " Please unplug the unit from an AC Power source.\n\n" +
                             " Once the shutdown is confirmed by the user, the controller\n" +
                             " will immediately go to Sleep..\n\n";
    if (ui::ConfirmPopup(" Sleep Mode", text) != 0) Set_sleep_cmd();
}

void FirmSetup(int, std::string_view, int) { gmenu_Unitinfo.store(ui::OpenPopup(kDialogFile, "FIRMINFO")); }

void PowerSaveMode(int, std::string_view, int) { gmenu_PSave.store(ui::OpenPopup(kDialogFile, "PSAVE")); }
