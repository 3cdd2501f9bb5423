#pragma once
// The GUI Setup dialog of the technician panel: temperature unit, the alert
// mails' master switch, the gauge skin and a new technician password, each
// written to its file as soon as it is used. Also the thermometers' scale of
// the technician panel for the unit in force.

#include <atomic>
#include <span>
#include <string>
#include <string_view>

extern std::atomic<int> Sys_panel;     // the GUI Setup dialog, 0 while closed
extern std::atomic<int> PassSetPanel;  // the new-password dialog, 0 while closed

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

// Menu item "GUI Setup": opens the dialog.
void SetInfoCAllback(int menuBar, std::string_view item, int panel);
int DegCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int EmailUseCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int GuageCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SelGuageCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SetPassCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SavePassword(int panel, std::string_view control, int event, int eventData1, int eventData2);
int CancelPassword(int panel, std::string_view control, int event, int eventData1, int eventData2);
// "__Exit  " of a setup dialog: closes the dialog it sits on.
int SetupExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

void RegisterGuiSetupCallbacks();
