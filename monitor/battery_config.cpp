/*
 * Brings the cycle text, duration and battery name in line with the controller's battery type,
 * taking the defaults and the name from the battery catalogue.
 */
#include "monitor/battery_config.hpp"

#include <string>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "state/battery_catalogue.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"

void GetContollerConfig(int type) {
    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 1; });
    sys::Delay(0.1);
    // On a failed request the SOH source has already been switched, but the cycle, duration and
    // name stay as they were.
    if (RequestSetupRecord() != COM_OK) return;
    CycleText.set("AmpHours");
    Duration.set(std::to_string(BatteryEntry(DefaultAmpHours, type)));
    SetBattTextOf(type);
}

void SetBattTextOf(int type) { BattText.set(CutText(std::string(BatteryEntry(BatteryName, type)), kBattTextMax)); }
