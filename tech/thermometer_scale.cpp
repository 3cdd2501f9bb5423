/*
 * Sets the technician panel's thermometers to one temperature unit. Each thermometer kind has a
 * Celsius and a Fahrenheit colour ramp; ThermometerRamp picks one, RampText turns it into
 * attribute text, and RampColour gives the colour for a single value. CelToFahrenDisplay reads
 * which unit the label shows and converts the four shown values only when giTemp_select_cel asks
 * for the other unit. It then writes every ramp and range and, last, the label, so the label
 * records the unit of the values for the next call.
 */
#include "tech/thermometer_scale.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "monitor/panels.hpp"
#include "platform/ui/ui.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"

namespace {

constexpr int kDarkGreen = 0x009933;
constexpr int kLightGreen = 0x80FF80;
constexpr int kYellow = 0xFFFF00;
constexpr int kRed = 0xFF0000;
constexpr int kBlack = 0x000000;

// Steps must rise in value: RampColour's search stops at the first step not below the value.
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
constexpr Scale kCelsiusScale = {0, 70, " TEMPERATURE °C"};
constexpr Scale kFahrenheitScale = {30, 160, " TEMPERATURE °F"};

struct ShownThermometer {
    const char* control;
    Thermometer kind;
};
// The last three thermometers share the battery ramps.
constexpr ShownThermometer kThermometers[] = {{PANEL_NUMERICTHERM_1, Thermometer::Controller},
                                              {PANEL_NUMERICTHERM_2, Thermometer::Battery},
                                              {PANEL_NUMERICTHERM_3, Thermometer::Battery},
                                              {PANEL_NUMERICTHERM_4, Thermometer::Battery}};

// Reordered so that whole degrees convert exactly: 25 C is 77 F and back.
double CelsiusToFahrenheit(double celsius) { return celsius * 18.0 / 10.0 + 32.0; }
// Example: 77 F gives 45 × 10 / 18 = 25 C.
double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32.0) * 10.0 / 18.0; }

std::optional<double> ShownValue(int panel, const char* control) {
    ui::CtrlValue value;
    // Any nonzero status counts as no value, and that thermometer is left untouched.
    if (ui::GetCtrlVal(panel, control, value) != 0) return std::nullopt;
    if (const int* i = std::get_if<int>(&value)) return *i;
    if (const double* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// The unit the thermometers show now, from their label; a panel just loaded
// shows Celsius.
bool ShowsFahrenheit(int panel) {
    return ui::GetCtrlText(panel, PANEL_TEXTMSG_53, kCelsiusScale.label) == kFahrenheitScale.label;
}

}  // namespace

std::span<const RampStep> ThermometerRamp(Thermometer thermometer, bool fahrenheit) {
    if (thermometer == Thermometer::Controller) {
        if (fahrenheit) return kControllerFahrenheit;
        return kControllerCelsius;
    }
    if (fahrenheit) return kBatteryFahrenheit;
    return kBatteryCelsius;
}

int RampColour(std::span<const RampStep> ramp, double value) {
    if (ramp.empty() || value > ramp.back().value) return kRampTransparent;
    if (value <= ramp.front().value) return ramp.front().colour;
    // Here front < value ≤ back, so the search stops at or before the last step, and a.value <
    // value, which keeps the divisor nonzero.
    std::size_t upper = 1;
    while (ramp[upper].value < value) ++upper;
    const RampStep& a = ramp[upper - 1];
    const RampStep& b = ramp[upper];
    // Example: battery Celsius at 42 lies between 40 (80FF80) and 45 (FFFF00), so t = 0.4. Red 128
    // + 127 × 0.4 rounds to 179, green stays 255, and blue 128 − 51.2 rounds to 77, giving B3FF4D.
    const double t = (value - a.value) / (b.value - a.value);
    int colour = 0;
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
        // %06X keeps leading zeros, so dark green is written "009933"; %g writes 58 as "58".
        std::snprintf(step, sizeof step, "%g:%06X;", s.value, static_cast<unsigned>(s.colour));
        text += step;
    }
    // Each step already ends in ';', so the text ends "...;70:000000;above:1000000".
    std::snprintf(step, sizeof step, "above:%X", static_cast<unsigned>(kRampTransparent));
    return text + step;
}

void CelToFahrenDisplay(int fahrenheit) {
    const int panel = TechPanel.load();
    const bool toFahrenheit = giTemp_select_cel.load() != 0;
    // Converting values already in the wanted unit would show 77 C as 170.
    if (ShowsFahrenheit(panel) != toFahrenheit) {
        for (const ShownThermometer& t : kThermometers) {
            const auto shown = ShownValue(panel, t.control);
            if (!shown) continue;
            const double converted = toFahrenheit ? CelsiusToFahrenheit(*shown) : FahrenheitToCelsius(*shown);
            // Truncation can lose a degree: 78 F becomes 25.55, then 25 C, which converts back to
            // 77.
            ui::SetCtrlVal(panel, t.control, static_cast<int>(std::trunc(converted)));
        }
    }
    // Ranges and ramps follow the argument, while the conversion above follows giTemp_select_cel.
    // The two are read separately, and nothing here checks that they agree.
    const bool f = fahrenheit != 0;
    const Scale& scale = f ? kFahrenheitScale : kCelsiusScale;
    for (const ShownThermometer& t : kThermometers) {
        ui::SetCtrlAttribute(panel, t.control, "ATTR_COLOR_RAMP", RampText(ThermometerRamp(t.kind, f)));
        ui::SetCtrlAttribute(panel, t.control, "ATTR_MIN_VALUE", scale.low);
        ui::SetCtrlAttribute(panel, t.control, "ATTR_MAX_VALUE", scale.high);
    }
    // The label is written after the values, so ShowsFahrenheit on the next call reports the unit
    // just applied.
    ui::SetCtrlVal(panel, PANEL_TEXTMSG_53, scale.label);
}

