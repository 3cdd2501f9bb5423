/*
 * Each function asks the controller for one value and, only when the read returns COM_OK, writes
 * it into its panel's controls; the read's status is returned either way. Panel handles are loaded
 * at call time.
 */
#include "monitor/unit_values.hpp"

#include <string>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "monitor/panels.hpp"
#include "platform/ui/ui.hpp"
#include "state/variables.hpp"

int ShowSOHFromController() {
    const int result = GetSOHFromController();
    if (result == COM_OK)
        ui::SetCtrlVal(MaintPanel.load(), PANEL_4_BWEAR, std::to_string(log_structure.get().controllerSOH) + " %");
    return result;
}

int ShowVoltsFactor() {
    const int result = GetVoltsFactor();
    if (result == COM_OK) {
        const int panel = gmenu_Unitinfo.load();
        ui::SetCtrlVal(panel, FIRMINFO_FATSET, iFactor.load());
        ui::SetCtrlVal(panel, FIRMINFO_FACTOR, iFactor.load());
    }
    return result;
}

// The minutes come back through the out-parameter, not a global, and both dialog fields get that
// same number.
int ShowPowerSave() {
    int minutes = 0;
    const int result = GetPowerSave(minutes);
    if (result == COM_OK) {
        const int panel = gmenu_PSave.load();
        ui::SetCtrlVal(panel, PSAVE_FATSET, minutes);
        ui::SetCtrlVal(panel, PSAVE_FACTOR, minutes);
    }
    return result;
}

