#include "monitor/temperatures.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"
#include "platform/ui/ui.hpp"

std::atomic<std::int8_t> ControllerTemp{0};

namespace {

const ResetRegistration kReset([] { ControllerTemp.store(0); });

constexpr int kGreen = 0x00FF00;
constexpr int kYellow = 0xFFFF00;
constexpr int kRed = 0xFF0000;
constexpr int kDarkRed = 0x800000;

// Hotter than any sensor can really be: the set is garbled.
constexpr int kMaxPlausibleTemp = 100;
// An A/D word above this (hundredths) is a garbled packet.
constexpr int kMaxPlausibleAD = 4000;
// Length of the meters' texts.
constexpr std::size_t kMeterTextMax = 4;

// Colour bands; a value on a band boundary keeps the colour it had.
std::optional<int> ControllerColour(int celsius) {
    if (celsius < 60) return kGreen;
    if (celsius >= 61 && celsius <= 64) return kYellow;
    if (celsius > 65) return kRed;
    return std::nullopt;
}

std::optional<int> BatteryColour(int celsius) {
    if (celsius < 45) return kGreen;
    if (celsius >= 46 && celsius <= 49) return kYellow;
    if (celsius >= 51 && celsius <= 64) return kRed;
    if (celsius > 65) return kDarkRed;
    return std::nullopt;
}

// C x 1.8 + 32 cut toward zero, in whole numbers so that no rounding of 1.8
// moves a result across an integer (-5 C is exactly 23 F).
int Fahrenheit(int celsius) { return (celsius * 18 + 320) / 10; }

void ShowThermometer(int panel, const char* control, int celsius, std::optional<int> colour, bool fahrenheit) {
    if (colour) ui::SetCtrlAttribute(panel, control, "ATTR_FILL_COLOR", *colour);
    ui::SetCtrlVal(panel, control, fahrenheit ? Fahrenheit(celsius) : celsius);
}

std::string MeterText(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%4.1f", value);
    return CutText(text, kMeterTextMax);
}

void GaugeRange(const char* control, double value) {
    double low = 5.0, high = 16.0;
    if (value <= 1.0) {
        low = 0.0;
        high = 1.0;
    } else if (value <= 5.0) {
        low = 1.0;
        high = 5.0;
    }
    const int panel = TechPanel.load();
    ui::SetCtrlAttribute(panel, control, "ATTR_MIN_VALUE", low);
    ui::SetCtrlAttribute(panel, control, "ATTR_MAX_VALUE", high);
}

}  // namespace

int Update_Temperature() {
    bool stored = false;
    return Update_Temperature(stored);
}

int Update_Temperature(bool& stored) {
    stored = false;
    std::array<std::int8_t, 6> temps{};
    const int result = Read_Temperature(temps);
    if (result != COM_OK) {
        System_Loggerf("Failed reading temperarture. Error Code = %d\n\r", result);
        return result;
    }
    if (std::any_of(temps.begin(), temps.end(), [](std::int8_t t) { return t > kMaxPlausibleTemp; })) return COM_OK;

    log_structure.update([&](MeasurementRecord& r) { r.temps = temps; });
    stored = true;
    const std::int8_t controller = std::max(temps[0], temps[1]);
    ControllerTemp.store(controller);

    if (ActiveScreen.load() == 0) return COM_OK;
    const int panel = TechPanel.load();
    const bool fahrenheit = giTemp_select_cel.load() != 0;
    // Colours always follow the Celsius value, whatever unit is shown.
    ShowThermometer(panel, PANEL_NUMERICTHERM_1, controller, ControllerColour(controller), fahrenheit);
    const char* batteries[] = {PANEL_NUMERICTHERM_2, PANEL_NUMERICTHERM_3, PANEL_NUMERICTHERM_4};
    for (std::size_t i = 0; i < 3; ++i)
        ShowThermometer(panel, batteries[i], temps[3 + i], BatteryColour(temps[3 + i]), fahrenheit);
    return COM_OK;
}

void Update_PowerMeters() {
    std::array<std::int16_t, 13> words{};
    const int result = Get_AD_Reading(words);
    if (result != COM_OK) {
        System_Loggerf("Failed reading A to D. Error Code = %i", result);
        return;
    }
    // Rail volts, rail amps, battery volts and battery amps; load amps may run higher.
    if (std::any_of(words.begin(), words.begin() + 4, [](std::int16_t w) { return w > kMaxPlausibleAD; })) {
        System_Logger("Bad Power Meter Packet");
        return;
    }
    RecordPowerReadings(words);

    const int panel = TechPanel.load();
    ui::SetCtrlVal(panel, PANEL_TEXTMSG_2, std::string());
    // On battery the battery supplies the load; on AC the load current is what counts.
    const double volts = std::max(0.0, words[2] / 100.0);
    const double amps = std::max(0.0, (AC_Status.load() == 1 ? words[3] : words[4]) / 100.0);
    switch (MeterMode.load()) {
        case 0: {
            const double watts = volts * amps;
            ui::SetCtrlVal(panel, PANEL_NUMERICGAUGE_3, watts);
            ui::SetCtrlVal(panel, PANEL_POWMET_MSG, MeterText(watts));
            break;
        }
        case 1:
            ui::SetCtrlVal(panel, PANEL_NUMERICGAUGE, volts);
            ui::SetCtrlVal(panel, PANEL_VOLTMETER_MSG, MeterText(volts));
            ui::SetCtrlVal(panel, PANEL_NUMERICGAUGE_2, amps);
            ui::SetCtrlVal(panel, PANEL_AMPMETER_MSG, MeterText(amps));
            break;
        default:
            break;
    }
}

void Round_Value(std::int16_t& value) {
    const int remainder = value % 10;
    value = static_cast<std::int16_t>(value - remainder + (remainder >= 5 ? 10 : 0));
}

void Gauge_1_Setup(double value) { GaugeRange(PANEL_NUMERICGAUGE, value); }

void Gauge_2_Setup(double value) { GaugeRange(PANEL_NUMERICGAUGE_2, value); }
