/*
 * Opens the maintenance screen as a popup and fills it from the controller's setup record and the
 * shared battery, model and buzzer values. A LinkHold is kept until the popup is installed and
 * ActiveScreen is set to 4. The state-of-health figure is shown afterwards, and only while
 * SOHCalActive is nonzero. Main_Exit_Callback clears MaintPanel while discarding the popup and
 * resets the technician panel's toggle. SendGotoSleepMessager refuses with a message while
 * AC_Status is 0. RegisterMaintenanceCallbacks also installs the battery setup callbacks by name.
 */
#include "tech/maintenance.hpp"

#include <optional>
#include <string>

#include "link/link_hold.hpp"
#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "monitor/battery_config.hpp"
#include "monitor/maintenance_record.hpp"
#include "tech/battery_setup.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "monitor/unit_values.hpp"
#include "platform/system/clock.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"
#include "state/variables.hpp"

namespace {

// Used as both time-outs of the sleep command's exchange.
constexpr unsigned kRecordTimeoutMs = 500;
// The local state-of-health estimate means little before its fifth run.
constexpr int kFirstShownSOHCycle = 5;

}  // namespace

int Maintenance_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int panel = ui::LoadPanel(0, kDialogFile, PANEL_4);
    if (panel <= 0) return -1;
    MaintPanel.store(panel);

    LinkHold hold;
    GetBatteryType();
    sys::Delay(0.1);
    SetupInfo record;
    const bool read = ReadSetupRecord(record) == COM_OK;
    // A record that cannot be read counts as weeks. The unit, usage, install date and CycleText
    // fields keep what the dialog file holds, while the cycle line below still says weeks.
    const bool weeks = !read || record.unit == 'W';
    if (read) {
        ui::SetCtrlVal(panel, PANEL_4_TEXTMSG_8, weeks ? "(Weeks)" : "(Amps)");
        ui::SetCtrlVal(panel, PANEL_4_EVENTNUM, CycleUsedPercent(record));
        CycleText.set(weeks ? "Weeks" : "AmpHours");
        ui::SetCtrlVal(panel, PANEL_4_Date, InstallDateText(record));
    }
    ui::SetCtrlVal(panel, PANEL_4_Model, ModelType.get());
    ui::SetCtrlVal(panel, PANEL_4_Cart, CartID.get());
    SetBattTextOf(log_structure.get().batteryType);
    ui::SetCtrlVal(panel, PANEL_4_Type, BattText.get());
    // With weeks and a Duration of "12", the cycle line reads "Weeks 12".
    ui::SetCtrlVal(panel, PANEL_4_Cycle, StringPrintf("%s %s", weeks ? "Weeks" : "Amps", Duration.get().c_str()));
    ui::SetCtrlVal(panel, PANEL_4_LED, Buzzer.load() != 0 ? 1 : 0);

    ui::InstallPopup(panel);
    // Set while the hold is still taken, so the screen is marked active before the link is freed.
    ActiveScreen.store(4);
    hold.release();

    if (SOHCalActive.load() != 0) {
        // Below the fifth run the figure is "---%". From then on %4.1f pads it, so 9.5 shows as "
        // 9.5%".
        const std::string soh = SOHCycleCount.load() < kFirstShownSOHCycle
                                    ? std::string("---%")
                                    : StringPrintf("%4.1f%%", static_cast<double>(SOHCalculation.load()));
        ui::SetCtrlVal(panel, PANEL_4_BWEAR, soh);
        ui::SetCtrlAttribute(panel, PANEL_4_MAINT_SOH_LABLE, "ATTR_VISIBLE", 1);
        ui::SetCtrlAttribute(panel, PANEL_4_BWEAR, "ATTR_VISIBLE", 1);
    }
    return 0;
}

int Main_Exit_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The poll thread stops writing the health figure before the panel goes.
    ui::DiscardPopup(MaintPanel.exchange(0));
    ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON_2, 0);
    return 0;
}

int SendGotoSleepMessager(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    if (AC_Status.load() == 0) {
        ui::MessagePopup("Goto Sleep", "Must be on Battery (DC)");
    } else {
        std::uint8_t none[1] = {};
        // Command 0xB0 carries the single byte 0x07; the one-byte buffer goes with a count of 0.
        Exchange(0xB0, {0x07}, none, 0, kRecordTimeoutMs, kRecordTimeoutMs);
    }
    ui::SetCtrlVal(panel, PANEL_4_LED, 0);
    return 0;
}

void RegisterMaintenanceCallbacks() {
    ui::InstallCallback("Maintenance_Callback", Maintenance_Callback);
    ui::InstallCallback("Main_Exit_Callback", Main_Exit_Callback);
    ui::InstallCallback("SendGotoSleepMessager", SendGotoSleepMessager);
    ui::InstallMenuCallback("Ser863SetupCallback", Ser863SetupCallback);
    ui::InstallCallback("SetBatCallback", SetBatCallback);
    ui::InstallCallback("Main_Callback", Main_Callback);
    ui::InstallCallback("SendInitBattery_Callback", SendInitBattery_Callback);
    ui::InstallCallback("RemoteExit_Callback", RemoteExit_Callback);
    ui::InstallCallback("TexEnterCallback", TexEnterCallback);
}
