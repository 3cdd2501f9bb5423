// The battery wear tracker: the worked wear figure and its limit, the start
// band, AC returning mid-run, the sample spacing, the trace file, the SOH
// saved and shown, the runs that must leave the SOH alone, and a whole
// discharge run driven through the poll loop by the emulated controller.

#include "monitor/battery_wear.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/poll_thread.hpp"
#include "state/settings.hpp"
#include "monitor/status.hpp"
#include "monitor/unit_values.hpp"
#include "platform/profile/profile.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

using testing_support::LinkTest;
using testing_support::ReadFile;

constexpr int kType = 1;  // 35 Ah SLA: C 35.0, k 1.2

// Starts each test with a run band of 90 down to 50 %, SOH 100 at cycle count 1, tracing and debug
// on.
class BatteryWearTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        Settings();
    }
    // A fresh start for each case of a table: no tracker state, no files.
    void Fresh() {
        // The handle is saved before the reset and stored back after it, with application firmware
        // set, so exchanges still reach the fixture's emulator.
        const auto handle = FDI_Handle.load();
        ResetAllForTests();
        FDI_Handle.store(handle);
        FirmwareKind.store(FIRMWARE_APPLICATION);
        // Deletes the trace, settings and log files so each table case starts without them.
        for (const char* name : {"BattWear.csv", "Roreru-947.ini", "System_Log.txt"})
            std::filesystem::remove(dir.path() + "/" + name);
        Settings();
    }
    void Settings() {
        StartBattPercent.store(90);
        StopBattPercent.store(50);
        SOHCalActive.store(1);
        ShowSOHData.store(1);
        SOHCalculation.store(100.0f);
        SOHCycleCount.store(1);
        // AC_Status 1 lets a run continue; the AC test sets it to 0 to end a run early.
        AC_Status.store(1);
        DebugMode.store(1);
    }

    // One tracker call with this charge and current, then a minute and a second on.
    void Call(int percent, int ampsX100 = 1000, int type = kType) {
        log_structure.update([&](MeasurementRecord& r) {
            r.battAmpsX100 = ampsX100;
            r.time = "9:5:3";
        });
        BatteryLife(60, percent, type);
        // 61 s is more than the 60 s interval, so every call counts as a new sample.
        clock.advance(std::chrono::seconds(61));
    }
    // A run of `samples` samples from `start` down, at `ampsX100`, ended at `stop`.
    void Run(int samples, int start, int stop, int ampsX100 = 1000, int type = kType) {
        // Integer steps keep the samples above the stop before the final call: for 30 samples from
        // 90 to 50, i = 29 gives 90 − 29 × 39 / 30 = 90 − 37 = 53.
        for (int i = 0; i < samples; ++i) Call(start - i * (start - stop - 1) / samples, ampsX100, type);
        Call(stop, ampsX100, type);
    }
    std::string Setting(const char* key) const {
        // Reads a SYSTEM key from the settings file; "(none)" means it was never written.
        return profile::GetPrivateProfileString("SYSTEM", key, "(none)", dir.path() + "/Roreru-947.ini");
    }
    std::string Trace() const { return ReadFile(dir.path() + "/BattWear.csv"); }
    bool Traced() const { return std::filesystem::exists(dir.path() + "/BattWear.csv"); }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(BatteryWearTest, TheWorkedRunAndItsLongTwin) {
    struct Case {
        int samples;
        const char* wearLine;
        double figure;
        double soh;
        const char* sohText;
    };
    // Wear is 100 × TT / (CU / 100 × BDT): 30 samples give TT 0.5 h and 100 × 0.5 / (0.40 ×
    // 2.2229) = 56.23, averaged with SOH 100 to 78.12. With 120 samples the figure 224.93 is
    // capped at 100.
    for (const Case& c : {Case{30, " Battery Wear = 56.23", 56.23, 78.12, "78.116539"},
                          Case{120, " Battery Wear = 224.93", 100.0, 100.0, "100.000000"}}) {
        Fresh();
        Run(c.samples, 90, 50);
        EXPECT_EQ(WearMinutes.load(), c.samples);
        EXPECT_EQ(BattWareCurrTotal.load(), 1000 * c.samples);
        EXPECT_FLOAT_EQ(AverageCurrent.load(), 10.0f);
        EXPECT_NEAR(WearFigure.load(), c.figure, 0.005) << c.samples;
        EXPECT_NEAR(SOHCalculation.load(), c.soh, 0.005);
        EXPECT_EQ(Setting("SOHCalculation"), c.sohText);
        EXPECT_EQ(Setting("SOHCycleCount"), "2");
        EXPECT_EQ(WearSOHDone.load(), 1);
        EXPECT_EQ(WearRunStarted.load(), 0);

        const auto lines = Lines(Trace());
        // The trace holds a header, one line per sample (the stopping call adds none) and eleven
        // figure lines.
        ASSERT_EQ(lines.size(), 1u + c.samples + 11u);
        EXPECT_EQ(lines[0], "Date, Time,Minutes Count,Batt_Curr_Total,Batt_Curr,pCharge");
        // Fields: date, time, sample count, current total, current, charge, the run's start
        // percent and the previous run's stop.
        EXPECT_EQ(lines[1], "3/7/2011, 9:5:3,1,1000,1000,90,90,0 ");
        EXPECT_EQ(log_structure.get().date, "3/7/2011");
        const std::vector<std::string> figures(lines.end() - 11, lines.end());
        EXPECT_EQ(figures, (std::vector<std::string>{
                               std::string(" TT = ") + (c.samples == 30 ? " 0.50" : " 2.00"),
                               " Battery Capacity =  1.75", " CH =  1.96", " TC = 35.23", " AverCurrtDraw = 10.00",
                               " EAi = 15.85", " BDT =  2.22", " CU = 40.00", c.wearLine,
                               " Batter Start Percent = 90", " Batter Stop Percent = 50"}));
    }
}

TEST_F(BatteryWearTest, SampleLinesCarryTheCountsAndThePreviousRunsStop) {
    std::ofstream(dir.path() + "/BattWear.csv").flush();  // there, but empty: the header still comes first
    Run(30, 90, 50);
    // A charge below the band ends the run and restarts the counters, but the stop percent is kept
    // for the next run's lines.
    Call(45);       // below the band: the counters start again
    Call(85, 700);  // the next run starts at 85; the last run's stop is still 50
    const auto lines = Lines(Trace());
    EXPECT_EQ(lines[0], "Date, Time,Minutes Count,Batt_Curr_Total,Batt_Curr,pCharge");
    EXPECT_EQ(lines.back(), "3/7/2011, 9:5:3,1,700,700,85,85,50 ");
    EXPECT_EQ(lines[30], "3/7/2011, 9:5:3,30,30000,1000,53,90,0 ");
}

// A run starts only between 70 and 90 % inclusive.
TEST_F(BatteryWearTest, ARunStartsOnlyInItsBand) {
    for (const auto& [percent, starts] : {std::pair{72, true}, std::pair{70, true}, std::pair{69, false},
                                          std::pair{90, true}, std::pair{91, false}}) {
        Fresh();
        Call(percent);
        EXPECT_EQ(WearRunActive.load(), starts ? 1 : 0) << percent;
        EXPECT_EQ(WearMinutes.load(), starts ? 1 : 0) << percent;
    }
}

TEST_F(BatteryWearTest, ACReturningEndsTheRunWithTwentyPointsAndDropsItWithNineteen) {
    // Ten samples from 85 %: ending at 65 is 20 points and the run is worked out; 66 is 19 points
    // and the run is dropped unsaved. Both end the run.
    for (const auto& [end, updated] : {std::pair{66, false}, std::pair{65, true}}) {
        Fresh();
        for (int p = 85; p > 75; --p) Call(p);
        AC_Status.store(0);
        BatteryLife(60, end, kType);
        EXPECT_EQ(SOHCycleCount.load(), updated ? 2 : 1) << end;
        EXPECT_EQ(Setting("SOHCycleCount"), updated ? "2" : "(none)");
        EXPECT_EQ(Trace().find(" CU = 20.00\n") != std::string::npos, updated);
        // TT 1/6 h, CU 20, BDT 2.0994 from 85 %: wear 39.69.
        EXPECT_NEAR(SOHCalculation.load(), updated ? (100 + 39.69) / 2 : 100.0, 0.01);
        EXPECT_EQ(WearRunStarted.load(), 0);
        EXPECT_EQ(WearMinutes.load(), 0);
        EXPECT_EQ(WearSOHDone.load(), 1);
    }
}

// A sample counts only when more than 60 s has passed since the last: 2 s and exactly 60 s are
// skipped, 61 s counts, giving two samples of 500 for a total of 1000.
TEST_F(BatteryWearTest, SamplesComeMoreThanAnIntervalApart) {
    log_structure.update([](MeasurementRecord& r) { r.battAmpsX100 = 500; });
    BatteryLife(60, 80, kType);
    clock.advance(std::chrono::seconds(2));
    BatteryLife(60, 80, kType);
    EXPECT_EQ(WearMinutes.load(), 1) << "two cycles 2 s apart";
    clock.advance(std::chrono::seconds(58));
    BatteryLife(60, 80, kType);
    EXPECT_EQ(WearMinutes.load(), 1) << "exactly the interval on";
    clock.advance(std::chrono::seconds(1));
    BatteryLife(60, 80, kType);
    EXPECT_EQ(WearMinutes.load(), 2);
    EXPECT_EQ(BattWareCurrTotal.load(), 1000);
}

TEST_F(BatteryWearTest, TheMaintenanceScreenShowsTheSOHFromTheFifthAveraging) {
    // The SOH appears on maintenance panel 13 only once the cycle count reaches 5, shown to one
    // decimal.
    for (const auto& [before, shown] : {std::pair{3, false}, std::pair{4, true}}) {
        Fresh();
        MaintPanel.store(13);
        SOHCycleCount.store(before);
        Run(30, 90, 50);
        EXPECT_EQ(SOHCycleCount.load(), before + 1);
        ui::CtrlValue value;
        const bool written = screen->getCtrlVal(13, PANEL_4_BWEAR, value) == 0;
        EXPECT_EQ(written, shown) << before;
        if (written) {
            EXPECT_EQ(std::get<std::string>(value), "78.1%");
        }
        MaintPanel.store(0);
    }
}

TEST_F(BatteryWearTest, WithoutTheTraceSettingNoFileIsTouchedButTheSOHIsSaved) {
    ShowSOHData.store(0);
    Run(30, 90, 50);
    EXPECT_FALSE(Traced());
    EXPECT_EQ(Setting("SOHCalculation"), "78.116539");
}

// The poll thread must not wait on a box: one notice for the run, and the
// measured figure stays in force.
TEST_F(BatteryWearTest, AnUnwritableSettingsFileIsToldInOneNoticeAndTheSOHStaysInMemory) {
    ShowSOHData.store(0);
    // A directory in place of the settings file makes every write fail.
    std::filesystem::create_directory(dir.path() + "/Roreru-947.ini");
    Run(30, 90, 50);
    CaclucateSOH(50, kType);
    const auto messages = screen->messages();
    // The run and the extra calculation fail to save twice, yet only one non-blocking notice is
    // raised.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "File Error");
    EXPECT_NE(messages[0].text.find(dir.path() + "/Roreru-947.ini"), std::string::npos) << messages[0].text;
    EXPECT_EQ(screen->dialogs()[0].kind, ui::Dialog::Kind::Notice);
    // The new SOH stays in memory even though it could not be saved.
    EXPECT_LT(SOHCalculation.load(), 100.0f);
    std::filesystem::remove(dir.path() + "/Roreru-947.ini");
}

TEST_F(BatteryWearTest, RunsWithoutAMeaningfulFigureLeaveTheSOHAlone) {
    struct Case {
        const char* name;
        int ampsX100;
        int type;
    };
    // No current, a charging (negative) current, a type with zero capacity, or no type: each run
    // is dropped and logged, but still counts as done.
    for (const Case& c : {Case{"no current", 0, kType}, Case{"charging", -500, kType},
                          Case{"no capacity", 1000, 22}, Case{"no battery type", 1000, 0}}) {
        Fresh();
        Run(30, 90, 50, c.ampsX100, c.type);
        EXPECT_FLOAT_EQ(SOHCalculation.load(), 100.0f) << c.name;
        EXPECT_EQ(SOHCycleCount.load(), 1) << c.name;
        EXPECT_EQ(Setting("SOHCalculation"), "(none)") << c.name;
        EXPECT_NE(debugLog().find("Battery wear run dropped"), std::string::npos) << c.name;
        EXPECT_EQ(WearSOHDone.load(), 1) << c.name;
        // A later call below the band does not work the dropped run out again.
        Call(45, c.ampsX100, c.type);
        EXPECT_EQ(SOHCycleCount.load(), 1) << c.name << ": worked out once";
    }
}

// The total is in amps x 100 and is divided as a whole number before the scaling.
TEST_F(BatteryWearTest, TheAverageCurrentDropsTheRemainderOfTheTotalOverTheSamples) {
    const struct {
        int total;
        int samples;
        float average;
    } cases[] = {{59, 2, 0.29f}, {1999, 2, 9.99f}};
    for (const auto& c : cases) {
        Fresh();
        WearStartPercent.store(90);
        WearStopPercent.store(50);
        WearMinutes.store(c.samples);
        BattWareCurrTotal.store(c.total);
        CaclucateSOH(50, kType);
        EXPECT_FLOAT_EQ(AverageCurrent.load(), c.average) << c.total;
    }
}

TEST_F(BatteryWearTest, TheFixedTestFigures) {
    // 244 samples, 90 to 45 %, 3.9 A: not limited.
    EXPECT_NEAR(TestBatteryWear(1), 131.34, 0.005);
    EXPECT_NEAR(TestBatteryWear(11), 80.33, 0.005);  // k 1.0
    // Type 22 has zero capacity, and its fixed figure comes out infinite.
    EXPECT_TRUE(std::isinf(TestBatteryWear(22)));
}

// The poll loop hands the tracker the charge percent of the gauge's watts
// figure; the controller drains it a point a minute at 10 A.
class WearPollTest : public BatteryWearTest {
protected:
    void SetUp() override {
        BatteryWearTest::SetUp();
        // The battery runs on battery power and drains from 90 to 45 % over 45 minutes at 10 A,
        // starting at the current monotonic time.
        clock.setCalendar(sys::CalendarTime{2026, 12, 14, 10, 0, 0});
        log_structure.update([](MeasurementRecord& r) { r.batteryType = kType; });
        emulator->setStatus(static_cast<std::uint16_t>(kStatusOnBattery | 0x0001), 0);
        emulator->startDischarge({.fromPercent = 90, .toPercent = 45, .seconds = 45 * 60.0, .ampsX100 = 1000},
                                 sys::MonotonicSeconds());
    }
    void RunFor(int seconds) {
        const double until = sys::MonotonicSeconds() + seconds;
        while (sys::MonotonicSeconds() < until) PollPass(state);
    }
    PollState state;
};

TEST_F(WearPollTest, AFullDischargeRunUpdatesTheSOH) {
    RunFor(50 * 60);
    EXPECT_EQ(SOHCycleCount.load(), 2);
    EXPECT_EQ(WearStartPercent.load(), 90);
    EXPECT_EQ(WearStopPercent.load(), 50);
    EXPECT_FLOAT_EQ(AverageCurrent.load(), 10.0f);
    // About one sample a minute over the 40 points: cycles come 2 s apart, so
    // a sample every 62 s.
    const auto lines = Lines(Trace());
    const auto samples = static_cast<int>(lines.size()) - 1 - 11;
    EXPECT_EQ(samples, 39);
    // The same wear formula with CU 0.40 and BDT 2.222891 for a start at 90 %, TT being the sample
    // count in hours.
    const double expected = 100.0 * (samples / 60.0) / (0.40 * 2.222891);
    EXPECT_NEAR(WearFigure.load(), expected, 0.01);
    EXPECT_NEAR(SOHCalculation.load(), (100 + expected) / 2, 0.01);
    EXPECT_NE(Setting("SOHCalculation"), "(none)");
}

TEST_F(WearPollTest, TheControllersOwnSOHKeepsTheTrackerIdle) {
    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 1; });
    // While the controller supplies the SOH, no run starts, yet the poll loop still sends command
    // 0xA9.
    RunFor(10 * 60);
    EXPECT_EQ(WearRunActive.load(), 0);
    EXPECT_EQ(WearMinutes.load(), 0);
    const auto seen = commandsSeen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0xA9), seen.end());
}

}  // namespace
