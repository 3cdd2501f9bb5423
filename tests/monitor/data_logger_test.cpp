// The data logger: its header block and rows, the toggle, the notes prompt,
// the file of its own at start-up and the row spacing of the poll thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "monitor/data_logger.hpp"
#include "monitor/panels.hpp"
#include "monitor/poll_thread.hpp"
#include "state/settings.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

using testing_support::LinkTest;
using testing_support::ReadFile;

// Column row written after the header block: 17 names, with the spaces before TempC2 and TempAC
// kept as written.
constexpr const char* kColumns =
    "Serial Number,Date,Time,Status,Time Left,Watts,Cap,Ld Watts,Rail Amps,Batt Volt,Batt Amp,"
    "TempC1, TempC2, TempAC,Temp#1,Temp#2,Temp#3\n";

// getline drops each newline, and a final newline adds no empty line, so counts match the written
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DataLoggerTest : public LinkTest {
protected:
    // The pinned date gives the dated name Log-05-06-2016.csv and row dates of 5/6/2016. Install
    // day 6, month 5, year 15 appears as 5/6/2015. A cycle unit of A with 3500 amp-hours used
    // against Duration 7000 gives 50 percent usage.
    void SetUp() override {
        LinkTest::SetUp();
        clock.setCalendar(sys::CalendarTime{2016, 5, 6, 10, 0, 0});
        log_structure.update([](MeasurementRecord& r) { r.batteryType = 1; });  // the emulator's type 0
        ModelType.set("PN-35");
        CartID.set("CART-7");
        Duration.set("7000");
        emulator->modify([](sim::ControllerState& s) {
            s.cycleUnit = 'A';
            s.ampHoursUsed = 3500;
            s.installDay = 6;
            s.installMonth = 5;
            s.installYear = 15;
        });
    }
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }
    std::string ownFile() const { return file("Log/Log-05-06-2016.csv"); }

    // The notes prompt on screen, 0 when none is.
    int notesPrompt() const {
        for (int panel : screen->popups())
            if (screen->panel(panel)->name == PNOTES) return panel;
        return 0;
    }
    // Fills the note control and commits the OK button as a click would; the assertion ends the
    // helper if no prompt is open.
    void answerNotes(const std::string& note) {
        const int prompt = notesPrompt();
        ASSERT_NE(prompt, 0);
        screen->preset(prompt, PNOTES_STRING, note);
        OKCallback(prompt, PNOTES_OK, ui::EVENT_COMMIT, 0, 0);
    }
    // Answers the prompt the code under test waits on.
    void answerNotesWhenAsked(const std::string& note) {
        screen->onProcessEvents([this, note] {
            if (msg_loop.load() == 1) answerNotes(note);
        });
    }
    // A click on the toggle that chooses path and types the note.
    void startLogging(const std::string& path, const std::string& note = "bench") {
        screen->answer({1, path});
        answerNotesWhenAsked(note);
        Logger_Callback(TechPanel.load(), PANEL_TOGGLEBUTTON_52, ui::EVENT_COMMIT, 0, 0);
    }
    // The header's values by label.
    std::map<std::string, std::string> headerOf(const std::string& path) {
        std::map<std::string, std::string> values;
        for (const std::string& line : Lines(ReadFile(path))) {
            const auto comma = line.find(":, ");
            if (comma != std::string::npos) values[line.substr(0, comma)] = line.substr(comma + 3);
        }
        return values;
    }
    // Rows are recognised by the SN- serial that setReadings stores.
    std::vector<std::string> rowsOf(const std::string& path) {
        std::vector<std::string> rows;
        for (const std::string& line : Lines(ReadFile(path)))
            if (line.starts_with("SN-")) rows.push_back(line);
        return rows;
    }
    // Readings with a known row: battAmpsX100 -400 prints as -4.00, ghours 1 and gminutes 5 as
    // 01:05, and AC_Status 0 means on mains.
    void setReadings() {
        SerialNumberBuf.set("SN-1");
        log_structure.update([](MeasurementRecord& r) {
            r.time = "10:0:7";
            r.status1 = 0x5001;
            r.status2 = 0x0040;
            r.watts = 470;  // 100 % of type 1
            r.loadAmpsX100 = 250;
            r.battVoltsX100 = 2610;
            r.battAmpsX100 = -400;
            r.temps = {30, 31, 32, -3, 24, 25};
        });
        ghours.store(1);
        gminutes.store(5);
        AC_Status.store(0);
    }
    // Removes the file first, so the returned text is exactly the single row CreateLogFile appends
    // while logger is 1.
    std::string rowNow() {
        DataLogFile.set(file("rows.csv"));
        std::filesystem::remove(file("rows.csv"));
        logger.store(1);
        CreateLogFile();
        return ReadFile(file("rows.csv"));
    }
};

TEST_F(DataLoggerTest, TheToggleWritesTheHeaderBlockIntoTheChosenFileAndStartsLogging) {
    SOHCalActive.store(1);
    SOHCycleCount.store(7);
    SOHCalculation.store(78.14f);
    startLogging(file("shift.csv"), "weak battery on cart 7");

    // SOH 78.14 prints with one decimal as 78.1%, and usage 3500 of 7000 amp-hours gives 50.
    EXPECT_EQ(ReadFile(file("shift.csv")),
              std::string("Battery Type:, 35 Ah SLA\n"
                          "Date Installed:, 5/6/2015\n"
                          "Model Type:, PN-35\n"
                          "Card ID:, CART-7\n"
                          "Maint Cycle:, Amps 7000\n"
                          "SOH:, 78.1%\n"
                          "% of Usage:, 50\n"
                          "Notes:, weak battery on cart 7\n") +
                  kColumns);
    EXPECT_EQ(logger.load(), 1);
    EXPECT_EQ(LoggerToggle.load(), 1);
    EXPECT_EQ(Halt_Flag.load(), 0);
    // The cycle unit read from the record also updates the shared cycle text: A becomes AmpHours.
    EXPECT_EQ(CycleText.get(), "AmpHours");
    EXPECT_EQ(BattText.get(), "35 Ah SLA");
    EXPECT_EQ(notesPrompt(), 0) << "the answer closes the prompt";
    const auto dialogs = screen->dialogs();
    ASSERT_FALSE(dialogs.empty());
    // The first dialog is the file chooser, opened in the program directory with the day's name
    // and a csv filter.
    EXPECT_EQ(dialogs[0].title, "Enter A file Name");
    EXPECT_EQ(dialogs[0].directory, dir.path()) << "the program directory, not the working folder";
    EXPECT_EQ(dialogs[0].text, "Log-05-06-2016.csv") << "a name to keep, of the day";
    EXPECT_EQ(dialogs[0].filter, "*.csv");
    // The maintenance record is read after the battery type.
    const auto seen = commandsSeen();
    EXPECT_EQ(std::vector<std::uint8_t>(seen.end() - 2, seen.end()), (std::vector<std::uint8_t>{0xBA, 0xB5}));
}

TEST_F(DataLoggerTest, TheHeaderReadsTheRecordWithTheLinkHeldAfterATenthOfASecond) {
    std::vector<int> halt;  // Halt_Flag at each write
    // Records Halt_Flag at each backend write, to show that the link is held for the whole header
    // read.
    backend->setWriteObserver([&] { halt.push_back(Halt_Flag.load()); });
    backend->clearCalls();
    emulator->clearLog();
    startLogging(file("shift.csv"));
    backend->setWriteObserver(nullptr);

    const auto writes = backend->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].data[1], 0xB5);
    // The second write is the maintenance read 0xB5, made with 500 ms write and read timeouts.
    EXPECT_EQ(writes[1].writeMs, 500u);
    EXPECT_EQ(writes[1].readMs, 500u);
    EXPECT_EQ(halt, (std::vector<int>{1, 1}));
    EXPECT_EQ(Halt_Flag.load(), 0);
    const auto requests = emulator->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Virtual-clock gap between the two controller requests: at least 0.1 s and under 0.11 s.
    const double gap = requests[1].time - requests[0].time;
    EXPECT_GE(gap, 0.1);
    EXPECT_LT(gap, 0.11);
}

TEST_F(DataLoggerTest, TheTechniciansPromptIsWaitedForInStepsOfAHundredthOfASecondAndTheNoteCut) {
    std::vector<double> looks;  // virtual time at each look at the prompt
    // Logs virtual time at each look at the prompt and answers on the fourth look with a
    // 90-character note.
    screen->onProcessEvents([&] {
        looks.push_back(clock.delayedSeconds());
        if (looks.size() == 4) answerNotes(std::string(90, 'n'));
    });
    screen->answer({1, file("shift.csv")});
    Logger_Callback(TechPanel.load(), PANEL_TOGGLEBUTTON_52, ui::EVENT_COMMIT, 0, 0);
    ASSERT_EQ(looks.size(), 4u);
    // Successive looks are 0.01 s apart on the virtual clock.
    for (std::size_t i = 1; i < looks.size(); ++i) EXPECT_NEAR(looks[i] - looks[i - 1], 0.01, 1e-9);
    EXPECT_EQ(headerOf(file("shift.csv"))["Notes"], std::string(80, 'n')) << "at most 80 characters";
}

TEST_F(DataLoggerTest, TheHeaderCarriesTheCycleUsageAndHealthOfTheRecord) {
    struct Case {
        char unit;
        int days;
        int ampHours;
        const char* duration;
        int sohActive;
        int sohCycles;
        float soh;
        const char* cycle;
        const char* usage;
        const char* sohText;
    };
    // Usage is used divided by duration, cut toward zero. 91 of 26 weeks (182 days) gives 50, and
    // 200 days gives 109. 3499 of 7000 gives 49, and a duration of 0 or x gives 0. In these cases
    // SOH shows ---% at 4 cycles and the figure at 5, ---- when inactive, and 5.0 prints as "
    // 5.0%".
    const Case cases[] = {
        {'W', 91, 0, "26", 1, 5, 100.0f, "Weeks 26", "50", "100.0%"},
        {'W', 200, 0, "26", 1, 4, 80.0f, "Weeks 26", "109", "---%"},  // not limited to 100
        {'A', 0, 3500, "7000", 0, 9, 80.0f, "Amps 7000", "50", "----"},
        {'A', 0, 3499, "7000", 1, 9, 5.0f, "Amps 7000", "49", " 5.0%"},  // cut toward zero
        {'A', 0, 3500, "0", 1, 9, 80.0f, "Amps 0", "0", "80.0%"},       // no division by zero
        {'W', 91, 0, "x", 1, 9, 80.0f, "Weeks x", "0", "80.0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle + std::string(" ") + c.usage);
        emulator->modify([&](sim::ControllerState& s) {
            s.cycleUnit = c.unit;
            s.daysInService = static_cast<std::uint16_t>(c.days);
            s.ampHoursUsed = static_cast<std::uint32_t>(c.ampHours);
        });
        Duration.set(c.duration);
        SOHCalActive.store(c.sohActive);
        SOHCycleCount.store(c.sohCycles);
        SOHCalculation.store(c.soh);
        // Both flags are cleared so each click starts logging; with logger set, a click would stop
        // it instead.
        logger.store(0);
        LoggerToggle.store(0);
        startLogging(file("table.csv"));
        auto header = headerOf(file("table.csv"));
        EXPECT_EQ(header["Maint Cycle"], c.cycle);
        EXPECT_EQ(header["% of Usage"], c.usage);
        EXPECT_EQ(header["SOH"], c.sohText);
        EXPECT_EQ(CycleText.get(), c.unit == 'W' ? "Weeks" : "AmpHours");
    }
}

TEST_F(DataLoggerTest, AFailedMaintenanceReadStillWritesTheHeaderWithDashes) {
    SOHCalActive.store(0);
    // The emulator stays silent to every 0xB5 request, so the maintenance read fails.
    emulator->injectFault(sim::Fault::Silent, -1, 0, 0xB5);
    CycleText.set("Weeks");
    startLogging(file("shift.csv"));
    auto header = headerOf(file("shift.csv"));
    EXPECT_EQ(header["Date Installed"], "----");
    EXPECT_EQ(header["Maint Cycle"], "----");
    EXPECT_EQ(header["% of Usage"], "----");
    EXPECT_EQ(header["SOH"], "----");
    // The battery type comes from the earlier read and still fills in when the maintenance read
    // fails.
    EXPECT_EQ(header["Battery Type"], "35 Ah SLA");
    EXPECT_EQ(CycleText.get(), "Weeks") << "a failed read leaves the unit";
    EXPECT_EQ(logger.load(), 1);
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(screen->messages().size(), 0u) << "the failure is not reported";
}

TEST_F(DataLoggerTest, ARowCarriesTheReadingsInItsColumns) {
    setReadings();
    // Ld Watts is load amps times battery volts, 2.50 × 26.10 = 65.25. Cap is watts against 470
    // for type 1, 470 giving 100%. Writing the row also stores the day's date into the shared
    // record.
    EXPECT_EQ(rowNow(), "SN-1,5/6/2016, 10:0:7,5001-0040,01:05,470,100%, 65.25, 2.50,26.10,-4.00,30,31,32,-3,24,25\n");
    EXPECT_EQ(log_structure.get().date, "5/6/2016");
}

TEST_F(DataLoggerTest, RowColumnsFollowTheirFormats) {
    struct Case {
        int watts;
        int hours, minutes;
        char onBattery;
        const char* timeLeft;
        const char* cap;
        const char* ldWatts;
    };
    const Case cases[] = {
        {24, 72, 0, 0, "--:--", " 5%", "65.25"},  // Cap two wide; over 71 hours no time
        {470, 71, 59, 0, "71:59", "100%", "65.25"},
        {579, 0, 0, 1, "00:00", "123%", "-104.40"},  // on battery the battery current counts
    };
    setReadings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeLeft);
        log_structure.update([&](MeasurementRecord& r) { r.watts = c.watts; });
        ghours.store(c.hours);
        gminutes.store(c.minutes);
        AC_Status.store(c.onBattery);
        const std::string row = rowNow();
        EXPECT_NE(row.find(std::string(",") + c.timeLeft + "," + std::to_string(c.watts) + "," + c.cap + ", " +
                           c.ldWatts + ","),
                  std::string::npos)
            << row;
    }
}

// While a technician screen is active, each row also writes the watts as text to the PANEL_TIME
// control.
TEST_F(DataLoggerTest, ARowWhileATechnicianScreenIsUpShowsTheWatts) {
    setReadings();
    TechPanel.store(ui::LoadPanel(0, kTechFile, PANEL));
    ActiveScreen.store(1);
    rowNow();
    ASSERT_FALSE(screen->writes().empty());
    EXPECT_EQ(screen->writes().back().control, PANEL_TIME);
    EXPECT_EQ(std::get<std::string>(screen->writes().back().value), "470");
}

TEST_F(DataLoggerTest, NoRowWhileLoggingIsOffAndARowIsDroppedWhenTheFileCannotOpen) {
    setReadings();
    // With logger at 0, CreateLogFile creates no file.
    DataLogFile.set(file("rows.csv"));
    logger.store(0);
    CreateLogFile();
    EXPECT_FALSE(std::filesystem::exists(file("rows.csv")));
    logger.store(1);
    // A path in a missing folder drops the row silently: no message, and logging stays on.
    DataLogFile.set(file("missing/rows.csv"));
    CreateLogFile();
    EXPECT_TRUE(screen->messages().empty());
    EXPECT_EQ(logger.load(), 1);
}

TEST_F(DataLoggerTest, TheFirstRowComesAtOnceAndTheNextAtTheFirstCycleMoreThan60SecondsLater) {
    setReadings();
    DataLogFile.set(file("rows.csv"));
    logger.store(1);
    // Seconds after the first row at which a cycle runs, and whether it writes a row.
    const std::pair<int, bool> cases[] = {{60, false}, {61, true}};
    for (const auto& [gap, row] : cases) {
        SCOPED_TRACE(gap);
        std::filesystem::remove(file("rows.csv"));
        PollState state;
        clock.setCalendar(sys::CalendarTime{2016, 5, 6, 10, 0, 0});
        PollPass(state);  // 10:00:01
        EXPECT_EQ(rowsOf(file("rows.csv")).size(), 1u);
        clock.setCalendar(sys::CalendarTime{2016, 5, 6, 10, gap / 60, gap % 60});
        PollPass(state);
        EXPECT_EQ(rowsOf(file("rows.csv")).size(), row ? 2u : 1u);
    }

    // Five minutes of passes: rows 62 s apart (cycles come every 2 s).
    std::filesystem::remove(file("rows.csv"));
    PollState state;
    for (int i = 0; i < 300; ++i) PollPass(state);
    const auto rows = rowsOf(file("rows.csv"));
    ASSERT_EQ(rows.size(), 5u);
    // Five rows in 300 passes, each with 16 commas, which is 17 columns to match kColumns.
    for (const std::string& r : rows) EXPECT_EQ(std::count(r.begin(), r.end(), ','), 16) << r;  // 17 columns
}

TEST_F(DataLoggerTest, CancellingTheFileDialogLeavesNoFileAndTheToggleOff) {
    TechPanel.store(ui::LoadPanel(0, kTechFile, PANEL));
    // No dialog answer is queued, so the file chooser returns without a file.
    Logger_Callback(TechPanel.load(), PANEL_TOGGLEBUTTON_52, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(logger.load(), 0);
    EXPECT_EQ(LoggerToggle.load(), 0);
    EXPECT_EQ(ui::GetCtrlInt(TechPanel.load(), PANEL_TOGGLEBUTTON_52, -1), 0);
    // The fixture's directory stays empty: the start created no file and no Log folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(notesPrompt(), 0);
}

TEST_F(DataLoggerTest, AFileThatCannotBeOpenedStopsTheStartWithAMessage) {
    TechPanel.store(ui::LoadPanel(0, kTechFile, PANEL));
    startLogging(file("missing/shift.csv"));
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "Roreru-947");
    // The message text is compared byte for byte, spelling included.
    EXPECT_EQ(screen->messages()[0].text, " Uable to open the the logger file\n");
    EXPECT_EQ(screen->dialogs().back().kind, ui::Dialog::Kind::Message);
    EXPECT_EQ(logger.load(), 0);
    EXPECT_EQ(LoggerToggle.load(), 0);
    EXPECT_EQ(ui::GetCtrlInt(TechPanel.load(), PANEL_TOGGLEBUTTON_52, -1), 0);
    EXPECT_EQ(notesPrompt(), 0);
}

// Two ways to stop. A click after a toggle-started run stops it. A click with logger on but the
// latch at 0, as after start-up, stops it without opening a dialog. The file is untouched either
// way.
TEST_F(DataLoggerTest, AClickWhileLoggingStopsItAndLeavesTheFile) {
    startLogging(file("shift.csv"));
    ASSERT_EQ(logger.load(), 1);
    const std::string written = ReadFile(file("shift.csv"));
    const auto dialogs = screen->dialogs().size();
    Logger_Callback(TechPanel.load(), PANEL_TOGGLEBUTTON_52, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(logger.load(), 0);
    EXPECT_EQ(LoggerToggle.load(), 0);
    // Started at start-up (toggle latch 0): the click stops it without a dialog.
    logger.store(1);
    Logger_Callback(TechPanel.load(), PANEL_TOGGLEBUTTON_52, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(logger.load(), 0);
    EXPECT_EQ(LoggerToggle.load(), 0);
    EXPECT_EQ(screen->dialogs().size(), dialogs);
    EXPECT_EQ(ReadFile(file("shift.csv")), written);
}

TEST_F(DataLoggerTest, AChosenFileThatExistsStartsAfresh) {
    // Choosing an existing file truncates it; the new file starts with the header block.
    std::ofstream(file("shift.csv")) << "old rows\n";
    startLogging(file("shift.csv"));
    const std::string text = ReadFile(file("shift.csv"));
    EXPECT_EQ(text.find("old rows"), std::string::npos);
    EXPECT_TRUE(text.starts_with("Battery Type:, ")) << text;
}

// Start-up creates the Log folder and the dated file and points DataLogFile at it. It leaves the
// notes prompt open and logger at 0 until the prompt is answered.
TEST_F(DataLoggerTest, AtStartUpTheLoggerMakesItsFolderAndDatedFileAndAsksWithoutHolding) {
    setReadings();
    AutoDataLogger.store(1);
    StartAutoDataLogger();
    ASSERT_TRUE(std::filesystem::exists(ownFile()));
    EXPECT_EQ(DataLogFile.get(), ownFile());
    ASSERT_NE(notesPrompt(), 0) << "the prompt waits while start-up goes on";
    EXPECT_EQ(logger.load(), 0);

    // Monitoring runs while the prompt waits, without rows.
    PollState state;
    emulator->clearLog();
    // The update cycle (0x95 first) runs while the prompt waits, but the file stays empty.
    PollPass(state);
    ASSERT_FALSE(commandsSeen().empty());
    EXPECT_EQ(commandsSeen().front(), 0x95) << "the update cycle ran";
    EXPECT_EQ(ReadFile(ownFile()), "");

    answerNotes("night shift");
    EXPECT_EQ(logger.load(), 1);
    EXPECT_EQ(headerOf(ownFile())["Notes"], "night shift");
    // Ten lines after two passes: eight header lines, the columns and one row, because the second
    // pass falls within 60 s of the first row.
    for (int i = 0; i < 2; ++i) PollPass(state);
    const auto lines = Lines(ReadFile(ownFile()));
    ASSERT_EQ(lines.size(), 10u) << "eight header lines, the columns and the first row";
    EXPECT_TRUE(lines[9].starts_with("SN-1,5/6/2016, ")) << lines[9];
}

TEST_F(DataLoggerTest, ARestartTheSameDayAddsAHeaderBlockAndKeepsTheEarlierRows) {
    std::filesystem::create_directory(file("Log"));
    // A same-day file with an earlier header and row, which a restart must append to rather than
    // replace.
    const std::string morning = std::string("Battery Type:, 35 Ah SLA\n") + kColumns + "SN-1,5/6/2016, 8:0:1,row\n";
    std::ofstream(ownFile()) << morning;
    AutoDataLogger.store(1);
    StartAutoDataLogger();
    answerNotes("after restart");
    const std::string text = ReadFile(ownFile());
    ASSERT_TRUE(text.starts_with(morning)) << text;
    EXPECT_TRUE(text.substr(morning.size()).starts_with("Battery Type:, 35 Ah SLA\n"));
    EXPECT_EQ(logger.load(), 1);

    // The technician's click names the same dated file: it keeps its rows too,
    // whatever name was chosen.
    logger.store(0);
    startLogging(file("chosen.csv"));
    EXPECT_FALSE(std::filesystem::exists(file("chosen.csv")));
    EXPECT_TRUE(ReadFile(ownFile()).starts_with(text));
    EXPECT_EQ(logger.load(), 1);
}

TEST_F(DataLoggerTest, AtStartUpAnUnopenableFileIsANoticeAndLoggingStaysOff) {
    // A plain file named Log stops the folder from being created, so the dated file cannot open.
    std::ofstream(file("Log")) << "not a folder";
    AutoDataLogger.store(1);
    StartAutoDataLogger();
    ASSERT_EQ(screen->dialogs().size(), 1u);
    EXPECT_EQ(screen->dialogs()[0].kind, ui::Dialog::Kind::Notice);
    EXPECT_EQ(screen->dialogs()[0].text, " Uable to open the the logger file\n");
    EXPECT_EQ(notesPrompt(), 0);
    EXPECT_EQ(logger.load(), 0);
}

TEST_F(DataLoggerTest, WithoutAutoDataLoggerStartUpStartsNothing) {
    AutoDataLogger.store(0);
    StartAutoDataLogger();
    EXPECT_EQ(notesPrompt(), 0);
    EXPECT_FALSE(std::filesystem::exists(file("Log")));
}

TEST_F(DataLoggerTest, ThePollThreadRunsBesideTheStartUpPromptAndWritesRowsOnceTheHeaderIsDone) {
    setReadings();
    AutoDataLogger.store(1);
    StartAutoDataLogger();
    std::atomic<bool> stop{false};
    // Polls on its own thread until stopped, with a pass cap so a failure cannot hang the test.
    std::thread poll([&] {
        PollState state;
        for (int i = 0; i < 100000 && !stop.load(); ++i) PollPass(state);
    });
    // Readings go on while the prompt waits.
    const auto cycleRan = [&] {
        const auto seen = commandsSeen();
        return std::find(seen.begin(), seen.end(), 0x95) != seen.end();
    };
    // Yields until a 0x95 request appears, which shows the poll thread runs while the prompt is
    // open.
    for (int i = 0; i < 100000 && !cycleRan(); ++i) std::this_thread::yield();
    EXPECT_TRUE(cycleRan());
    EXPECT_EQ(ReadFile(ownFile()), "");
    answerNotes("threaded");
    // Rows come once the header is on the disk, never before it.
    for (int i = 0; i < 100000 && rowsOf(ownFile()).empty(); ++i) std::this_thread::yield();
    stop.store(true);
    poll.join();
    const auto lines = Lines(ReadFile(ownFile()));
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Battery Type:, 35 Ah SLA");
    EXPECT_EQ(lines[7], "Notes:, threaded");
    EXPECT_TRUE(lines[9].starts_with("SN-1,5/6/2016, ")) << lines[9];
}

}  // namespace
