#pragma once
// The production test's steps: the bench steps (temperatures, clock, EEPROM,
// DAC, buzzer, fan, LEDs) and the measurements on AC, on battery and with the
// load off. Each step returns 0 passed or 1 failed and writes its lines to the
// Diagnostics text box and the report; show non-zero puts the step's detail
// lines into the box too.

// One A/D limit in hundredths: a value passes when low <= value <= high.
struct Limit {
    int low;
    int high;
};
// The five checks' limits, in the order rail volts, rail amps, battery volts,
// battery amps, load amps.
inline constexpr Limit kOnAcType1[5] = {{1100, 1500}, {0, 900}, {1100, 1500}, {0, 900}, {300, 900}};
inline constexpr Limit kOnAcType3[5] = {{1100, 1500}, {500, 1050}, {1100, 1500}, {1250, 1400}, {300, 900}};
inline constexpr Limit kOnBattery[5] = {{1100, 1380}, {0, 900}, {1100, 1380}, {0, 900}, {300, 900}};
inline constexpr Limit kLoadOff[5] = {{0, 300}, {0, 900}, {1100, 1380}, {0, 200}, {0, 200}};
// Battery temperatures that pass, degrees Celsius.
inline constexpr int kMinBatteryTemp = 10;
inline constexpr int kMaxBatteryTemp = 40;

int DoTest();
int ACTest(int batteryType);
int DoLoadTest();
int Temp_Test(int show);
int Time_Test(int show);
int AD_AC_Testing(int show, int batteryType);
int AD_DC_Testing(int show);
int No_Load_Testing(int show);
int LED_Test();
int buzzer_test();
int fan_test();
