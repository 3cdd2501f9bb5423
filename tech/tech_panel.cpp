/*
 * Opens the technician panel once CheckPasWord returns a nonzero level. System Setup items are
 * appended at run time for levels 2 and 3, and when ShowPowSavMenu is 1. It then sets the buzzer
 * check marks, dims the e-mail items while e-mail is inactive, and installs the popup. The panel
 * handle goes to TechPanel and the menu bar to menuHandle. With a link, the device version is
 * refreshed under a wait cursor and MeterMode and ActiveScreen are set to 1. Both exit paths go
 * through CloseTechPanel.
 */
#include "tech/tech_panel.hpp"

#include <string>

#include "link/configuration.hpp"
#include "link/status_bits.hpp"
#include "state/battery_catalogue.hpp"
#include "state/reset_registry.hpp"
#include "tech/access.hpp"
#include "monitor/gauge.hpp"
#include "tech/thermometer_scale.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> menuHandle{0};

namespace {

const ResetRegistration kReset([] {
    // A registry reset forgets the menu bar.
    menuHandle.store(0);
});

void CloseTechPanel() {
    // Stop the poll thread's writes before the panel goes away.
    ActiveScreen.store(0);
    ui::DiscardPopup(TechPanel.exchange(0));
}

}  // namespace

int TechCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int level = CheckPasWord(0);
    // A refused password leaves everything untouched and reports 0.
    if (level == 0) return 0;

    const int panel = ui::LoadPanel(0, kTechFile, PANEL);
    if (panel <= 0) return -1;
    const int menu = ui::GetPanelMenuBar(panel);
    menuHandle.store(menu);

    // Level 2 gets the firmware and sleep items, and level 3 gets these plus the two tool items.
    // Levels 1 and 4 get neither group.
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
    // Without a link only the notice is set; MeterMode and ActiveScreen keep their values.
    if (FirmwareKind.load() == FIRMWARE_NO_LINK) {
        ui::SetCtrlVal(panel, PANEL_TEXTMSG_4, "No USB Present");
    } else {
        CelToFahrenDisplay(giTemp_select_cel.load());
        ui::WaitCursor busy;
        Update_Device_Version();
        MeterMode.store(1);
        ActiveScreen.store(1);
    }
    ui::SetCtrlVal(panel, PANEL_GUIVERSION, VersionString);

    const bool buzzerOff = (log_structure.get().status2 & kStatus2BuzzerOff) != 0;
    // Exactly one of the two buzzer items is checked, taken from the buzzer-off bit of status2.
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

void ExitCallback(int, std::string_view, int) {
    CloseTechPanel();
    // The menu exit also clears LED_Display, which the panel's own button does not.
    LED_Display.store(0);
}

int DiagExitCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) CloseTechPanel();
    return 0;
}

void SleepMode(int, std::string_view, int) {
    const std::string text = std::string("This will shutdown the Roreru 947 controller. \n\n") +
                             " Please unplug the unit from an AC Power source.\n\n" +
                             " Once the shutdown is confirmed by the user, the controller\n" +
                             " will immediately go to Sleep..\n\n";
    // A stray Enter must not put the controller to sleep.
    if (ui::ConfirmPopup(" Sleep Mode", text, ui::ConfirmDefault::No) != 0) Set_sleep_cmd();
}

// The handle is kept so FirmExit_Callback can discard the popup. PowerSaveMode does the same with
// gmenu_PSave for Psave_Callback.
void FirmSetup(int, std::string_view, int) { gmenu_Unitinfo.store(ui::OpenPopup(kDialogFile, "FIRMINFO")); }

void PowerSaveMode(int, std::string_view, int) { gmenu_PSave.store(ui::OpenPopup(kDialogFile, "PSAVE")); }
