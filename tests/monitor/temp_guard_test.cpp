// The battery temperature-rise guard: ten-check runs, the 5 C rise, the reset
// by a cool check, the spacing of checks, the temperature log file and the
// rule that a battery is compared only with its own reading.

#include "monitor/temp_guard.hpp"

#include <algorithm>
#include <filesystem>

#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

class TempGuardTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        tech = screen->loadPanel(0, kTechFile, PANEL);
        TechPanel.store(tech);
    }

    // One check with the three battery temperatures, then a minute and a second later.
    void Check(int b1, int b2 = 25, int b3 = 25) {
        log_structure.update([&](MeasurementRecord& r) {
            r.temps[3] = static_cast<std::int8_t>(b1);
            r.temps[4] = static_cast<std::int8_t>(b2);
            r.temps[5] = static_cast<std::int8_t>(b3);
        });
        CheckTemperatureRiaseRate();
        clock.advance(std::chrono::seconds(61));
    }
    void Checks(int count, int b1, int b2 = 25, int b3 = 25) {
        for (int i = 0; i < count; ++i) Check(b1, b2, b3);
    }
    int Warnings() const {
        int n = 0;
        for (const auto& d : screen->dialogs())
            if (d.kind == ui::Dialog::Kind::Notice && d.title == "Temperature Rate High" &&
                d.text == "Temp Rate exceeds normal")
                ++n;
        return n;
    }
    int SwitchesToBattery() const {
        int n = 0;
        for (const auto& r : emulator->requests())
            if (r.frame.size() > 3 && r.frame[1] == 0xB0 && r.frame[2] == 0x10 && r.frame[3] == 1) ++n;
        return n;
    }
    std::string LogPath() const { return dir.path() + "/TempLog.txt"; }
    std::string Log() const { return ReadFile(LogPath()); }

    int tech = 0;
};

TEST_F(TempGuardTest, ARiseOfFiveOverTenChecksWarnsAndFourDoesNot) {
    for (const auto& [last, warns] : {std::pair{43, false}, std::pair{44, true}}) {
        ResetTempGuardState();
        const int before = Warnings();
        Checks(10, 39);
        EXPECT_EQ(Warnings(), before);
        Check(last);
        EXPECT_EQ(Warnings() - before, warns ? 1 : 0) << last;
        EXPECT_EQ(SwitchesToBattery(), Warnings());
    }
    EXPECT_EQ(emulator->state().powerSource, 1);
}

TEST_F(TempGuardTest, ThirtyEightNeverStartsARun) {
    Checks(10, 38, 38, 38);
    Check(45, 45, 45);
    EXPECT_EQ(Warnings(), 0);
}

TEST_F(TempGuardTest, OneCoolCheckEndsTheRun) {
    Checks(10, 39);
    Check(38, 38, 30);
    // Without the reset each of these would be 5 above the slot of ten checks before.
    Checks(10, 44);
    EXPECT_EQ(Warnings(), 0);
    Check(49);
    EXPECT_EQ(Warnings(), 1);
}

TEST_F(TempGuardTest, ChecksAreMoreThanAMinuteApart) {
    LogTemp.store(1);
    const auto lines = [&] {
        const std::string log = Log();
        return std::count(log.begin(), log.end(), '\n');
    };
    CheckTemperatureRiaseRate();  // the first call always checks
    EXPECT_EQ(lines(), 3);
    clock.advance(std::chrono::seconds(30));
    CheckTemperatureRiaseRate();
    clock.advance(std::chrono::seconds(30));
    CheckTemperatureRiaseRate();
    EXPECT_EQ(lines(), 3);
    clock.advance(std::chrono::seconds(1));
    CheckTemperatureRiaseRate();
    EXPECT_EQ(lines(), 6);
}

TEST_F(TempGuardTest, LogLinesShowSlotAndCurrentValue) {
    LogTemp.store(1);
    Check(25, 26, 38);  // nothing above 38: still a line per battery
    Check(40, 26, 38);
    Check(25, 27, 24);  // ends the run; the slots keep their values
    Check(25, 26, 24);
    EXPECT_EQ(Log(),
              "4, 3/7/2011, 9:5:3, 0, 25 \r\n"
              "5, 3/7/2011, 9:5:3, 0, 26 \r\n"
              "6, 3/7/2011, 9:5:3, 0, 38 \r\n"
              "4, 3/7/2011, 9:6:4, 40, 40 \r\n"
              "5, 3/7/2011, 9:6:4, 0, 26 \r\n"
              "6, 3/7/2011, 9:6:4, 0, 38 \r\n"
              "4, 3/7/2011, 9:7:5, 0, 25 \r\n"
              "5, 3/7/2011, 9:7:5, 0, 27 \r\n"
              "6, 3/7/2011, 9:7:5, 0, 24 \r\n"
              "4, 3/7/2011, 9:8:6, 40, 25 \r\n"
              "5, 3/7/2011, 9:8:6, 0, 26 \r\n"
              "6, 3/7/2011, 9:8:6, 0, 24 \r\n");
}

TEST_F(TempGuardTest, OnlyLogTempOneWritesTheFile) {
    LogTemp.store(2);
    Check(40);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(TempGuardTest, AWarningStopsTheCheckAndTheRunGoesOn) {
    LogTemp.store(1);
    Checks(10, 39, 40);
    const auto lines = [&] {
        const std::string log = Log();
        return std::count(log.begin(), log.end(), '\n');
    };
    const auto before = lines();
    // Battery 2 would warn too, but battery 1 ends the check first: no line at all.
    Check(44, 50);
    EXPECT_EQ(Warnings(), 1);
    EXPECT_EQ(SwitchesToBattery(), 1);
    EXPECT_EQ(lines(), before);
    // The next check compares again while the rise persists.
    Check(44, 40);
    EXPECT_EQ(Warnings(), 2);
    // Battery 1 is steady and logged; battery 2 then warns before its line.
    Check(39, 50);
    EXPECT_EQ(Warnings(), 3);
    EXPECT_EQ(lines(), before + 1);
    EXPECT_TRUE(Log().ends_with(", 39, 39 \r\n")) << Log();
    EXPECT_EQ(SwitchesToBattery(), 3);
}

TEST_F(TempGuardTest, ARiseThatGoesOnKeepsWarningPastTenWarnings) {
    Checks(10, 39);
    // Rising a degree a check: every check warns, also once the slots of the
    // warned checks come round again (they still hold the reading of 20 checks before).
    for (int i = 0; i < 20; ++i) Check(44 + i);
    EXPECT_EQ(Warnings(), 20);
    EXPECT_EQ(SwitchesToBattery(), 20);
}

TEST_F(TempGuardTest, ABatteryIsComparedOnlyWithItsOwnReadingOfTenChecksBefore) {
    // Battery 2 runs hot in a first run and leaves 39 in every slot.
    Checks(10, 25, 39);
    Check(25, 25);  // ends that run
    // Battery 1 keeps a new run going while battery 2 is cool: battery 2's
    // slots hold the old run's 39 and are no measure of its rise.
    Checks(10, 39, 30);
    Check(39, 44);
    EXPECT_EQ(Warnings(), 0);
    // Battery 3's slots were never written: no false alarm against 0.
    Check(39, 44, 60);
    EXPECT_EQ(Warnings(), 0);
    // Once battery 2 has its own reading of ten checks before, it is judged.
    Checks(8, 39, 44, 60);
    Check(39, 49, 60);
    EXPECT_EQ(Warnings(), 1);
    EXPECT_EQ(SwitchesToBattery(), 1);
}

TEST_F(TempGuardTest, AnUnopenableLogShowsANoticeAndDoesNotAdvanceTheRing) {
    LogTemp.store(1);
    std::filesystem::create_directory(LogPath());
    Check(39);
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "Roreru-947");
    EXPECT_EQ(screen->messages()[0].text, " Uable to open the the Temp logger file\n");
    EXPECT_EQ(screen->dialogs()[0].kind, ui::Dialog::Kind::Notice);
    ui::CtrlValue toggle;
    ASSERT_EQ(screen->getCtrlVal(tech, PANEL_TOGGLEBUTTON_52, toggle), 0);
    EXPECT_EQ(std::get<int>(toggle), 0);

    std::filesystem::remove(LogPath());
    // The failed check did not count: nine more leave the ring one short of full.
    Checks(9, 39);
    Check(44);
    EXPECT_EQ(Warnings(), 0);
    Check(44);
    EXPECT_EQ(Warnings(), 1);
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10 * 3);  // none in the warning check
}

}  // namespace
