// Event uploads against the in-process controller: the automatic upload into
// "Log_file_940.csv" with its progress popup, stop button and failure paths,
// and the manual upload into a chosen file. The controller's new-event counter
// tells whether events were let go. Every test runs under each way the
// controller may number its new events.

#include "monitor/events.hpp"
#include "notify/cart_service.hpp"
#include "notify/program_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <future>
#include <thread>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "link/readings.hpp"
#include "monitor/event_log.hpp"
#include "monitor/panels.hpp"
#include "monitor/progress_popup.hpp"
#include "monitor/status.hpp"
#include "state/settings.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "tests/support/link_fixture.hpp"
#include "tests/support/soap_server.hpp"

namespace sim {
// Test names show the numbering, not its bytes.
void PrintTo(Numbering numbering, std::ostream* out) {
    static const char* const kNames[] = {"oldest first", "newest first", "shuffled"};
    *out << kNames[static_cast<int>(numbering)];
}
}  // namespace sim

using namespace testing_support;
using testing_support::SoapServer;

namespace {

class EventsTest : public LinkTest, public ::testing::WithParamInterface<sim::Numbering> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        emulator->setNumbering(GetParam(), 7);
    }
    bool oldestFirst() const { return GetParam() == sim::Numbering::OldestFirst; }
    // The new events in the order the read request names them.
    std::vector<sim::EventRecord> numbered() const { return emulator->state().numberedNewEvents(); }
    // The log's text when its rows are these records, in this order.
    static std::string logOf(const std::vector<sim::EventRecord>& records) {
        std::string text = EventLogHeader();
        for (const auto& record : records) text += EventLogRow(record.bytes);
        return text;
    }
    // Every event of the store is in the log; returns the rows there beyond
    // one each (copies, which only numbers that moved during a pass make).
    int expectEachStoredEventLogged() const {
        std::map<std::string, int> left;
        for (const auto& row : rows(log())) ++left[row + "\n"];
        const auto events = emulator->state().events;
        for (std::size_t slot = 1; slot < events.size(); ++slot)
            EXPECT_GT(left[EventLogRow(events[slot].bytes)]--, 0) << "event " << slot << " is missing";
        int copies = 0;
        for (const auto& [row, n] : left) copies += std::max(n, 0);
        return copies;
    }
    // An event no other in a test equals: its battery volts tell it apart.
    sim::EventRecord distinct(int id) const {
        sim::EventRecord event = emulator->makeEvent(1 + id % 15, 0);
        event.setWord(24, 50000u + static_cast<unsigned>(id));
        return event;
    }
    // A clear the controller takes while every attempt of its exchange is
    // told the write failed; the poll thread then reconnects.
    void clearTakenThoughReportedFailed() {
        emulator->takeClearsReportingFailure(3);
        EXPECT_NE(ClearUploadedEvents(), COM_OK);
        ASSERT_EQ(newEvents(), 0) << "taken all the same";
        FirmwareKind.store(FIRMWARE_APPLICATION);
    }
    void addEvents(int n) {
        for (int i = 0; i < n; ++i) emulator->addEvent(emulator->makeEvent(1 + i % 15, 0));
    }
    std::string logPath() const { return dir.path() + "/" + kEventLogFileName; }
    std::string log() const { return ReadFile(logPath()); }
    // Rows of an event-log text (lines after the header).
    static std::vector<std::string> rows(const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = text.find('\n');
        while (at != std::string::npos && at + 1 < text.size()) {
            const std::size_t end = text.find('\n', at + 1);
            out.push_back(text.substr(at + 1, end - at - 1));
            at = end;
        }
        return out;
    }
    int newEvents() const { return emulator->state().newEvents; }
    int slidersLoaded() const {
        const auto loads = screen->loads();
        return static_cast<int>(std::count(loads.begin(), loads.end(), SLIDER));
    }
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title + "|" + m.text);
        return out;
    }
    // The automatic upload as the status step runs it.
    bool upload() {
        const bool clear = Get_Events();
        if (clear) ClearUploadedEvents();
        return clear;
    }
    // The stop button pressed (and confirmed) when the loop looks for the k-th time.
    int passes = 0;  // times the upload let user-interface events run
};

TEST_P(EventsTest, NoEventsMakeTheLogWithItsHeaderOnly) {
    EXPECT_TRUE(upload());
    EXPECT_EQ(log(), EventLogHeader());
    EXPECT_EQ(slidersLoaded(), 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_P(EventsTest, EveryNewEventBecomesARowInOrderAndTheNextBatchAppends) {
    addEvents(9);
    const auto expected = numbered();
    EXPECT_TRUE(upload());
    EXPECT_EQ(newEvents(), 0);
    EXPECT_EQ(slidersLoaded(), 0);
    EXPECT_EQ(log(), logOf(expected));

    addEvents(3);
    EXPECT_TRUE(upload());
    const std::string text = log();
    EXPECT_EQ(rows(text).size(), 12u);
    EXPECT_EQ(text.find("Serial Number", 1), std::string::npos);  // one header
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_P(EventsTest, TenEventsShowTheProgressPopupFromSlideZero) {
    addEvents(10);
    std::vector<int> haltDuringReads;
    screen->onProcessEvents([&] { haltDuringReads.push_back(Halt_Flag.load()); });
    EXPECT_TRUE(upload());
    ASSERT_EQ(slidersLoaded(), 1);
    std::vector<int> slides;
    int maximum = -1;
    for (const auto& w : screen->writes()) {
        if (w.control == SLIDER_EVENTNUM) slides.push_back(std::get<int>(w.value));
        if (w.control == std::string(SLIDER_EVENTNUM) + ".ATTR_MAX_VALUE") maximum = std::get<int>(w.value);
    }
    EXPECT_EQ(maximum, 10);
    ASSERT_EQ(slides.size(), 10u);
    EXPECT_EQ(slides.front(), 0);
    EXPECT_EQ(slides.back(), 9);
    EXPECT_EQ(haltDuringReads, std::vector<int>(10, 1));
    EXPECT_EQ(EventUploadPopup(), 0);
    EXPECT_TRUE(screen->popups().empty());
}

// The stop button of the poll thread's upload asks without waiting: the
// reads go on while the question is open, "Yes" stops the upload before its
// next read (the rows written stay, the events go), "No" lets it go on, and
// an upload that ends closes its question.
TEST_P(EventsTest, TheStopQuestionNeverHoldsTheUploadAndYesStopsItBeforeItsNextRead) {
    addEvents(12);
    giStopUpland = 1;  // the technician's loops' own request: not this upload's
    screen->onProcessEvents([this] {
        ++passes;
        if (passes == 3) ExitSlideCallback(EventUploadPopup(), "", ui::EVENT_COMMIT, 0, 0);
        // Looked at before reading index 5, the question open since index 2.
        if (passes == 6) {
            const auto commands = emulator->commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), 5);
            EXPECT_TRUE(screen->answerAsk(kStopQuestionKind, 1));
        }
    });
    EXPECT_TRUE(upload());
    EXPECT_EQ(rows(log()).size(), 5u);
    EXPECT_EQ(newEvents(), 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
    const ui::Dialog asked = screen->dialogs().front();
    EXPECT_EQ(asked.kind, ui::Dialog::Kind::Confirm);
    EXPECT_EQ(asked.title + "|" + asked.text, "Message Info| Do you want to stop the upload Process??");
    EXPECT_EQ(EventUploadPopup(), 0);
}

TEST_P(EventsTest, NoLetsTheUploadGoOnAndAnUploadThatEndsClosesItsQuestion) {
    addEvents(12);
    screen->onProcessEvents([this] {
        ++passes;
        if (passes == 3 || passes == 8) ExitSlideCallback(EventUploadPopup(), "", ui::EVENT_COMMIT, 0, 0);
        if (passes == 5) {
            EXPECT_TRUE(screen->answerAsk(kStopQuestionKind, 0));
        }
    });
    EXPECT_TRUE(upload());
    EXPECT_EQ(passes, 12);
    EXPECT_EQ(rows(log()).size(), 12u);
    // The question asked at index 7 was never answered: it went with its upload.
    EXPECT_FALSE(screen->asking(kStopQuestionKind));
    EXPECT_EQ(screen->dismissedNotices(), std::vector<std::string>{kStopQuestionKind});
}

// The manual upload runs on the user-interface thread, which waits for the
// answer: declining a second request before the loop looks withdraws it.
TEST_P(EventsTest, DecliningASecondStopRequestOfTheManualUploadWithdrawsIt) {
    addEvents(40);
    screen->answer(ui::Answer{1, dir.path() + "/mine.csv"});
    screen->onProcessEvents([this] {
        if (++passes != 3) return;
        ExitSlideCallback(slideHandle.load(), "", ui::EVENT_COMMIT, 0, 0);
        EXPECT_EQ(giStopUpland.load(), 1);
        screen->answer(ui::Answer{0, {}});
        ExitSlideCallback(slideHandle.load(), "", ui::EVENT_COMMIT, 0, 0);
    });
    EXPECT_TRUE(Read_Unit_Events());
    EXPECT_EQ(passes, 40);
    EXPECT_EQ(rows(ReadFile(dir.path() + "/mine.csv")).size(), 40u - 17u);
}

TEST_P(EventsTest, FailedReadKeepsTheEventsAndTheNextTryCompletesTheFile) {
    addEvents(6);
    const auto expected = numbered();
    emulator->failEventRead(4, -1);
    EXPECT_FALSE(upload());
    EXPECT_EQ(rows(log()).size(), 3u);
    EXPECT_EQ(newEvents(), 6);
    const auto texts = messageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, 40), "Failed|Failed reading event . Error Code");
    EXPECT_EQ(Halt_Flag.load(), 0);

    emulator->failEventRead(0, 0);
    emulator->clearLog();
    EXPECT_TRUE(upload());
    // The pass goes on at the event that failed: no row twice, and no count
    // read before it (the pass is never started again midway).
    EXPECT_EQ(log(), logOf(expected));
    EXPECT_EQ(emulator->requests()[0].frame, RequestFrame({0xA2, 0x20, 4, 0}));
    EXPECT_EQ(newEvents(), 0);

    // A count that grew during a pass starts a new pass from the first
    // event, which writes only the one not written yet.
    addEvents(3);
    emulator->failEventRead(2, -1);
    EXPECT_FALSE(upload());
    emulator->failEventRead(0, 0);
    addEvents(1);
    EXPECT_FALSE(upload()) << "the pass of three ends, and the count says four";
    EXPECT_TRUE(upload());
    const int copies = expectEachStoredEventLogged();
    if (oldestFirst()) EXPECT_EQ(copies, 0);
    else EXPECT_LE(copies, 1) << "the one event that moved the numbers";
}

TEST_P(EventsTest, ThreeFailuresInARowAtOneEventSkipItAndTheOthersArrive) {
    addEvents(8);
    const auto stored = numbered();
    emulator->failEventRead(6, -1);
    EXPECT_FALSE(upload());
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 8);
    // The third try skips it; three read time-outs have used that cycle's
    // time, so the two after it come in the next.
    EXPECT_FALSE(upload());
    EXPECT_TRUE(upload());
    EXPECT_EQ(newEvents(), 0);
    const auto texts = messageTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Event Log|Event 6 could not be read from the controller and is not in the event log.\n");
    // Every other event is on disk, each once.
    auto expected = stored;
    expected.erase(expected.begin() + 5);
    EXPECT_EQ(log(), logOf(expected));
}

TEST_P(EventsTest, EventsLoggedDuringAnUploadAreNotClearedUnread) {
    addEvents(12);  // the popup's passes let the test add events meanwhile
    screen->onProcessEvents([this] {
        if (++passes == 5) addEvents(1);
    });
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 13);
    screen->onProcessEvents(nullptr);
    emulator->clearLog();
    EXPECT_TRUE(upload());
    EXPECT_EQ(newEvents(), 0);
    // Whatever the numbers name, the new pass reads all thirteen and writes
    // what the first did not.
    const auto commands = emulator->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), 13);
    const int copies = expectEachStoredEventLogged();
    if (oldestFirst()) EXPECT_EQ(copies, 0);
    else EXPECT_LE(copies, 1);
}

// What the upload wrote is forgotten only once the controller took the
// clear: a clear that got no answer leaves the events there, and the next
// cycle's count finds them written.
TEST_P(EventsTest, AClearTheControllerDidNotTakeWritesNothingAgain) {
    addEvents(3);
    EXPECT_TRUE(Get_Events());
    emulator->setPlugged(false);
    EXPECT_NE(ClearUploadedEvents(), COM_OK);
    emulator->setPlugged(true);
    EXPECT_EQ(newEvents(), 3);
    EXPECT_TRUE(upload());
    EXPECT_EQ(newEvents(), 0);
    EXPECT_EQ(rows(log()).size(), 3u);
}

// A clear whose exchange failed may have been taken all the same: the next
// count, even one equal to the last pass's, begins a new pass, so events
// logged before any status read could tell are read and written too.
TEST_P(EventsTest, AfterAFailedClearTheNextCountBeginsANewPass) {
    for (int i = 0; i < 3; ++i) emulator->addEvent(distinct(i));
    EXPECT_TRUE(Get_Events());
    ASSERT_NO_FATAL_FAILURE(clearTakenThoughReportedFailed());
    for (int i = 3; i < 6; ++i) emulator->addEvent(distinct(i));
    EXPECT_TRUE(upload());
    EXPECT_EQ(newEvents(), 0);
    EXPECT_EQ(rows(log()).size(), 6u);
    EXPECT_EQ(expectEachStoredEventLogged(), 0);
}

// A long backlog is read a second's worth at a time, once a cycle: the
// status step never waits longer for it. Its popup stays open from the
// first slice to the last.
TEST_P(EventsTest, ACountAboveWhatTheControllerHoldsIsReadAsItsCapacityASecondEachCycle) {
    addEvents(3);
    emulator->modify([](sim::ControllerState& st) { st.newEvents = 65535; });
    DebugMode.store(1);
    emulator->clearLog();
    int calls = 0;
    double longest = 0;
    bool cleared = false;
    while (!cleared && calls < 100) {
        ++calls;
        const double start = clock.elapsedSeconds();
        cleared = upload();
        longest = std::max(longest, clock.elapsedSeconds() - start);
        if (!cleared) {
            EXPECT_NE(EventUploadPopup(), 0) << "the popup stays open between slices";
        }
    }
    EXPECT_TRUE(cleared);
    EXPECT_GT(calls, 2);
    // A slice ends at the first read that finds its second over.
    EXPECT_LE(longest, 1.05);
    EXPECT_GT(longest, 0.9);
    EXPECT_EQ(slidersLoaded(), 1);
    EXPECT_EQ(EventUploadPopup(), 0);
    const auto commands = emulator->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), 2015);
    EXPECT_NE(debugLog().find("The controller reports 65535 new events; 2015 are read"), std::string::npos);
}

// A paused upload whose events no longer wait (the counter went without
// this program's clear) is over: its popup goes, the rows it read stay, and
// the next upload is a new pass over the events new since. The stop request
// of the technician's loops (the manual upload, the dumps) is not this
// upload's.
TEST_P(EventsTest, APausedUploadIsOverOnceNoEventsWaitForIt) {
    addEvents(400);
    EXPECT_FALSE(upload());
    ASSERT_NE(EventUploadPopup(), 0);
    const std::size_t read = rows(log()).size();
    emulator->resetEventCounter();
    Update_Status();
    EXPECT_EQ(EventUploadPopup(), 0);
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_FALSE(EventUploadUnderWay());
    for (int i = 0; i < 12; ++i) emulator->addEvent(distinct(i));
    int calls = 0;
    while (!upload() && ++calls < 10) giStopUpland = 1;
    EXPECT_LT(calls, 10);
    EXPECT_EQ(rows(log()).size(), read + 12);
    EXPECT_EQ(newEvents(), 0);
}

// Once the program's end has begun, the upload reads no further event, even
// in the middle of a slice, and its popup is gone when the step returns; the
// rows read before are on the disk and the events stay in the controller.
TEST_P(EventsTest, OnceTheProgramsEndHasBegunNoEventIsReadAndThePopupCloses) {
    addEvents(400);
    int readsBefore = -1;
    screen->onProcessEvents([&] {
        if (++passes != 5) return;
        const auto commands = emulator->commands();
        readsBefore = static_cast<int>(std::count(commands.begin(), commands.end(), 0xA2));
        BeginProgramEnd();
    });
    EXPECT_FALSE(upload());
    auto commands = emulator->commands();
    EXPECT_EQ(readsBefore, 4);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), readsBefore) << "a read after the end began";
    EXPECT_EQ(EventUploadPopup(), 0);
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_EQ(rows(log()).size(), 4u);
    EXPECT_EQ(newEvents(), 400);

    emulator->clearLog();
    EXPECT_FALSE(upload());
    commands = emulator->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), 0);
    EXPECT_EQ(slidersLoaded(), 1);
    EXPECT_EQ(newEvents(), 400);
}

TEST_P(EventsTest, TheAutomaticUploadWritesEmptySlotsLikeAnyRecord) {
    sim::EventRecord empty = emulator->makeEvent(2, 0);
    empty.setWord(2, kEmptyEventDate);
    emulator->addEvent(emulator->makeEvent(1, 0));
    emulator->addEvent(empty);
    const auto expected = numbered();
    EXPECT_TRUE(upload());
    EXPECT_EQ(log(), logOf(expected));
    EXPECT_NE(log().find(EventLogRow(empty.bytes)), std::string::npos);
}

TEST_P(EventsTest, FailuresAtDifferentEventsDoNotCountTogether) {
    addEvents(8);
    emulator->failEventRead(6, -1);
    EXPECT_FALSE(upload());
    EXPECT_FALSE(upload());
    emulator->failEventRead(7, -1);
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 8);
}

TEST_P(EventsTest, FailedCountReadTouchesNothing) {
    addEvents(2);
    emulator->injectFault(sim::Fault::Silent, -1, 0, 0xA1);
    EXPECT_FALSE(upload());
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    EXPECT_EQ(newEvents(), 2);
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_P(EventsTest, ALogThatCannotBeOpenedKeepsTheEventsAndSaysSoOnce) {
    addEvents(2);
    std::filesystem::create_directory(logPath());  // not a file: cannot be opened for writing
    EXPECT_FALSE(upload());
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 2);
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "Event Log");
    std::filesystem::remove(logPath());
    EXPECT_TRUE(upload());
    EXPECT_EQ(rows(log()).size(), 2u);
}

TEST_P(EventsTest, AFullDiskKeepsTheEventsAndLeavesNoHalfRow) {
    addEvents(5);
    const std::size_t header = EventLogHeader().size();
    const std::size_t row = EventLogRow(emulator->state().events[1].bytes).size();
    // Room for the header, two rows and half of the third.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = header + 2 * row + row / 2;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool cleared = Get_Events();
    const bool clearedOnRetry = Get_Events();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(cleared);
    EXPECT_FALSE(clearedOnRetry);
    EXPECT_EQ(log().size(), header + 2 * row);
    EXPECT_EQ(newEvents(), 5);
    // Said once, not at every cycle, until an upload gets its rows on disk.
    EXPECT_EQ(messageTexts().size(), 1u);
    EXPECT_TRUE(upload());
    EXPECT_EQ(rows(log()).size(), 5u);
}

TEST_P(EventsTest, ManualUploadCancelledKeepsTheCounter) {
    addEvents(3);
    SerialNumberBuf.set("KRV-42");
    screen->answer(ui::Answer{0, {}});
    EXPECT_FALSE(Read_Unit_Events());
    const ui::Dialog asked = screen->dialogs().back();
    EXPECT_EQ(asked.directory, dir.path()) << "the program directory, not the working folder";
    EXPECT_EQ(asked.text, "Ser_947_KRV-42.csv");
    EXPECT_EQ(asked.filter, "*.csv");
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(newEvents(), 3);
    EXPECT_TRUE(emulator->commands().empty());
}

TEST_P(EventsTest, ManualUploadReadsFromEighteenSkipsEmptySlotsAndAppends) {
    addEvents(40);
    const auto events = numbered();
    const std::string chosen = dir.path() + "/mine.csv";
    std::ofstream(chosen) << "old header\nold row\n";
    screen->answer(ui::Answer{1, chosen});
    EXPECT_TRUE(Read_Unit_Events());
    EXPECT_EQ(Halt_Flag.load(), 0);
    // Events it did not read stay for the automatic upload.
    EXPECT_EQ(newEvents(), 40);

    // Numbers 18 to 57 were asked for; 41 and on are empty slots.
    std::string want = "old header\nold row\n";
    for (std::size_t number = 18; number <= events.size(); ++number) want += EventLogRow(events[number - 1].bytes);
    EXPECT_EQ(ReadFile(chosen), want);
    const auto commands = emulator->commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], 0xAA);
    EXPECT_EQ(commands[1], 0xA1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA3), 0);
    const auto requests = emulator->requests();
    EXPECT_EQ(requests[2].frame[3], 18);
    // Half a second between the stored count and the new count.
    EXPECT_NEAR(requests[1].time - requests[0].time, 0.5, 0.05);
}

TEST_P(EventsTest, ManualFileNameKeepsOnlySafeCharacters) {
    SerialNumberBuf.set("AB-1_2/../x y");
    EXPECT_EQ(ManualEventFileName(), "Ser_947_AB-1_2____x_y.csv");
}

// With cart reporting on, each event also goes to the cart-management service.
class EventServiceTest : public EventsTest {
protected:
    void SetUp() override {
        EventsTest::SetUp();
        ASSERT_TRUE(server.started());
        FleetActive = 1;
        URLaddress.set(server.baseUrl());
    }
    std::vector<std::string> wendrelTexts() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages())
            if (m.title == "Error Wendrel") out.push_back(m.text);
        return out;
    }
    // The upload hands its lines to the sender thread; the checks below wait
    // for it to have sent them. The counter waits for the lines: the status
    // step's next cycle (its bit still set) clears it.
    bool uploadAndSend() {
        bool cleared = upload();
        WaitForCartService();
        if (!cleared && newEvents() > 0) cleared = upload();
        return cleared;
    }
    SoapServer server;
};

TEST_P(EventServiceTest, EachEventArrivesAsItsLine) {
    Cart_Location.set("Ward <3> & \"Co\"");
    addEvents(3);
    const auto events = numbered();
    EXPECT_TRUE(uploadAndSend());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].action, "http://tempuri.org/ICartStatusService/SendEventData");
        EXPECT_EQ(received[i].to, server.baseUrl() + "/CartStatusService.svc");
        EXPECT_EQ(received[i].text, EventReportLine(events[i].bytes));
    }
    EXPECT_NE(received[0].text.find(",Ward <3> & \"Co\","), std::string::npos);
    EXPECT_TRUE(wendrelTexts().empty());
}

TEST_P(EventServiceTest, AnswersThatSayNoAreShownAndTheUploadGoesOn) {
    for (const auto mode : {SoapServer::Mode::Fault, SoapServer::Mode::Http500}) {
        ASSERT_TRUE(server.setMode(mode));
        addEvents(3);
        const std::size_t before = server.received().size();
        const std::size_t shown = wendrelTexts().size();
        EXPECT_TRUE(uploadAndSend());
        EXPECT_EQ(server.received().size(), before + 3);
        const auto all = wendrelTexts();
        ASSERT_EQ(all.size(), shown + 3);
        const std::vector<std::string> texts(all.begin() + static_cast<long>(shown), all.end());
        EXPECT_NE(texts[0].find(mode == SoapServer::Mode::Fault ? SoapServer::kFaultReason : "500"), std::string::npos)
            << texts[0];
        EXPECT_EQ(texts[0].back(), '\n');
    }
    EXPECT_EQ(rows(log()).size(), 6u);
}

TEST_P(EventServiceTest, ADeadServiceCostsOneTryPerUpload) {
    // Nothing listens: the first line fails at once and the rest are not tried.
    URLaddress.set("http://127.0.0.1:" + std::to_string(ClosedPort()));
    addEvents(4);
    EXPECT_TRUE(uploadAndSend());
    EXPECT_EQ(wendrelTexts().size(), 1u);
    EXPECT_EQ(rows(log()).size(), 4u);

    // A server that takes the call and never answers: one time-out.
    URLaddress.set(server.baseUrl());
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    std::ofstream(dir.path() + "/app.config")
        << "<configuration><appSettings><add key=\"CallTimeoutSeconds\" value=\"1\"/></appSettings></configuration>";
    addEvents(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(uploadAndSend());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(wendrelTexts().size(), 2u);
    EXPECT_EQ(rows(log()).size(), 8u);
}

// While the upload waits for the user interface (the popup's stop button),
// the service client's lock is free: the user-interface thread takes it for
// the cart report and the URL test, and must never wait for this thread.
TEST_P(EventServiceTest, TheServiceLockIsFreeWhileTheUploadWaitsForTheUserInterface) {
    addEvents(12);
    int checks = 0, free = 0;
    // Kept until the upload has ended: a thread still waiting for the lock
    // then gets it.
    std::vector<std::future<void>> others;
    screen->onProcessEvents([&] {
        ++checks;
        others.push_back(std::async(std::launch::async, [] {
            Initialize_OBRAN_Norvo_Proxies();
            Close_OBRAN_Norvo_Proxies();
        }));
        if (others.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready) ++free;
    });
    EXPECT_TRUE(uploadAndSend());
    screen->onProcessEvents(nullptr);
    others.clear();
    EXPECT_GT(checks, 0);
    EXPECT_EQ(free, checks);
    EXPECT_EQ(server.received().size(), 12u);
}

// The controller keeps the events until the sender has dealt with every
// line of the upload: a crash meanwhile loses no line, the next start sends
// them again. Meanwhile each cycle only reads the count, not the events.
TEST_P(EventServiceTest, TheCounterWaitsForEveryLineAndNoEventIsReadTwiceMeanwhile) {
    ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(500)));
    addEvents(3);
    EXPECT_FALSE(upload());
    EXPECT_EQ(rows(log()).size(), 3u);
    for (int cycle = 0; cycle < 2; ++cycle) {
        emulator->clearLog();
        EXPECT_FALSE(upload());
        EXPECT_EQ(emulator->commands(), std::vector<std::uint8_t>{0xA1}) << "cycle " << cycle;
    }
    EXPECT_EQ(newEvents(), 3);
    WaitForCartService();
    emulator->clearLog();
    EXPECT_TRUE(upload());
    EXPECT_EQ(emulator->commands(), (std::vector<std::uint8_t>{0xA1, 0xA3})) << "the recount, then the clear";
    EXPECT_EQ(newEvents(), 0);
    EXPECT_EQ(rows(log()).size(), 3u);
    EXPECT_EQ(server.received().size(), 3u);
}

// An event the controller logs while the lines wait: the upload reads the
// count again and writes and sends only that one; the counter waits for
// every line handed over since it was last cleared.
TEST_P(EventServiceTest, EventsLoggedWhileTheLinesWaitAreWrittenAndSentOnce) {
    ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(300)));
    addEvents(2);
    auto expected = numbered();
    EXPECT_FALSE(upload());
    addEvents(1);
    expected.push_back(emulator->state().events.back());
    EXPECT_FALSE(upload());
    EXPECT_EQ(log(), logOf(expected));
    EXPECT_EQ(newEvents(), 3);
    EXPECT_TRUE(uploadAndSend());
    EXPECT_EQ(newEvents(), 0);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(received[i].text, EventReportLine(expected[i].bytes)) << i;
}

// Two equal records are two events: each is written once, and a pass that
// reads them again (the count went down, so it starts from the first event)
// skips each as often as it was written; an equal one logged after them is
// a new event.
TEST_P(EventServiceTest, EqualRecordsAreTwoEventsAndEachIsWrittenOnce) {
    const sim::EventRecord other = emulator->makeEvent(5, 0);
    const sim::EventRecord twin = emulator->makeEvent(3, 0);
    emulator->addEvent(other);
    emulator->addEvent(twin);
    emulator->addEvent(twin);
    auto expected = numbered();
    expected.push_back(twin);
    ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(300)));
    EXPECT_FALSE(upload());
    // The controller no longer counts the first as new. Whether the lines are
    // done by now (the counter then goes) depends on the machine's pace; what
    // the pass from the first event writes does not.
    emulator->modify([](sim::ControllerState& st) { st.newEvents = 2; });
    upload();
    EXPECT_EQ(rows(log()).size(), 3u) << "the twins read again are not written again";
    emulator->addEvent(twin);
    EXPECT_FALSE(upload());
    EXPECT_TRUE(uploadAndSend());
    EXPECT_EQ(log(), logOf(expected));
    EXPECT_EQ(server.received().size(), 4u);
    // Forgotten with the clear: the same record logged again is a new event.
    emulator->addEvent(twin);
    EXPECT_TRUE(uploadAndSend());
    EXPECT_EQ(rows(log()).size(), 5u);
}

// A line the full queue drops was dealt with: the counter does not wait for
// it, and the upload says in one debug line how many it dropped.
TEST_P(EventServiceTest, LinesAFullQueueDropsAreCountedInOneLineAndDoNotHoldTheCounter) {
    std::ofstream(dir.path() + "/app.config")
        << "<configuration><appSettings><add key=\"CallTimeoutSeconds\" value=\"1\"/></appSettings></configuration>";
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    DebugMode.store(1);
    addEvents(1);
    EXPECT_FALSE(upload());
    // The sender holds the first line, so the queue's whole room is free.
    const auto patience = std::chrono::steady_clock::now() + SoapServer::kPatience;
    while (server.received().empty() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.received().size(), 1u);
    constexpr int kMore = static_cast<int>(kMaxQueuedServiceLines) + 10;
    addEvents(kMore);
    // More than a cycle's second of reads: the upload takes two.
    for (int cycle = 0; cycle < 5 && rows(log()).size() < 1u + kMore; ++cycle) EXPECT_FALSE(upload());
    EXPECT_EQ(rows(log()).size(), 1u + kMore);
    const std::string logged = debugLog();
    std::size_t dropped = 0;
    for (std::size_t at = logged.find(" event lines dropped"); at != std::string::npos;
         at = logged.find(" event lines dropped", at + 1))
        ++dropped;
    EXPECT_EQ(dropped, 1u) << logged;
    EXPECT_NE(logged.find("10 event lines dropped, 256 lines already wait for the cart service"), std::string::npos)
        << logged;
    // Each batch gives up at its line without an answer; then the counter goes.
    EXPECT_TRUE(uploadAndSend());
    EXPECT_EQ(newEvents(), 0);
}

// The exit gives up the line under way at once, however long the service
// may take, and the events stay in the controller for the next start.
TEST_P(EventServiceTest, TheProgramsEndGivesUpTheLineUnderWayAndKeepsTheEvents) {
    std::ofstream(dir.path() + "/app.config")
        << "<configuration><appSettings><add key=\"CallTimeoutSeconds\" value=\"600\"/></appSettings></configuration>";
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    DebugMode.store(1);
    addEvents(3);
    EXPECT_FALSE(upload());
    const auto patience = std::chrono::steady_clock::now() + SoapServer::kPatience;
    while (server.received().empty() && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.received().size(), 1u);
    const auto asked = std::chrono::steady_clock::now();
    BeginProgramEnd();
    StopCartService();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 3);
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(wendrelTexts().empty());
    EXPECT_NE(debugLog().find("Event line given up, the program is ending"), std::string::npos) << debugLog();
}

// An upload the poll thread would run once the exit has begun reads nothing
// and sends nothing: its events stay in the controller.
TEST_P(EventServiceTest, AnUploadAfterTheExitBeganKeepsItsEvents) {
    BeginProgramEnd();
    addEvents(2);
    EXPECT_FALSE(upload());
    EXPECT_FALSE(upload());
    EXPECT_EQ(newEvents(), 2);
    EXPECT_TRUE(rows(log()).empty());
    const auto commands = emulator->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xA2), 0);
    EXPECT_TRUE(server.received().empty());
}

// The counter may go to 0 without this program's clear: another program
// clears it, the controller is reset, or a clear is taken although its
// exchange failed. Once the status word has said that no new events wait,
// nothing the upload read is counted any more: new events that bring the
// count back to that of its last pass, or that equal a record it wrote, are
// read, written and sent like any other.
TEST_P(EventServiceTest, ACounterClearedBehindTheUploadLeavesNothingItRemembers) {
    enum class Gone { BehindWhileTheLinesWait, ByAClearReportedFailed };
    enum class Then { TheSameCountAgain, AnEqualRecord };
    int id = 0;
    for (const Gone gone : {Gone::BehindWhileTheLinesWait, Gone::ByAClearReportedFailed})
        for (const Then then : {Then::TheSameCountAgain, Then::AnEqualRecord}) {
            SCOPED_TRACE(std::string(gone == Gone::BehindWhileTheLinesWait ? "cleared behind while the lines wait"
                                                                          : "a clear reported failed") +
                         (then == Then::TheSameCountAgain ? ", then as many new events" : ", then an equal one"));
            const std::size_t rowsBefore = rows(log()).size();
            const std::size_t linesBefore = server.received().size();
            std::vector<sim::EventRecord> first;
            for (int i = 0; i < 3; ++i) first.push_back(distinct(id++));
            for (const auto& event : first) emulator->addEvent(event);
            if (gone == Gone::BehindWhileTheLinesWait) {
                ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(300)));
                Update_Status();
                EXPECT_EQ(rows(log()).size(), rowsBefore + 3);
                ASSERT_EQ(newEvents(), 3) << "the counter waits for the lines";
                emulator->resetEventCounter();
            } else {
                ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(0)));
                bool mayClear = Get_Events();
                if (!mayClear) {
                    WaitForCartService();
                    mayClear = Get_Events();
                }
                ASSERT_TRUE(mayClear);
                ASSERT_NO_FATAL_FAILURE(clearTakenThoughReportedFailed());
            }
            // Two cycles read that no new events wait.
            Update_Status();
            Update_Status();
            std::vector<sim::EventRecord> later;
            if (then == Then::TheSameCountAgain)
                for (int i = 0; i < 3; ++i) later.push_back(distinct(id++));
            else
                later.push_back(first.front());
            for (const auto& event : later) emulator->addEvent(event);
            for (int cycle = 0; cycle < 6 && newEvents() != 0; ++cycle) {
                Update_Status();
                WaitForCartService();
            }
            EXPECT_EQ(newEvents(), 0);
            std::vector<sim::EventRecord> all = first;
            all.insert(all.end(), later.begin(), later.end());
            const auto logged = rows(log());
            EXPECT_EQ(logged.size(), rowsBefore + all.size());
            const auto want = rows(logOf(all));
            EXPECT_EQ(std::multiset<std::string>(logged.begin() + static_cast<long>(rowsBefore), logged.end()),
                      std::multiset<std::string>(want.begin(), want.end()));
            const auto received = server.received();
            EXPECT_EQ(received.size(), linesBefore + all.size());
            std::multiset<std::string> sent, lines;
            for (std::size_t i = linesBefore; i < received.size(); ++i) sent.insert(received[i].text);
            for (const auto& event : all) lines.insert(EventReportLine(event.bytes));
            EXPECT_EQ(sent, lines);
        }
}

TEST_P(EventServiceTest, NoServiceWithoutAnAddressOrWithReportingOff) {
    URLaddress.set("");
    addEvents(2);
    EXPECT_TRUE(uploadAndSend());
    URLaddress.set(server.baseUrl());
    FleetActive = 0;
    addEvents(2);
    EXPECT_TRUE(uploadAndSend());
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(screen->messages().empty());
    EXPECT_EQ(rows(log()).size(), 4u);
}

TEST_P(EventServiceTest, AServiceThatCannotBeCreatedStillLeavesTheRows) {
    URLaddress.set("ftp://cart-service");
    addEvents(3);
    EXPECT_TRUE(uploadAndSend());
    ASSERT_EQ(wendrelTexts().size(), 1u);
    EXPECT_EQ(rows(log()).size(), 3u);
    EXPECT_EQ(newEvents(), 0);
}

std::string NumberingName(const ::testing::TestParamInfo<sim::Numbering>& info) {
    switch (info.param) {
        case sim::Numbering::OldestFirst: return "OldestFirst";
        case sim::Numbering::NewestFirst: return "NewestFirst";
        case sim::Numbering::Shuffled: return "Shuffled";
    }
    return "Unknown";
}

constexpr sim::Numbering kNumberings[] = {sim::Numbering::OldestFirst, sim::Numbering::NewestFirst,
                                          sim::Numbering::Shuffled};
INSTANTIATE_TEST_SUITE_P(Numbering, EventsTest, ::testing::ValuesIn(kNumberings), NumberingName);
INSTANTIATE_TEST_SUITE_P(Numbering, EventServiceTest, ::testing::ValuesIn(kNumberings), NumberingName);

}  // namespace
