/*
 * Runs the production test's single steps and writes their lines to the Diagnostics box and the
 * report. Bench steps sit in DoTest's table and each goes through Labelled, which shows the label,
 * runs the step, records its result under its name with NoteStep and writes label and word to the
 * report. The three measurements each read the thirteen A/D words once and judge the first five
 * against one limit table. DoLoadTest orders the battery and load-off measurements between
 * controller switch commands, with a pause after each switch.
 */
#include "service/factory_test_steps.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "service/factory_test_output.hpp"
#include "monitor/temperatures.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"

namespace {

// The switches and tests may keep the controller busy for a long while.
constexpr unsigned kDiagWriteMs = 1000;
// Read timeout of the LED command, far longer than the six-second pause that follows it.
constexpr unsigned kDiagReadMs = 50000;
constexpr unsigned kClockSetMs = 3000;
constexpr unsigned kClockReadWriteMs = 1000;
constexpr unsigned kClockReadReadMs = 2000;

constexpr double kClockRunPause = 10;
constexpr double kBuzzerPause = 1;
constexpr double kFanPause = 3;
constexpr double kLedPause = 6;
constexpr double kOnBatteryPause = 5;
constexpr double kLoadOffPause = 5;
constexpr double kNormalPause = 2;

constexpr const char* kOnAcLabel = "On AC test       ---  ";
constexpr const char* kOnDcLabel = "On DC test       ---  ";
constexpr const char* kLoadOffLabel = "Load Off test       ---  ";

// One measurement's five lines and limits; the current lines on AC print the limits in force.
struct Measurement {
    // Five printf formats, one per checked word, in the same order as limits.
    const char* const* formats;
    const Limit* limits;
};
constexpr const char* kFailureWords[5] = {"Bad Voltage", "Bad Current", "Bad Voltage", "Bad Current", "Bad Current"};

constexpr const char* kOnAcFormats[5] = {
    "\n\nRail Voltage %5.2f Volts  \t\t(11.0 - 15.0 Volts)", "\nRail Current %5.2f Amps  \t\t(%5.2f - %5.2f Amps)",
    "\nBatt Voltage %5.2f Volts  \t\t(11.0 - 15.0 Volts)", "\nBatt Current %5.2f Amps  \t\t(%5.2f - %5.2f Amps)",
    "\nLoad Current %5.2f Amps  \t\t(3.0 - 9.0 Amps)"};
constexpr const char* kOnDcFormats[5] = {
    "\n\nRail Voltage %5.2f Volts \t\t(11.0 - 13.8 Volts)", "\nRail Current %5.2f Amps \t\t (0.0 - 9.0 Amps)",
    "\nBatt Voltage %5.2f Volts \t\t (11.0 - 13.8 Volts)", "\nBatt Current %5.2f Amps \t\t (0.0 - 9.0 Amps)",
    "\nLoad Current %5.2f Amps \t\t (3.0 - 9.0 Amps)"};
constexpr const char* kLoadOffFormats[5] = {
    "\n\nRail Voltage %5.2f Volts \t\t (0.0 - 3.0 Volts)", "\nRail Current %5.2f Amps  \t\t(0.0 - 9.0 Amps)",
    "\nBatt Voltage %5.2f Volts  \t\t(11.0 - 13.8 Volts)", "\nBatt Current %5.2f Amps  \t\t(0.0 - 2.0 Amps)",
    "\nLoad Current %5.2f Amps  \t\t(0.0 - 2.0 Amps)"};
constexpr Measurement kOnAc1{kOnAcFormats, kOnAcType1};
constexpr Measurement kOnAc3{kOnAcFormats, kOnAcType3};
constexpr Measurement kOnDc{kOnDcFormats, kOnBattery};
constexpr Measurement kNoLoad{kLoadOffFormats, kLoadOff};

// Keeps the low eight bits only: 300 would become 44, so only values below 256 arrive unchanged.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Returns 1 when any of the five words lies outside its limit, else 0. Values and limits are
// hundredths printed divided by 100: word 1234 prints 12.34, and formats without limit fields
// ignore the extra arguments. On AC type 3, battery amps 1200 is below 1250, so "Bad Current"
// follows that line and the result is 1.
int Measure(int show, const Measurement& m) {
    // All thirteen words are fetched, but only the first five are judged here.
    std::array<std::int16_t, 13> words{};
    if (Get_AD_Reading(words) != COM_OK) {
        // Words never read must not be judged.
        const char* failed = "\n\nFailed reading A/D values";
        ReportOut(failed);
        ReportOut("\n");
        if (show) {
            RedText();
            DiagBoxOut(failed);
        }
        return 1;
    }
    int result = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const Limit limit = m.limits[i];
        const std::string line = StringPrintf(m.formats[i], words[i] / 100.0, limit.low / 100.0, limit.high / 100.0);
        ReportOut(line);
        if (show) DiagBoxOut(line);
        // Both ends count as passing: rail volts 1500 passes on AC, 1501 fails.
        if (words[i] >= limit.low && words[i] <= limit.high) continue;
        result = 1;
        ReportOut(kFailureWords[i]);
        if (show) {
            RedText();
            DiagBoxOut(kFailureWords[i]);
        }
    }
    ReportOut("\n");
    return result;
}

// A labelled step: the label in the box, the step, its word in the box, and
// label and word together in the report.
template <typename Step>
int Labelled(const char* name, const char* boxLabel, const char* reportLabel, const char* ending, Step step) {
    if (boxLabel) DiagBoxOut(boxLabel);
    const int result = step();
    NoteStep(name, result);
    const std::string word = std::string(ResultWord(result)) + ending;
    DiagBoxOut(word);
    ReportOut(std::string(reportLabel ? reportLabel : "") + word);
    return result;
}

}  // namespace

// Runs every bench step in table order whatever the earlier ones gave and always returns 0.
// Failures reach the run only through NoteStep. The LED entry has no labels, so only its word is
// written.
int DoTest() {
    struct Bench {
        const char* name;
        const char* box;
        const char* report;
        int (*step)();
        const char* ending;
    };
    static const Bench kBench[] = {
        {"Temperature test", "Temperature test ---  \n", "Temperature test ---  \n", [] { return Temp_Test(1); },
         "\n"},
        {"RTC test", "RTC test      ---  ", "\nRTC test         ---  ", [] { return Time_Test(0); }, "\n"},
        {"EEPROM test", "EEPROM test   ---  ", "EEPROM test      ---  ", [] { return Diag_Test(0, 5); }, "\n"},
        {"DAC test", "DAC test      ---  ", "DAC test          ---  ", [] { return Diag_Test(0, 6); }, "\n"},
        {"Buzzer test", "Buzzer test   ---  ", "Buzzer test       ---  ", buzzer_test, "\n\n"},
        {"Fan test", "Fan test      ---  ", "Fan test          ---  ", fan_test, "\n"},
        {"LED test", nullptr, nullptr, LED_Test, "\n"},
    };
    for (const Bench& b : kBench) Labelled(b.name, b.box, b.report, b.ending, b.step);
    return 0;
}

// Type 3 selects the 35x2 Amp name and the kOnAcType3 limits; any other value uses type 1.
int ACTest(int batteryType) {
    const char* name = batteryType == 3 ? "On AC test (35x2 Amp)" : "On AC test (35 Amp)";
    return Labelled(name, kOnAcLabel, kOnAcLabel, "\n", [batteryType] { return AD_AC_Testing(1, batteryType); });
}

// Returns 0 whatever the two measurements gave. Their results count only through NoteStep, and the
// last switch command 0 runs in either case.
int DoLoadTest() {
    Switch_Cmd(1);
    TestPause(kOnBatteryPause);
    Labelled("On DC test", kOnDcLabel, kOnDcLabel, "\n", [] { return AD_DC_Testing(1); });
    Switch_Cmd(2);
    TestPause(kLoadOffPause);
    Labelled("Load Off test", kLoadOffLabel, kLoadOffLabel, "\n", [] { return No_Load_Testing(1); });
    Switch_Cmd(0);
    TestPause(kNormalPause);
    return 0;
}

// Sensors 1 to 3 pass within 10 to 40 degrees inclusive. A sensor above 1 reading exactly 0 is
// reported as not present; sensor 1 at 0 is out of range.
int Temp_Test(int show) {
    bool stored = false;
    // A dropped set leaves the last readings in place: they say nothing of this unit now.
    if (Update_Temperature(stored) != COM_OK || !stored) {
        if (show) {
            RedText();
            DiagBoxOut("Failed reading temp sensors\n\r");
        }
        return 1;
    }
    const auto temps = log_structure.get().temps;
    int result = 0;
    for (int sensor = 1; sensor <= 3; ++sensor) {
        // Sensor 1 is at index 3, sensor 3 at index 5.
        const int t = temps[static_cast<std::size_t>(2 + sensor)];
        const std::string line = StringPrintf("Sensor reading  #%d %d    ", sensor, t);
        const char* verdict = "Temperature OK\n";
        if (t < kMinBatteryTemp || t > kMaxBatteryTemp) {
            result = 1;
            verdict = sensor > 1 && t == 0 ? "Device not Present\n" : "Temperature out of range\n";
        }
        ReportOut(line + verdict);
        if (show) DiagBoxOut(line + verdict);
    }
    return result;
}

// Sends the PC's time with the year less 2000 (2024 as 24), waits ten seconds, then reads the
// controller clock back.
int Time_Test(int show) {
    const sys::CalendarTime pc = sys::CalendarNow();
    const int year = pc.year - 2000;
    if (show) {
        DiagBoxOut(StringPrintf("Time %d:%d:%d    ", pc.hour, pc.minute, pc.second));
        DiagBoxOut(StringPrintf("Date %d/%d/%d\n\r", pc.month, pc.day, year));
    }
    std::uint8_t none[1] = {};
    if (Exchange(0x92, {Byte(pc.second), Byte(pc.minute), Byte(pc.hour), Byte(pc.day), Byte(pc.month), Byte(year)},
                 none, 0, kClockSetMs, kClockSetMs) != COM_OK) {
        if (show) {
            RedText();
            DiagBoxOut("Set time   No Ack\n");
        }
        return 1;
    }
    if (show) DiagBoxOut("10 Second delay");
    TestPause(kClockRunPause);

    std::uint8_t reply[8] = {};
    // A failed read fails the step without any box line.
    if (Exchange(0x93, {}, reply, sizeof reply, kClockReadWriteMs, kClockReadReadMs) != COM_OK) return 1;
    // Byte 0 of the reply is skipped; the fields come back in the order they were sent.
    const int second = reply[1], minute = reply[2], hour = reply[3], day = reply[4], month = reply[5], yy = reply[6];
    if (show) DiagBoxOut(StringPrintf(" Time %d:%d:%d  Date %d/%d/%d\n\r", hour, minute, second, month, day, yy));
    // Minutes are not compared. Seconds must differ from the ones sent, which shows the clock ran
    // during the pause.
    if (hour != pc.hour || day != pc.day || month != pc.month || yy != year) {
        DiagBoxOut(StringPrintf("Failed %d %d %d %d  -  %d %d %d %d\n\r", hour, month, day, yy, pc.hour, pc.day,
                                pc.month, year));
        return 1;
    }
    // The clock must have run while we waited.
    return second == pc.second ? 1 : 0;
}

int AD_AC_Testing(int show, int batteryType) { return Measure(show, batteryType == 3 ? kOnAc3 : kOnAc1); }

int AD_DC_Testing(int show) { return Measure(show, kOnDc); }

int No_Load_Testing(int show) { return Measure(show, kNoLoad); }

// The command's outcome is not checked and the step always passes.
int LED_Test() {
    std::uint8_t none[1] = {};
    Exchange(0xB0, {0x03}, none, 0, kDiagWriteMs, kDiagReadMs);
    // The controller runs its LED sequence meanwhile.
    TestPause(kLedPause);
    return 0;
}

// Sound for one second between the two commands; the step always returns 0.
int buzzer_test() {
    Buzzer_Cmd(0);
    TestPause(kBuzzerPause);
    Buzzer_Cmd(1);
    return 0;
}

// Runs the fan for three seconds and always returns 0.
int fan_test() {
    Fan_Cmd(1);
    TestPause(kFanPause);
    Fan_Cmd(0);
    return 0;
}
