// The event-log viewer: opening on the automatic log, the reader's rules for
// lines and fields, its size limits, the chooser and the manual upload's
// confirmation.

#include "tech/event_viewer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "monitor/event_log.hpp"
#include "monitor/panels.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// Handle given to TechPanel and passed to Event_Callback as the calling panel.
constexpr int kTech = 902;
// Sixteen comma-separated fields with padding. The table keeps fourteen of them, leaving out the
// fifth (0xabcd) and the seventh (02:05).
constexpr const char* kRow1 =
    "       ABC123,  5/15/2015 ,  9: 0: 0   ,     On Batt, 0xabcd,     87% ,  02:05,    0.05, 25.67,  3.10,"
    "     40,    38,   30,  200,   25,   24\n";
constexpr const char* kRow2 =
    "       ABC123,  5/16/2015 , 10: 1: 2   ,       On AC, 0x1001,     90% ,  --:--,    1.20, 26.00,  0.00,"
    "     41,    39,   31,   30,   26,   25\n";

class EventViewerTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        TechPanel = kTech;
        // The table is defined with 14 columns, one per field kept.
        screen->defineTable(PANEL_2_TABLE, 14);
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.path() + "/" + name;
        // Binary mode keeps CR LF line ends as written for the reader to handle.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    int open() {
        EXPECT_EQ(Event_Callback(kTech, PANEL_TOGGLEBUTTON, ui::EVENT_COMMIT, 0, 0), 0);
        return EventPanel.load();
    }
    std::vector<std::vector<std::string>> table() { return screen->tableRows(EventPanel.load(), PANEL_2_TABLE); }
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title + "|" + m.text);
        return out;
    }
};

TEST_F(EventViewerTest, OpensOnTheAutomaticLogWithFourteenColumns) {
    write(kEventLogFileName, EventLogHeader() + kRow1 + kRow2);
    SerialNumberBuf.set("OWN-1");
    const int panel = open();
    ASSERT_GT(panel, 0);
    // ActiveScreen is 3 while the viewer is open and stays 3 after its exit.
    EXPECT_EQ(ActiveScreen.load(), 3);
    EXPECT_EQ(screen->popups(), std::vector<int>{panel});
    const auto rows = table();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"       ABC123", "  5/15/2015 ", "  9: 0: 0   ", "     On Batt",
                                                 "     87% ", "    0.05", " 25.67", "  3.10", "     40", "    38",
                                                 "   30", "  200", "   25", "   24"}));
    int row = 0, column = 0;
    ui::GetActiveTableCell(panel, PANEL_2_TABLE, row, column);
    // The active cell ends on the last row read, row 2, column 2.
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(SerialNumberBuf.get(), "OWN-1");

    EXPECT_EQ(Exit_Callback(panel, PANEL_2_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(EventPanel.load(), 0);
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_EQ(ActiveScreen.load(), 3);
}

TEST_F(EventViewerTest, ReaderRules) {
    const std::string longField(40, 'x');
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> shown;  // columns 1, 2 and 4 of each row shown
    } cases[] = {
        {"first line dropped even when a row", std::string(kRow1) + kRow2, {"       ABC123|  5/16/2015 |       On AC"}},
        {"a blank line ends the reading", EventLogHeader() + kRow1 + "\n" + kRow2,
         {"       ABC123|  5/15/2015 |     On Batt"}},
        {"exactly Date is dropped, a blank before it is not", "h\nS,Date,t,n\nS, Date,t,n\n", {"S| Date|n"}},
        {"a run of commas is one separator", "h\n,,S,,D,t,n\n", {"S|D|n"}},
        {"missing fields leave cells empty", "h\nS\n", {"S||"}},
        {"long fields are cut at 31", "h\n" + longField + ",D\n", {std::string(31, 'x') + "|D|"}},
        {"long lines are cut at 199", "h\nS,D," + std::string(193, 'y') + ",NN\n", {"S|D|N"}},
        {"CR LF line ends", "h\r\nS,D\r\n", {"S|D|"}},
    };
    open();
    for (const auto& c : cases) {
        // Every case loads the same file name, and each load replaces the table's rows.
        DisplayLogData(write("view.csv", c.text));
        std::vector<std::string> got;
        for (const auto& row : table()) got.push_back(row[0] + "|" + row[1] + "|" + row[3]);
        EXPECT_EQ(got, c.shown) << c.what;
    }
}

TEST_F(EventViewerTest, SizeLimitsAndMissingFilesKeepTheTable) {
    open();  // no automatic log yet
    // With no automatic log, opening tells the user so, and the table stays empty.
    EXPECT_EQ(messageTexts().back(), "Roreru-947|No event have been logged at this time\n");
    DisplayLogData(write("one.csv", EventLogHeader() + kRow1));
    ASSERT_EQ(table().size(), 1u);

    DisplayLogData(write("empty.csv", ""));
    EXPECT_EQ(messageTexts().back(), "Event Log| The Event Log data file is empty. ");
    std::string big = EventLogHeader() + kRow2;
    // resize pads with '\n' up to 99999 bytes; the blank line right after the row ends the
    // reading, so only one row shows.
    big.resize(100000 - 1, '\n');  // blank lines after the last row: 99999 bytes are shown
    DisplayLogData(write("big.csv", big));
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(table()[0][1], "  5/16/2015 ");
    // One more byte makes 100000, which is refused with a message, and the table keeps the rows
    // already shown.
    DisplayLogData(write("bigger.csv", big + " "));
    EXPECT_EQ(messageTexts().back(),
              "Event Log| The Event Log Data File size is Larger\n  then is allowed. Please use Notepad or Excel\n"
              " to view it..\n");
    EXPECT_EQ(table()[0][1], "  5/16/2015 ");
}

// 49,000 two-byte lines stay under the size limit; the table takes them in
// one fill after it is emptied, not row by row.
TEST_F(EventViewerTest, AFileOfFortyNineThousandShortLinesIsShownInOneFill) {
    std::string text = EventLogHeader();
    // Each line is one letter and '\n', so 49000 lines add 98000 bytes to the header and stay
    // under 100000.
    for (int i = 0; i < 49000; ++i) text += std::string(1, static_cast<char>('a' + i % 26)) + "\n";
    ASSERT_LT(text.size(), 100000u);
    const int panel = open();
    const int before = screen->tableWrites();
    DisplayLogData(write("short.csv", text));
    EXPECT_EQ(screen->tableWrites() - before, 2) << "one emptying and one fill";
    const auto rows = table();
    ASSERT_EQ(rows.size(), 49000u);
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"a", "", "", "", "", "", "", "", "", "", "", "", "", ""}));
    // 48999 mod 26 is 15, so the last row holds 'p'.
    EXPECT_EQ(rows.back()[0], std::string(1, static_cast<char>('a' + 48999 % 26)));
    int row = 0, column = 0;
    ui::GetActiveTableCell(panel, PANEL_2_TABLE, row, column);
    EXPECT_EQ(std::make_pair(row, column), std::make_pair(49000, 2));
    // The one message is the one open() gave for the missing automatic log.
    EXPECT_TRUE(messageTexts().size() == 1) << "only the missing automatic log was told";
}

TEST_F(EventViewerTest, ViewChoosesAFileAndCancellingChangesNothing) {
    open();
    const std::string chosen = write("Ser_947_X.csv", EventLogHeader() + kRow1 + kRow2);
    // The chooser answers 1 with a path, and that file is loaded. Answer 0 (cancel) leaves the
    // table as it was.
    screen->answer(ui::Answer{1, chosen});
    ReadDisplay_Callback(EventPanel.load(), PANEL_2_VIEW, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(table().size(), 2u);
    screen->answer(ui::Answer{0, {}});
    ReadDisplay_Callback(EventPanel.load(), PANEL_2_VIEW, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(table().size(), 2u);
    const ui::Dialog asked = screen->dialogs().back();
    EXPECT_EQ(asked.title, "Enter A file Name");
    EXPECT_EQ(asked.directory, dir.path()) << "the program directory, not the working folder";
    EXPECT_EQ(asked.text, "") << "no pattern in the name field";
    EXPECT_EQ(asked.filter, "*.csv");
}

TEST_F(EventViewerTest, ReadUnitEventsAsksFirst) {
    open();
    emulator->addEvent(emulator->makeEvent(1, 0));
    screen->answer(ui::Answer{0, {}});  // "Continue?" declined
    ClearEvent_Callback(EventPanel.load(), PANEL_2_UPLOAD, ui::EVENT_COMMIT, 0, 0);
    // Declining the warning sends no command to the unit.
    EXPECT_TRUE(emulator->commands().empty());
    const auto dialogs = screen->dialogs();
    EXPECT_EQ(dialogs.back().title, "Warning");
    EXPECT_EQ(dialogs.back().text,
              "You are about to upload the EVENTS. \n all the EVENTS will be saved in the User Defined log file. \n"
              "                      Continue?");
}

TEST_F(EventViewerTest, AViewerThatCannotLoadOpensNothing) {
    screen->failLoadOf(PANEL_2);
    // When the panel fails to load, the callback returns -1 and leaves EventPanel and ActiveScreen
    // at 0, so ActiveScreen is set only after a successful load.
    EXPECT_EQ(Event_Callback(kTech, PANEL_TOGGLEBUTTON, ui::EVENT_COMMIT, 0, 0), -1);
    EXPECT_EQ(EventPanel.load(), 0);
    EXPECT_EQ(ActiveScreen.load(), 0);
}

}  // namespace
