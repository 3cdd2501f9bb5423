// The service trace: nothing while Debug is off, one stamped line per call
// (line breaks inside a text included), cut lines keep their line end within
// the limit, lines of two threads never mix.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "state/debug_log.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "tests/support/temp_dir.hpp"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Each test runs on a virtual clock with the temp directory as program directory and Debug on;
// TearDown turns Debug off again and clears the clock.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys::SetClock(&clock);
        sys::SetProgramDir(dir.path());
        DebugMode.store(1);
    }
    void TearDown() override {
        DebugMode.store(0);
        sys::SetClock(nullptr);
    }
    // The trace file sits in the program directory.
    std::string log() const { return ReadFile(dir.path() + "/System_Log.txt"); }

    // A fixed calendar time, so every stamp is predictable; the tests below show how it prints.
    sys::VirtualClock clock{sys::CalendarTime{2011, 3, 7, 9, 5, 3}};
    TempDir dir;
};

TEST_F(DebugLogTest, OffWritesNothing) {
    DebugMode.store(0);
    // Returns 0 even while off, and creates no file.
    EXPECT_EQ(System_Logger("Bad Power Meter Packet"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/System_Log.txt"));
}

TEST_F(DebugLogTest, LinesAreStampedWithoutLeadingZeros) {
    EXPECT_EQ(System_Logger("Bad Power Meter Packet"), 0);
    clock.setCalendar({2011, 3, 7, 23, 59, 59});
    // 23:59:59 plus 8 s gives 0:0:7 on the next day; the caller's "\n\r" gives way to the "\r\n"
    // the logger writes.
    clock.advance(std::chrono::seconds(8));  // past midnight
    System_Logger("Failed reading temperarture. Error Code = 8\n\r");
    EXPECT_EQ(log(),
              "3/7/2011 9:5:3 Bad Power Meter Packet\r\n"
              "3/8/2011 0:0:7 Failed reading temperarture. Error Code = 8\r\n");
}

TEST_F(DebugLogTest, ALongTextIsCutButKeepsItsLineEnd) {
    System_Logger(std::string(400, 'x'));
    System_Logger("next");
    const std::string text = log();
    const auto first = text.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    // The 15-character stamp plus 150 characters of text, so the text is cut to 150.
    EXPECT_EQ(first + 2, 167u);  // 165 characters and the line end
    EXPECT_EQ(text.substr(first + 2), "3/7/2011 9:5:3 next\r\n");
}

TEST_F(DebugLogTest, NoLinePassesItsLimitWithItsLineEnd) {
    const std::string stamp = "3/7/2011 9:5:3 ";  // 15 characters
    struct Case {
        const char* name;
        std::string text;
        bool printfForm;
        std::string line;  // as on the disk
    } const cases[] = {
        {"just fits", std::string(150, 'x'), false, stamp + std::string(150, 'x') + "\r\n"},
        {"one over", std::string(151, 'x'), false, stamp + std::string(150, 'x') + "\r\n"},
        {"through the printf form", std::string(600, 'y'), true, stamp + std::string(150, 'y') + "\r\n"},
        // an escape the cut would split is left out whole
        {"escape at the cut", std::string(149, 'x') + "\nz", false, stamp + std::string(149, 'x') + "\r\n"},
    };
    // The file is removed before each case so log() holds only that case's line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path() + "/System_Log.txt");
        if (c.printfForm)
            System_Loggerf("%s", c.text.c_str());
        else
            System_Logger(c.text);
        EXPECT_EQ(log(), c.line);
    }
}

// Breaks inside a text are written as backslash escapes; a break at the end is dropped in favour
// of the line's own "\r\n".
TEST_F(DebugLogTest, LineBreaksInATextKeepItOneLine) {
    struct Case {
        std::string text, written;
    } const cases[] = {
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\r\n\nb", "a\\r\\n\\nb"},
        // a caller's own line end gives way to the line's
        {"Guage Message Thrown away\n", "Guage Message Thrown away"},
        {"Error Code = 8\n\r", "Error Code = 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::filesystem::remove(dir.path() + "/System_Log.txt");
        System_Logger(c.text);
        EXPECT_EQ(log(), "3/7/2011 9:5:3 " + c.written + "\r\n");
    }
}

TEST_F(DebugLogTest, AnUnwritableDirectoryLosesTheLineQuietly) {
    // A directory that does not exist: the line is lost and the call still returns 0.
    sys::SetProgramDir(dir.path() + "/missing");
    EXPECT_EQ(System_Logger("lost"), 0);
}

TEST_F(DebugLogTest, TwoThreadsNeverMixWithinALine) {
    // Each thread writes 200 lines of 100 copies of its own letter.
    const auto writer = [](char c) {
        for (int i = 0; i < 200; ++i) System_Logger(std::string(100, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::istringstream lines(log());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // getline leaves the '\r', so the 100 characters before it are the text; a mixed line
        // would hold both letters.
        const std::string body = line.substr(line.size() - 101, 100);
        EXPECT_TRUE(body == std::string(100, 'a') || body == std::string(100, 'b')) << line;
    }
    // 2 threads times 200 lines: no line lost.
    EXPECT_EQ(count, 400);
}

}  // namespace
