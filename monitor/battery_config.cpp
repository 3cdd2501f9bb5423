#include "monitor/battery_config.hpp"

#include <string>

#include "link/packet.hpp"
#include "monitor/battery_catalogue.hpp"
#include "monitor/variables.hpp"
#include "platform/system/clock.hpp"

void GetContollerConfig(int type) {
    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 1; });
    sys::Delay(0.1);
    std::uint8_t none[1] = {};
    if (Exchange(0xB5, {}, none, 0, 500, 500) != COM_OK) return;
    CycleText.set("AmpHours");
    Duration.set(std::to_string(BatteryEntry(DefaultAmpHours, type)));
    BattText.set(std::string(BatteryEntry(BatteryName, type)));
}
