// The production test against the emulated controller on a virtual clock:
// the report's bytes, the serial-number counter, the chip's identity, the
// step limits and verdicts, the run's pauses and the routines nothing calls.

#include "service/factory_test.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/packet.hpp"
#include "monitor/panels.hpp"
#include "service/factory_test_steps.hpp"
#include "tech/tech_panel.hpp"
#include "monitor/temperatures.hpp"
#include "tests/support/link_fixture.hpp"
#include "service/factory_test_output.hpp"
#include "service/firmware_loader.hpp"

using namespace testing_support;

namespace {

using Words = std::array<std::int16_t, 13>;
// Readings of a unit that passes: on AC charging the 35 Ah pack, on AC
// charging the 70 Ah pack, on battery, and with the load off.
constexpr Words kType1Words = {1380, 450, 1370, 300, 450};
// The words go rail voltage, rail current, battery voltage, battery current, load current, in
// hundredths. The second and fourth are higher here: 800 and 1300 are the 8.00 and 13.00 Amps in
// kAc3Lines. The other eight of the thirteen words are zero.
constexpr Words kType3Words = {1380, 800, 1370, 1300, 450};
// On battery the voltages drop, 1250 showing as 12.50 Volts. The expectation of a passing battery
// reading lies in kDcLines.
constexpr Words kBatteryWords = {1250, 450, 1240, 450, 450};
// With the load off, rail voltage and all the currents read 0, and only the battery voltage of
// 1240 remains.
constexpr Words kLoadOffWords = {0, 0, 1240, 0, 0};

// These are the lines printed for kType1Words with their limits. For example, word 0 = 1380 prints
// as "Rail Voltage 13.80 Volts" and word 3 = 300 as "Batt Current  3.00 Amps". The spacing and
// tabs are compared byte for byte.
const std::string kAcLines =
    "\n\nRail Voltage 13.80 Volts  \t\t(11.0 - 15.0 Volts)\nRail Current  4.50 Amps  \t\t( 0.00 -  9.00 Amps)"
    "\nBatt Voltage 13.70 Volts  \t\t(11.0 - 15.0 Volts)\nBatt Current  3.00 Amps  \t\t( 0.00 -  9.00 Amps)"
    "\nLoad Current  4.50 Amps  \t\t(3.0 - 9.0 Amps)";
// For the second pack the current limits differ: rail current 5.00 to 10.50 and battery current
// 12.50 to 14.00. These match the kOnAcType3 rows {500, 1050} and {1250, 1400} checked further
// down.
const std::string kAc3Lines =
    "\n\nRail Voltage 13.80 Volts  \t\t(11.0 - 15.0 Volts)\nRail Current  8.00 Amps  \t\t( 5.00 - 10.50 Amps)"
    "\nBatt Voltage 13.70 Volts  \t\t(11.0 - 15.0 Volts)\nBatt Current 13.00 Amps  \t\t(12.50 - 14.00 Amps)"
    "\nLoad Current  4.50 Amps  \t\t(3.0 - 9.0 Amps)";
// The on-battery upper voltage limit is 13.8, which is the 1380 in kOnBattery.
const std::string kDcLines =
    "\n\nRail Voltage 12.50 Volts \t\t(11.0 - 13.8 Volts)\nRail Current  4.50 Amps \t\t (0.0 - 9.0 Amps)"
    "\nBatt Voltage 12.40 Volts \t\t (11.0 - 13.8 Volts)\nBatt Current  4.50 Amps \t\t (0.0 - 9.0 Amps)"
    "\nLoad Current  4.50 Amps \t\t (3.0 - 9.0 Amps)";
// With the load off, the rail voltage may be 0.0 to 3.0 Volts and the battery and load currents
// 0.0 to 2.0 Amps.
const std::string kLoadOffLines =
    "\n\nRail Voltage  0.00 Volts \t\t (0.0 - 3.0 Volts)\nRail Current  0.00 Amps  \t\t(0.0 - 9.0 Amps)"
    "\nBatt Voltage 12.40 Volts  \t\t(11.0 - 13.8 Volts)\nBatt Current  0.00 Amps  \t\t(0.0 - 2.0 Amps)"
    "\nLoad Current  0.00 Amps  \t\t(0.0 - 2.0 Amps)";

// The test date comes from the calendar set in SetUp. It prints month/day/year and
// hour:minute:second with no zero padding.
std::string Header(const std::string& serial) {
    return "    Controller Software Revision 3.5\n    GUI Software Revision 947 V1.13.2\n"
           "    Controller Type 863 \n\n    Badge Number B-77\n\n    Serial Number " +
           serial + "\n\n    Test Date 3/7/2011 9:5:3\n\n\n    Factor 1000\n\n";
}
// The three readings are the last three temperatures set in SetUp, all 24.
const std::string kSensorsOk =
    "Sensor reading  #1 24    Temperature OK\nSensor reading  #2 24    Temperature OK\n"
    "Sensor reading  #3 24    Temperature OK\n";
// The report of a passing unit after its header.
const std::string kPassingReportSteps =
    kSensorsOk + "Temperature test ---  \nPASSED\n" + "\nRTC test         ---  PASSED\n" +
    "EEPROM test      ---  PASSED\n" + "DAC test          ---  PASSED\n" + "Buzzer test       ---  PASSED\n\n" +
    "Fan test          ---  PASSED\n" + "PASSED\n" + "\n****** 35 Amp Test ********\n" + kAcLines + "\n" +
    "On AC test       ---  PASSED\n" + kDcLines + "\nOn DC test       ---  PASSED\n" + kLoadOffLines +
    "\nLoad Off test       ---  PASSED\n" + "\n****** 35x2 Amp Test ********\n" + kAc3Lines + "\n" +
    "On AC test       ---  PASSED\n" + "***********************\n" + "\n****** Restore to 35 Amp ********\n" +
    "End of Auto Test\n" + "PASSED\n";
// And what the text box shows of it.
const std::string kPassingBoxSteps =
    "Temperature test ---  \n" + kSensorsOk + "PASSED\n" + "RTC test      ---  PASSED\n" +
    "EEPROM test   ---  PASSED\n" + "DAC test      ---  PASSED\n" + "Buzzer test   ---  PASSED\n\n" +
    "Fan test      ---  PASSED\n" + "PASSED\n" + "\n****** 35 Amp Test ********\n" + "On AC test       ---  " +
    kAcLines + "PASSED\n" + "On DC test       ---  " + kDcLines + "PASSED\n" + "Load Off test       ---  " +
    kLoadOffLines + "PASSED\n" + "\n****** 35x2 Amp Test ********\n" +
    "\n****** System is waiting 20 seconds ********\n" + "On AC test       ---  " + kAc3Lines + "PASSED\n" +
    "***********************\n" + "\n****** Restore to 35 Amp ********\n" + "End of Auto Test\n" + "PASSED\n";

// Each test runs AutoTest_CALLBACK on the diagnostics panel against the emulator, with a fixed
// calendar and a counter file, a reports folder and a settings file in the temporary directory.
class ProductionTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // A fixed calendar makes the report header and the clock-set frames predictable.
        clock.setCalendar({2011, 3, 7, 9, 5, 3});
        counter = dir.path() + "/counter.txt";
        reports = dir.path() + "/reports/";
        std::filesystem::create_directory(reports);
        // SN_Start 1000 is used only when the counter file gives no number, as in the KRV-1000
        // cases.
        writeSettings("1000");
        emulator->modify([](sim::ControllerState& s) {
            s.ad = kType1Words;
            s.adSwitched = {kBatteryWords, kLoadOffWords};
            s.adDoublePack.reset();  // the hook below gives each pack its words
            s.temps = {25, 26, 27, 24, 24, 24};
            // The controller's clock reads 10 s ahead, which the clock step accepts. See the first
            // Time_Test case.
            s.clockReadAhead = 10;
        });
        // The controller charges the pack it was told it has.
        screen->onProcessEvents([this] {
            // This runs on every event pump. batteryType 2 gives the kType3Words readings, and any
            // other value gives kType1Words.
            emulator->modify([](sim::ControllerState& s) { s.ad = s.batteryType == 2 ? kType3Words : kType1Words; });
        });
        // DiagTest opens the panel and stores its id in diag_test.
        DiagTest(0, {}, 0);
        panel = diag_test.load();
        ASSERT_GT(panel, 0);
        screen->preset(panel, DIAG_PANEL_BADGENUM, std::string("B-77"));
        // SERIES 0 makes the run treat the unit as new. The retest test sets 1.
        screen->preset(panel, DIAG_PANEL_SERIES, 0);
    }
    // The settings use CRLF line ends. SN_File defaults to the fixture's counter path so tests can
    // point it elsewhere.
    void writeSettings(const std::string& snStart, const std::string& snFile = "") {
        std::ofstream(dir.path() + "/Roreru-947.ini")
            << "[SYSTEM]\r\nSN_File=" << (snFile.empty() ? counter : snFile) << "\r\nSN_Start=" << snStart
            << "\r\nProductTestDir=" << reports << "\r\n";
    }
    // This simulates a commit on the second command button, which starts the run.
    int run() { return AutoTest_CALLBACK(panel, DIAG_PANEL_COMMANDBUTTON_2, ui::EVENT_COMMIT, 0, 0); }
    std::string box() const { return ui::GetCtrlText(panel, DIAG_PANEL_DIAG_BOX); }
    std::string report(const std::string& serial) const { return ReadFile(reports + serial + ".txt"); }
    // -1 is returned when the colour was never set.
    int textColour() const { return ui::GetCtrlInt(panel, std::string(DIAG_PANEL_DIAG_BOX) + ".ATTR_TEXT_COLOR", -1); }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        // Dialogs accumulate over the test, so a second run's dialogs come after the first run's.
        for (const auto& d : screen->dialogs()) out.push_back(d.title + "|" + d.text);
        return out;
    }
    // This counts EE_Program calls the backend has seen, which is how tests show that a number was
    // or was not written to the chip.
    int programmings() const {
        const auto calls = backend->calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), "EE_Program"));
    }
    // The report routines write into `handle`; a step alone writes here.
    std::string stepReport(const std::function<int()>& step, int& result) {
        const std::string path = dir.path() + "/step.txt";
        handle.open(path, std::ios::out | std::ios::trunc);
        result = step();
        handle.close();
        return ReadFile(path);
    }

    std::string counter;
    std::string reports;
    int panel = 0;
};

TEST_F(ProductionTest, ANewUnitThatPassesGetsTheNextNumberItsReportAndItsIdentity) {
    // Only the digits count: "KRV-0041\n" gives 41, so the unit gets 42.
    std::ofstream(counter) << "KRV-0041\n";
    // The inode is recorded so that a rename over the file can be told apart from a rewrite in
    // place.
    struct stat before {};
    ASSERT_EQ(::stat(counter.c_str(), &before), 0);
    std::vector<int> dimmedWhileWaiting;
    // This replaces the fixture's hook and keeps its reading switch. It also records, on each
    // pump, the AND of both buttons' dimmed flags.
    screen->onProcessEvents([&] {
        dimmedWhileWaiting.push_back(ui::GetCtrlInt(panel, std::string(DIAG_PANEL_COMMANDBUTTON) + ".ATTR_DIMMED") &
                                     ui::GetCtrlInt(panel, std::string(DIAG_PANEL_COMMANDBUTTON_2) + ".ATTR_DIMMED"));
        emulator->modify([](sim::ControllerState& s) { s.ad = s.batteryType == 2 ? kType3Words : kType1Words; });
    });

    EXPECT_EQ(run(), 0);

    // The report file is named after the serial and starts with "Device S/N:\n\n". The box shows
    // the same run without that line.
    EXPECT_EQ(report("KRV-42"), "Device S/N:\n\nAuto Test Suite\n" + Header("KRV-42") + kPassingReportSteps);
    EXPECT_EQ(box(), "Auto Test Suite\n" + Header("KRV-42") + kPassingBoxSteps);
    // 0 is the colour of a passing run, against 0xFF0000 on failure.
    EXPECT_EQ(textColour(), 0);
    // The load question is the only dialog. A new unit with a readable counter is asked nothing
    // else.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Load Required|Is load ON?"});
    EXPECT_EQ(ui::GetCtrlText(panel, DIAG_PANEL_SERIAL_STRING), "KRV-42");
    EXPECT_EQ(SerialNumberBuf.get(), "KRV-42");

    // The counter, rewritten whole: a new file renamed over the old one, nothing left beside it.
    EXPECT_EQ(ReadFile(counter), "42");
    struct stat after {};
    ASSERT_EQ(::stat(counter.c_str(), &after), 0);
    // A different inode shows a new file was renamed over the counter.
    EXPECT_NE(after.st_ino, before.st_ino);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    // Sorting makes the comparison independent of directory order.
    std::sort(files.begin(), files.end());
    // The lock file through which stations sharing the counter take turns stays.
    EXPECT_EQ(files, (std::vector<std::string>{"Roreru-947.ini", "counter.txt", "counter.txt.lock", "reports"}));

    const ftdi::ProgramData chip = backend->eeprom(0);
    EXPECT_EQ(chip.serialNumber, "KRV-42");
    EXPECT_EQ(chip.description, "Roreru 863-6601");
    EXPECT_EQ(chip.manufacturerId, "B-77");
    EXPECT_EQ(chip.manufacturer, "KRV");
    EXPECT_EQ(chip.vendorId, 0x7A53);
    // The vendor id changes but the product id stays at 0x6001.
    EXPECT_EQ(chip.productId, 0x6001);

    // Buttons out of reach while the run waits, back at its end; the controller left on the 35 Ah pack.
    ASSERT_FALSE(dimmedWhileWaiting.empty());
    EXPECT_EQ(std::count(dimmedWhileWaiting.begin(), dimmedWhileWaiting.end(), 0), 0);
    EXPECT_EQ(ui::GetCtrlInt(panel, std::string(DIAG_PANEL_COMMANDBUTTON) + ".ATTR_DIMMED", -1), 0);
    EXPECT_EQ(ui::GetCtrlInt(panel, std::string(DIAG_PANEL_COMMANDBUTTON_2) + ".ATTR_DIMMED", -1), 0);
    EXPECT_EQ(emulator->state().batteryType, 0);
    // 26 and 'W' are the values the battery change sends, as seen in its frame in
    // ABatteryChangeSendsTodaysDayAndMonthInTheirBytes.
    EXPECT_EQ(emulator->state().maintenanceDuration, 26);
    EXPECT_EQ(emulator->state().cycleUnit, 'W');
    EXPECT_EQ(log_structure.get().batteryType, 1);
    EXPECT_EQ(Halt_Flag.load(), 1);
}

TEST_F(ProductionTest, ARetestAppendsItsBannerAndRunToTheUnitsReport) {
    // A set serial together with SERIES 1 makes this run a retest of KRV-42.
    SerialNumberBuf.set("KRV-42");
    std::ofstream(reports + "KRV-42.txt") << "first run\n";
    std::ofstream(counter) << "57";
    // The queued answer {1, "fan noisy"} is given to the reason dialog. Its text reaches the
    // report prefixed with "$".
    screen->answer({1, "fan noisy"});
    screen->preset(panel, DIAG_PANEL_SERIES, 1);

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(report("KRV-42"), "first run\n********************************************\n    Retest   \n\n"
                                "***********************\n  $fan noisy\n***********************\n" +
                                    Header("KRV-42") + kPassingReportSteps);
    EXPECT_EQ(screen->dialogs().front().title, "Retest");
    EXPECT_EQ(screen->dialogs().front().text, "Reason for retest??");
    // A retest takes no number and programs nothing, so the counter stays at 57.
    EXPECT_EQ(ReadFile(counter), "57");
    EXPECT_EQ(programmings(), 0);
    EXPECT_EQ(DescriptionBuf.get(), "Roreru 865-6603");
}

TEST_F(ProductionTest, AUnitOnBatteryStopsAfterTheHeaderInRed) {
    // With this status the run treats the unit as running on battery, as the verdict "FAILED: AC
    // power" shows.
    emulator->setStatus(0x4001, 0);
    // The run returns 1, and the report stops right after the header.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(report("KRV-1000"), "Device S/N:\n\nAuto Test Suite\n" + Header("KRV-1000") + "FAILED: AC power\n");
    EXPECT_EQ(box(), "Auto Test Suite\n" + Header("KRV-1000") +
                         "Test Failed -- PS must be plugged into AC\n\r    Factor 1000\n\nFAILED: AC power\n");
    EXPECT_EQ(textColour(), 0xFF0000);
    const auto commands = commandsSeen();
    // No request with 0x96 was sent, the command whose silence fails the A/D reading in
    // AFailedAdReadFailsTheMeasurementInBoxAndReport. The measuring steps were never reached.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x96), 0);
    // Its chip already carries the number, so the number is used up.
    EXPECT_EQ(ReadFile(counter), "1000");
}

TEST_F(ProductionTest, TheCounterGivesTheNextNumberOrStopsTheRunBeforeAnythingIsUsedUp) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no counter file
        bool directory;                   // the counter's path is a folder: it cannot be read
        std::string snStart;
        std::string serial;  // empty: the run stops with a File Error or Error Message
    };
    // The last three cases only show how the number is derived. "2147483648" is one past the
    // largest 32-bit int. "999999999" plus one gives "KRV-1000000000", which is 14 characters, one
    // over the limit. " 7 " is read as 7.
    const Case cases[] = {
        {"digits among other characters", "KRV-0041\n", false, "1000", "KRV-42"},
        {"no file: SN_Start", std::nullopt, false, "1000", "KRV-1000"},
        {"no file: SN_Start with a blank", std::nullopt, false, " 7 ", "KRV-7"},
        {"no digits", "KRV-\n", false, "1000", ""},
        {"empty file", "", false, "1000", ""},
        {"cannot be read", std::nullopt, true, "1000", ""},
        {"number too large for an int", "2147483648", false, "1000", ""},
        {"serial longer than 13 characters", "999999999", false, "1000", ""},
        {"no file, SN_Start not a number", std::nullopt, false, "12x", ""},
        {"no file, SN_Start negative", std::nullopt, false, "-5", ""},
        {"no file, no SN_Start", std::nullopt, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears the folder left by the "cannot be read" case.
        std::filesystem::remove_all(counter);
        std::filesystem::remove_all(reports);
        std::filesystem::create_directory(reports);
        if (c.file) std::ofstream(counter) << *c.file;
        if (c.directory) std::filesystem::create_directory(counter);
        writeSettings(c.snStart);
        // Clearing the serial makes each case a new unit, not a retest.
        SerialNumberBuf.set("");
        const int programmedBefore = programmings();
        const std::size_t dialogsBefore = screen->dialogs().size();

        run();

        // On a refusal exactly one dialog is added, and nothing is programmed, reported or
        // numbered.
        if (c.serial.empty()) {
            ASSERT_EQ(screen->dialogs().size(), dialogsBefore + 1);
            const auto shown = screen->dialogs().back();
            EXPECT_TRUE(shown.title == "File Error" || shown.title == "Error Message") << shown.title;
            EXPECT_EQ(programmings(), programmedBefore);
            EXPECT_TRUE(std::filesystem::is_empty(reports));
            EXPECT_EQ(SerialNumberBuf.get(), "");
            if (!c.directory) {
                // A missing counter is not created by a refused run. This is skipped for the
                // folder case, which always exists.
                EXPECT_EQ(std::filesystem::exists(counter), c.file.has_value());
            }
            if (c.file) {
                EXPECT_EQ(ReadFile(counter), *c.file);
            }
        } else {
            EXPECT_EQ(SerialNumberBuf.get(), c.serial);
            // substr(4) drops the "KRV-" prefix: "KRV-1000" leaves "1000", the value written back
            // to the counter.
            EXPECT_EQ(ReadFile(counter), c.serial.substr(4));
            // 29 is the length of "Device S/N:\n\n" (13) plus "Auto Test Suite\n" (16).
            EXPECT_EQ(report(c.serial).substr(0, 29), "Device S/N:\n\nAuto Test Suite\n");
        }
    }
}

TEST_F(ProductionTest, TheCounterAdvancesOnlyOnceTheChipCarriesTheNumber) {
    std::ofstream(counter) << "41";
    // Refused for want of a badge: nothing used up, the unit still new.
    screen->preset(panel, DIAG_PANEL_BADGENUM, std::string());
    run();
    EXPECT_EQ(boxes().back(), " Badge Number| Please enter the operators Badge Number?\n\r");
    EXPECT_EQ(ReadFile(counter), "41");
    EXPECT_EQ(SerialNumberBuf.get(), "");
    EXPECT_TRUE(std::filesystem::is_empty(reports));

    // A chip that refuses its identity: the run goes on, the number stays free.
    ftdi::SimDevice refusing;
    refusing.emulator = emulator;
    refusing.eepromStatus = ftdi::FT_EEPROM_WRITE_FAILED;
    backend->update(0, refusing);
    screen->preset(panel, DIAG_PANEL_BADGENUM, std::string("B-77"));
    EXPECT_EQ(run(), 0);
    // Index 0 is the badge dialog from the first run, so the programming error is the second
    // dialog.
    EXPECT_EQ(boxes()[1], "Error Message|Error Programing Serial Number");
    EXPECT_EQ(ReadFile(counter), "41");
    // The run still completes and its report is under KRV-42, but the counter still says 41.
    EXPECT_TRUE(report("KRV-42").ends_with("End of Auto Test\nPASSED\n"));
}

TEST_F(ProductionTest, ANewUnitNeverWritesOverAReportAndStopsBeforeProgramming) {
    std::ofstream(counter) << "41";
    // The first unit's chip refuses its identity: KRV-42 is reported, the counter stays.
    ftdi::SimDevice refusing;
    refusing.emulator = emulator;
    refusing.eepromStatus = ftdi::FT_EEPROM_WRITE_FAILED;
    backend->update(0, refusing);
    // The first run writes KRV-42's report without advancing the counter, leaving the number free
    // again.
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(boxes(), (std::vector<std::string>{"Error Message|Error Programing Serial Number",
                                                  "Load Required|Is load ON?"}));
    const std::string first = report("KRV-42");
    ASSERT_TRUE(first.ends_with("End of Auto Test\nPASSED\n"));
    ASSERT_EQ(ReadFile(counter), "41");

    // The next unit, its chip read afresh, is new and would get KRV-42 as well.
    ftdi::SimDevice taking;
    taking.emulator = emulator;
    backend->update(0, taking);
    SerialNumberBuf.set("");
    const int programmedBefore = programmings();
    const std::size_t requestsBefore = emulator->requests().size();
    EXPECT_EQ(run(), 0);

    const std::string path = reports + "KRV-42.txt";
    // The second unit would get KRV-42 as well. Finding that report already there, the run stops
    // with this message and programs nothing.
    EXPECT_EQ(boxes().back(), "File Error| The report " + path +
                                  " already exists.\n It belongs to another unit: nothing was programmed.\n"
                                  " Move that report away or advance the serial number counter file.");
    EXPECT_EQ(report("KRV-42"), first);
    EXPECT_EQ(programmings(), programmedBefore);
    EXPECT_EQ(ReadFile(counter), "41");
    EXPECT_EQ(SerialNumberBuf.get(), "");
    // Stopped before the header: no further exchange after the firmware check.
    EXPECT_EQ(emulator->requests().size(), requestsBefore + 1);
}

TEST_F(ProductionTest, TwoStationsTakingNumbersAtOnceFromOneCounterGetTwoNumbers) {
    std::ofstream(counter) << "41";
    std::atomic<bool> firstHolds{false};
    std::atomic<bool> secondWaits{false};
    std::atomic<bool> secondRead{false};
    // -1 marks a number that was never taken.
    int numbers[2] = {-1, -1};
    std::thread firstStation([&] {
        // The first station holds the lock from reading the counter until saving it. The lock is
        // released when the lambda's scope ends.
        auto lock = LockSerialCounter(counter, nullptr);
        ASSERT_TRUE(lock);
        std::string why;
        numbers[0] = NextSerialNumber(why);
        firstHolds = true;
        // Keeps the counter until the other station is seen waiting for it
        // (or, were it not kept out, has read it).
        while (!secondWaits && !secondRead) std::this_thread::yield();
        // The save happens while the lock is still held.
        EXPECT_TRUE(SaveSerialNumber(numbers[0]));
    });
    std::thread secondStation([&] {
        while (!firstHolds) std::this_thread::yield();
        // The callback runs while LockSerialCounter waits, so secondWaits shows the lock really
        // blocked.
        auto lock = LockSerialCounter(counter, [&](double) { secondWaits = true; });
        ASSERT_TRUE(lock);
        std::string why;
        numbers[1] = NextSerialNumber(why);
        secondRead = true;
        EXPECT_TRUE(SaveSerialNumber(numbers[1]));
    });
    firstStation.join();
    secondStation.join();
    EXPECT_TRUE(secondWaits);
    // Taking turns gives 42 and then 43, and the counter ends at 43.
    EXPECT_EQ(numbers[0], 42);
    EXPECT_EQ(numbers[1], 43);
    EXPECT_EQ(ReadFile(counter), "43");
}

// While the chip takes the number the counter is still held, not yet
// rewritten: a station asking then would wait rather than read 41 too.
TEST_F(ProductionTest, TheCounterStaysLockedFromItsReadUntilItsRewrite) {
    std::ofstream(counter) << "41";
    int tries = 0, refused = 0;
    std::string counted;
    // The observer runs when the chip is programmed.
    backend->setEepromObserver([&] {
        ++tries;
        int error = 0;
        // A non-blocking lock attempt failing with EWOULDBLOCK means the run still holds the
        // counter's lock.
        refused += !sys::FileLock::TryAcquire(counter + ".lock", &error) && error == EWOULDBLOCK;
        counted = ReadFile(counter);
    });
    EXPECT_EQ(run(), 0);
    backend->setEepromObserver({});
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(refused, 1);
    // At programming time the counter still read 41, so it is rewritten only after the chip has
    // the number.
    EXPECT_EQ(counted, "41");
    EXPECT_EQ(ReadFile(counter), "42");
    // After the run the lock can be taken again.
    EXPECT_TRUE(sys::FileLock::TryAcquire(counter + ".lock")) << "let go after the rewrite";
}

TEST_F(ProductionTest, AStationKeptWaitingForTheCounterSaysSoAfterAFewSeconds) {
    std::ofstream(counter) << "41";
    // The test holds the lock as the other station.
    auto held = sys::FileLock::TryAcquire(counter + ".lock");
    ASSERT_TRUE(held);
    double waited = -1;
    screen->onProcessEvents([&] {
        if (box().find("Waiting for another station") == std::string::npos) return;
        // Only the first time the waiting message is seen is kept. The lock is released then.
        waited = waited < 0 ? clock.elapsedSeconds() : waited;
        held.reset();  // the other station is done
    });
    const double start = clock.elapsedSeconds();
    EXPECT_EQ(run(), 0);
    // The message appears about 3 s into the run on the virtual clock.
    EXPECT_NEAR(waited - start, 3.0, 0.15);
    // rfind at position 0 is a starts-with check: the box begins with the waiting message and then
    // the run.
    EXPECT_EQ(box().rfind("Waiting for another station to release the serial number counter file...\n " + counter +
                              "\nAuto Test Suite\n",
                          0),
              0u)
        << box();
    EXPECT_EQ(SerialNumberBuf.get(), "KRV-42");
    EXPECT_EQ(ReadFile(counter), "42");
}

// The emulator as it comes, with nothing set for the test: a healthy cart
// whose readings follow the power switch and the pack it is told it has, and
// whose clock runs, passes every step.
TEST_F(ProductionTest, TheEmulatorAsItComesIsAUnitThatPassesEveryStep) {
    std::ofstream(counter) << "41";
    // The hook is removed so the emulator's own readings, which follow the pack, are what gets
    // measured.
    screen->onProcessEvents({});
    emulator->modify([](sim::ControllerState& s) {
        const sim::ControllerState fresh;
        s.status1 = fresh.status1;
        s.temps = fresh.temps;
        s.ad = fresh.ad;
        s.adSwitched = fresh.adSwitched;
        s.adDoublePack = fresh.adDoublePack;
        s.clockRuns = fresh.clockRuns;
        s.clockReadAhead = fresh.clockReadAhead;
    });
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(report("KRV-42").ends_with("End of Auto Test\nPASSED\n")) << report("KRV-42");
    // No "Bad " text means no reading fell outside its limits.
    EXPECT_EQ(box().find("Bad "), std::string::npos) << box();
    EXPECT_EQ(textColour(), 0);
}

TEST_F(ProductionTest, TheRunEndsWithTheNamesOfTheFailedSteps) {
    std::ofstream(counter) << "41";
    emulator->modify([](sim::ControllerState& s) {
        // A battery sensor at 5 is under the lower limit of 10. A rail voltage of 1500 on battery
        // is over the 1380 limit, so "On DC test" fails.
        s.temps = {25, 26, 27, 5, 24, 24};
        s.adSwitched = {Words{1500, 450, 1240, 450, 450}, kLoadOffWords};
    });
    EXPECT_EQ(run(), 0);
    // The failed steps are named in the order they ran. The run still returns 0.
    const std::string verdict = "End of Auto Test\nFAILED: Temperature test, On DC test\n";
    EXPECT_TRUE(report("KRV-42").ends_with(verdict)) << report("KRV-42");
    EXPECT_TRUE(box().ends_with(verdict)) << box();
    EXPECT_EQ(textColour(), 0xFF0000);
}

TEST_F(ProductionTest, OnlyAProductionSerialNumberNamesARetestsReport) {
    const std::pair<const char*, bool> serials[] = {
        {"KRV-0", true},          {"KRV-123456789", true}, {"KRV-1234567890", false}, {"KRV-", false},
        {"KRV42", false},         {"KRV-4a", false},       {"KRV-../../x", false},    {"KRV-1/2", false},
    };
    // "KRV-123456789" is 13 characters and passes, while "KRV-1234567890" is 14 and fails. A
    // missing dash, a letter or a path separator after the prefix also fails.
    for (const auto& [serial, ok] : serials) EXPECT_EQ(IsProductionSerial(serial), ok) << serial;

    // With a serial set, the run is a retest whose report would be reports + "KRV-../../x.txt".
    // Taken lexically, that path leads to dir.path()/x.txt.
    SerialNumberBuf.set("KRV-../../x");
    run();
    EXPECT_EQ(boxes().back().substr(0, 14), "Error Message|");
    EXPECT_TRUE(std::filesystem::is_empty(reports));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x.txt"));
    // The reason dialog is never shown. The refusal is the only dialog.
    EXPECT_EQ(screen->dialogs().size(), 1u);  // no reason asked for
}

TEST_F(ProductionTest, WithoutAControllerTheRunStopsAtOnce) {
    // With no controller, the run stops before the counter is read, so no counter file appears and
    // the box stays empty.
    emulator->setPlugged(false);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{" Error| No USB connection or Firmware detected.."});
    EXPECT_FALSE(std::filesystem::exists(counter));
    EXPECT_EQ(box(), "");
}

TEST_F(ProductionTest, TheRunsPausesComeToSixtyNineAndAHalfSecondsWithTheDialogAlive) {
    std::vector<double> served;
    screen->onProcessEvents([&] {
        served.push_back(clock.elapsedSeconds());
        emulator->modify([](sim::ControllerState& s) { s.ad = s.batteryType == 2 ? kType3Words : kType1Words; });
    });
    const double start = clock.elapsedSeconds();
    ASSERT_EQ(run(), 0);
    // Time is measured on the virtual clock. It includes the 20 s wait shown in the box and the
    // clock step's 10 s.
    const double took = clock.elapsedSeconds() - start;
    // The exchanges themselves add well under half a second.
    EXPECT_GE(took, 69.5);
    EXPECT_LT(took, 69.9);
    ASSERT_FALSE(served.empty());
    // Pumps no more than 1.1 s apart show that the dialog handles events throughout every pause.
    for (std::size_t i = 1; i < served.size(); ++i) EXPECT_LE(served[i] - served[i - 1], 1.1) << i;
}

TEST_F(ProductionTest, EveryLimitIsInclusiveAtBothEnds) {
    struct Column {
        const char* name;
        std::function<int()> measure;
        const Limit* limits;
        Words passing;
    };
    // Type 5 uses the same table as type 1. Each passing row keeps every word inside its limits.
    const Column columns[] = {
        {"on AC, type 1", [] { return AD_AC_Testing(1, 1); }, kOnAcType1, {1300, 450, 1300, 450, 450}},
        {"on AC, type 5", [] { return AD_AC_Testing(1, 5); }, kOnAcType1, {1300, 450, 1300, 450, 450}},
        {"on AC, type 3", [] { return AD_AC_Testing(1, 3); }, kOnAcType3, {1300, 800, 1300, 1300, 450}},
        {"on battery", [] { return AD_DC_Testing(1); }, kOnBattery, {1200, 450, 1200, 450, 450}},
        {"load off", [] { return No_Load_Testing(1); }, kLoadOff, {100, 450, 1200, 100, 100}},
    };
    // The rows are in the order of tables below, and the values are in hundredths. For example,
    // row 4's {0, 300} is the "(0.0 - 3.0 Volts)" of kLoadOffLines.
    const Limit stated[4][5] = {
        {{1100, 1500}, {0, 900}, {1100, 1500}, {0, 900}, {300, 900}},
        {{1100, 1500}, {500, 1050}, {1100, 1500}, {1250, 1400}, {300, 900}},
        {{1100, 1380}, {0, 900}, {1100, 1380}, {0, 900}, {300, 900}},
        {{0, 300}, {0, 900}, {1100, 1380}, {0, 200}, {0, 200}},
    };
    const Limit* tables[4] = {kOnAcType1, kOnAcType3, kOnBattery, kLoadOff};
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(tables[t][i].low, stated[t][i].low) << t << "/" << i;
            EXPECT_EQ(tables[t][i].high, stated[t][i].high) << t << "/" << i;
        }
    // Words 0 and 2 are voltages and the rest are currents.
    const char* words[5] = {"Bad Voltage", "Bad Current", "Bad Voltage", "Bad Current", "Bad Current"};
    for (const Column& c : columns)
        for (int i = 0; i < 5; ++i) {
            const Limit limit = c.limits[i];
            // Each limit is probed four times. For example, with on-battery rail voltage {1100,
            // 1380}, the values 1100 and 1380 pass while 1099 and 1381 fail.
            for (const auto& [value, passes] :
                 {std::pair{limit.low, true}, {limit.high, true}, {limit.low - 1, false}, {limit.high + 1, false}}) {
                SCOPED_TRACE(std::string(c.name) + " word " + std::to_string(i) + " = " + std::to_string(value));
                // Only word i moves. All other words keep their passing values, so a failure can
                // come only from it.
                Words w = c.passing;
                w[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(value);
                emulator->modify([&](sim::ControllerState& s) { s.ad = w; });
                int result = -1;
                const std::string written = stepReport(c.measure, result);
                EXPECT_EQ(result, passes ? 0 : 1);
                // The "Bad" word is written only when the value is out of limits.
                EXPECT_EQ(written.find(words[i]) != std::string::npos, !passes) << written;
            }
        }
}

TEST_F(ProductionTest, AFailedAdReadFailsTheMeasurementInBoxAndReport) {
    // Silence on request 0x96 makes the A/D reading fail.
    emulator->injectFault(sim::Fault::Silent, -1, 0, 0x96);
    int result = 0;
    EXPECT_EQ(stepReport([] { return AD_DC_Testing(1); }, result), "\n\nFailed reading A/D values\n");
    EXPECT_EQ(result, 1);
    // The box has the same text without the final newline, and it turns red.
    EXPECT_EQ(box(), "\n\nFailed reading A/D values");
    EXPECT_EQ(textColour(), 0xFF0000);
}

TEST_F(ProductionTest, BatteryTemperaturesPassFromTenToFortyAndAMissingSensorFails) {
    struct Case {
        std::array<std::int8_t, 3> batteries;
        int result;
        std::string report;
    };
    // The three readings are the battery sensors. 10 and 40 pass, while 9 and 41 are out of range.
    // A 0 reads as out of range on sensor 1 and as "Device not Present" on sensors 2 and 3.
    const Case cases[] = {
        {{10, 40, 25}, 0,
         "Sensor reading  #1 10    Temperature OK\nSensor reading  #2 40    Temperature OK\n"
         "Sensor reading  #3 25    Temperature OK\n"},
        {{9, 41, 40}, 1,
         "Sensor reading  #1 9    Temperature out of range\nSensor reading  #2 41    Temperature out of range\n"
         "Sensor reading  #3 40    Temperature OK\n"},
        {{0, 0, 0}, 1,
         "Sensor reading  #1 0    Temperature out of range\nSensor reading  #2 0    Device not Present\n"
         "Sensor reading  #3 0    Device not Present\n"},
    };
    for (const Case& c : cases) {
        emulator->setTemperatures({30, 30, 30, c.batteries[0], c.batteries[1], c.batteries[2]});
        int result = -1;
        EXPECT_EQ(stepReport([] { return Temp_Test(1); }, result), c.report);
        EXPECT_EQ(result, c.result) << c.report;
    }
    // The colour stays unset, so -1 is returned.
    EXPECT_EQ(textColour(), -1);  // out of range changes no colour
}

TEST_F(ProductionTest, ATemperatureSetThatIsDroppedOrNotReadFailsTheStep) {
    emulator->setTemperatures({30, 30, 30, 24, 24, 24});
    // Good readings are stored first, so a step that reused them would wrongly pass.
    ASSERT_EQ(Update_Temperature(), COM_OK);  // good readings from before
    const std::function<void()> spoil[] = {
        [&] { emulator->setTemperatures({30, 30, 101, 24, 24, 24}); },
        [&] { emulator->injectFault(sim::Fault::Silent, -1, 0, 0x91); },
    };
    for (const auto& s : spoil) {
        // Either a 101 in the third, non-battery slot or silence on 0x91 spoils the set. Each time
        // the report gets nothing, the result is 1 and the box ends red.
        s();
        int result = 0;
        EXPECT_EQ(stepReport([] { return Temp_Test(1); }, result), "");
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(box().ends_with("Failed reading temp sensors\n\r"));
        EXPECT_EQ(textColour(), 0xFF0000);
    }
}

TEST_F(ProductionTest, TheClockMustKeepTheHourAndDateAndHaveRun) {
    struct Case {
        sys::CalendarTime pc;
        int ahead;  // seconds the controller's clock reads ahead of the set one
        int result;
        std::string box;
    };
    // With 10:59:55 and 10 s ahead, the controller reads 11:00:05 and the hour differs. At year
    // end it rolls to the next year. An ahead of 0 or 60 fails without a message.
    const Case cases[] = {
        {{2011, 3, 7, 9, 5, 3}, 10, 0, ""},
        {{2011, 3, 7, 10, 59, 55}, 10, 1, "Failed 11 3 7 11  -  10 7 3 11\n\r"},
        {{2011, 12, 31, 23, 59, 58}, 10, 1, "Failed 0 1 1 12  -  23 31 12 11\n\r"},
        {{2011, 3, 7, 9, 5, 3}, 86400 + 10, 1, "Failed 9 3 8 11  -  9 7 3 11\n\r"},  // a day on, all else kept
        {{2011, 3, 7, 9, 5, 3}, 0, 1, ""},
        {{2011, 3, 7, 9, 5, 3}, 60, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        clock.setCalendar(c.pc);
        // Stopped, the clock reads what was set plus `ahead`, whatever time the step took.
        emulator->modify([&](sim::ControllerState& s) {
            s.clockRuns = false;
            s.clockReadAhead = c.ahead;
        });
        emulator->clearLog();
        backend->clearCalls();
        const double start = clock.elapsedSeconds();
        const std::size_t before = box().size();
        // The box shows the controller's reading first, then the PC's.
        EXPECT_EQ(Time_Test(0), c.result);
        EXPECT_EQ(box().substr(before), c.box);
        // The step takes 10 s of virtual time between setting the clock and reading it back.
        EXPECT_NEAR(clock.elapsedSeconds() - start, 10.0, 0.05);
        const auto requests = emulator->requests();
        ASSERT_EQ(requests.size(), 2u);
        // The set frame carries second, minute, hour, day, month and the year minus 2000.
        EXPECT_EQ(requests[0].frame, RequestFrame({0x92, c.pc.second, c.pc.minute, c.pc.hour, c.pc.day, c.pc.month,
                                                   c.pc.year - 2000}));
        EXPECT_EQ(requests[1].frame, RequestFrame({0x93}));
        const auto writes = backend->writes();
        // The set is sent with 3000 ms timeouts each way, and the read-back with 1000 ms for
        // writing and 2000 ms for reading.
        EXPECT_EQ(std::make_pair(writes[0].writeMs, writes[0].readMs), std::make_pair(3000u, 3000u));
        EXPECT_EQ(std::make_pair(writes[1].writeMs, writes[1].readMs), std::make_pair(1000u, 2000u));
    }
    // A set that does not go out fails the step at once; with show, in red.
    ftdi::SimDevice shortWrites;
    shortWrites.emulator = emulator;
    shortWrites.shortWrite = true;
    // When the device writes short, the set is not acknowledged. With show set to 1, the box shows
    // the time and "No Ack" in red.
    backend->update(0, shortWrites);
    clock.setCalendar({2011, 3, 7, 9, 5, 3});
    const std::size_t before = box().size();
    EXPECT_EQ(Time_Test(1), 1);
    EXPECT_EQ(box().substr(before), "Time 9:5:3    Date 3/7/11\n\rSet time   No Ack\n");
    EXPECT_EQ(textColour(), 0xFF0000);
}

// Day before month, so a day of 3 in November cannot pass for 11 March.
TEST_F(ProductionTest, ABatteryChangeSendsTodaysDayAndMonthInTheirBytes) {
    clock.setCalendar({2011, 11, 3, 9, 5, 3});
    emulator->clearLog();
    EXPECT_EQ(ChangeBatteryType(1), 0);
    const auto requests = emulator->requests();
    ASSERT_FALSE(requests.empty());
    // For the third of November, the day byte is 3 and the month byte is 11, followed by the year
    // byte 11.
    EXPECT_EQ(requests.front().frame, RequestFrame({0xB1, 0x00, 0x00, 'W', 26, 3, 11, 11}));
}

TEST_F(ProductionTest, TheRoutinesNothingCallsDoWhatTheySay) {
    struct Command {
        const char* name;
        std::function<int()> press;
        std::vector<std::uint8_t> frame;
    };
    const Command commands[] = {
        {"20 A toggle", [] { return toggle_20Amps_Callback(0, "", ui::EVENT_COMMIT, 0, 0); },
         RequestFrame({0xB0, 0x0A})},
        {"sleep", [] { return GotoSleepCallback(0, "", ui::EVENT_COMMIT, 0, 0); }, RequestFrame({0xB0, 0x07})},
        {"LED test", [] { return LED_Test(); }, RequestFrame({0xB0, 0x03})},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        backend->clearCalls();
        emulator->clearLog();
        EXPECT_EQ(c.press(), 0);
        // Each press sends one frame, with a 1000 ms write timeout and a 50000 ms read timeout.
        EXPECT_EQ(lastFrame(), c.frame);
        ASSERT_EQ(backend->writes().size(), 1u);
        EXPECT_EQ(backend->writes()[0].writeMs, 1000u);
        EXPECT_EQ(backend->writes()[0].readMs, 50000u);
    }
    emulator->clearLog();
    // Events other than commit send nothing.
    toggle_20Amps_Callback(0, "", ui::EVENT_VAL_CHANGED, 0, 0);
    GotoSleepCallback(0, "", ui::EVENT_VAL_CHANGED, 0, 0);
    EXPECT_TRUE(emulator->requests().empty());

    // The question's buttons: on any event, swapped words in the box.
    EXPECT_EQ(NO_Callback(0, "", ui::EVENT_VAL_CHANGED, 0, 0), 0);
    // NO sets answer to 1 and Yes sets it to 0.
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(Yes_Callback(0, "", ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(box(), "YESNO");
    // Get_Answer shows the QUESTION popup and returns the answer, which Yes left at 0.
    EXPECT_EQ(Get_Answer(), 0);
    EXPECT_EQ(screen->panel(PopupPanel.load())->name, QUESTION);
    EXPECT_EQ(screen->popups().back(), PopupPanel.load());

    // The dialog's own opener, and EXIT.
    EXPECT_EQ(Exit_Calback(panel, DIAG_PANEL_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(diag_test.load(), 0);
    EXPECT_FALSE(screen->isOpen(panel));
    // Reopening loads a new panel and sets Halt_Flag back to 1.
    EXPECT_EQ(DiagTest_Callback(0, "", ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_GT(diag_test.load(), 0);
    EXPECT_EQ(Halt_Flag.load(), 1);
    Exit_Calback(0, "", ui::EVENT_COMMIT, 0, 0);
    screen->failLoadOf(DIAG_PANEL);
    // When the panel fails to load, the opener returns -1, and Get_Answer does the same when
    // QUESTION cannot load.
    EXPECT_EQ(DiagTest_Callback(0, "", ui::EVENT_COMMIT, 0, 0), -1);
    screen->failLoadOf(QUESTION);
    EXPECT_EQ(Get_Answer(), -1);
}

}  // namespace
