#pragma once
// The technician panel's thermometers in the temperature unit in force: their
// colour ramps, ranges and unit label.

#include <span>
#include <string>

// A thermometer's colour ramp: colours between two steps are interpolated,
// below the first step it has the first step's colour, above the last none.
struct RampStep {
    double value;
    int colour;  // 0xRRGGBB
};
inline constexpr int kRampTransparent = 0x1000000;
enum class Thermometer { Controller, Battery };
std::span<const RampStep> ThermometerRamp(Thermometer thermometer, bool fahrenheit);
int RampColour(std::span<const RampStep> ramp, double value);
// The ramp as the thermometer's "ATTR_COLOR_RAMP" text: "value:RRGGBB" steps
// joined by ';', then ";above:1000000".
std::string RampText(std::span<const RampStep> ramp);

// The technician panel's four thermometers in Fahrenheit (1) or Celsius (0):
// ramps, ranges and unit label; the temperatures shown are converted when
// they are in the other unit.
void CelToFahrenDisplay(int fahrenheit);

