// Status handling: lamps and flags from the status words, the overload
// warning, and the low-battery shutdown sequence with its countdown, popups
// and the system shutdown, all on the virtual clock.

#include "monitor/status.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "monitor/settings.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/shutdown.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kGauge = 901;
constexpr int kTech = 902;

constexpr int kBattery = kStatusOnBattery;
constexpr int kRequest = kStatusShutdownRequest;
constexpr int kSecond = kStatusSecondStage;

void ResetStatusGlobals() {
    shut_down_flag = 0;
    Start_shutdown = 0;
    shut_down_panel = 0;
    shut_down_panel_1 = 0;
    ShutdownBlink = 0;
    ShutdownCountdownStarted = 0;
    ShutdownCountdownStart = 0;
    SystemShutdownAccepted = 0;
    StatusReadFailing = 0;
    status = 0;
    status2 = 0;
    AC_Mod_status = 0;
    AC_Status = 0;
    charging = 0;
    StatusFlag = 0;
    GaugePanel = 0;
}

class StatusTest : public LinkTest {
protected:
    struct Beep {
        double hz, seconds, at;
    };
    struct Shutdown {
        sys::ShutdownRequest request;
        double at;
    };

    void SetUp() override {
        LinkTest::SetUp();
        ResetStatusGlobals();
        GaugePanel = kGauge;
        TechPanel = kTech;
        ActiveScreen = 1;
        sys::SetBeeper([this](double hz, double seconds) { beeps.push_back({hz, seconds, clock.elapsedSeconds()}); });
        sys::SetShutdownHandler([this](const sys::ShutdownRequest& r) {
            shutdowns.push_back({r, clock.elapsedSeconds()});
            return shutdownResult;
        });
    }
    void TearDown() override {
        sys::SetBeeper(nullptr);
        sys::SetShutdownHandler(nullptr);
        ResetStatusGlobals();
        LinkTest::TearDown();
    }

    // One update cycle's status read with the controller showing these words.
    void read(int word1, int word2 = 0) {
        emulator->setStatus(static_cast<std::uint16_t>(word1), static_cast<std::uint16_t>(word2));
        Update_Status();
    }
    // One poll-thread loop's countdown step.
    void loop() { CheckShutDown(ShutdownCountdownStarted, ShutdownCountdownStart); }

    // A lamp's value; -1 when it was never written.
    int lamp(int panel, const char* control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return -1;
        return std::get<int>(v);
    }
    std::string text(int panel, const char* control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return "<unset>";
        return std::get<std::string>(v);
    }
    bool open(int panel) const {
        const auto popups = screen->popups();
        return panel != 0 && std::find(popups.begin(), popups.end(), panel) != popups.end();
    }
    int popupLoads() const {
        int n = 0;
        for (const auto& name : screen->loads()) n += name == ShutDown_1;
        return n;
    }
    int notices(const std::string& title) const {
        int n = 0;
        for (const auto& d : screen->dialogs()) n += d.kind == ui::Dialog::Kind::Notice && d.title == title;
        return n;
    }

    // Request and second stage on battery, until the countdown popup is up.
    void startCountdown() {
        read(kBattery | kRequest | kSecond);
        loop();
        ASSERT_NE(shut_down_panel_1.load(), 0);
    }

    std::vector<Beep> beeps;
    std::vector<Shutdown> shutdowns;
    int shutdownResult = 0;
};

}  // namespace


TEST_F(StatusTest, LampsAndFlagsFollowEachBit) {
    struct Case {
        const char* name;
        int word1;
        // gauge window: AC module, battery, wall, battery low, recovery
        int ac, battery, wall, low, recovery;
        // flags: AC module, on battery, charging, recovery
        char acMod, onBattery, charge, recoveryFlag;
    };
    const Case cases[] = {
        {"nothing set", 0x0000, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"AC module", 0x0001, 1, 0, 1, 0, 0, 1, 0, 0, 0},
        {"on battery", 0x4000, 0, 1, 0, 0, 0, 0, 1, 0, 0},
        {"battery low", 0x2000, 0, 0, 1, 1, 0, 0, 0, 0, 0},
        {"charging", 0x1000, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        {"recovery", 0x0800, 0, 0, 1, 0, 1, 0, 0, 0, 1},
        {"unread bits", 0x0034, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"all of them", 0x7801, 1, 1, 0, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        read(c.word1, kStatus2MaintenanceDue);
        EXPECT_EQ(status.load(), c.word1);
        EXPECT_EQ(status2.load(), 0x0020);
        EXPECT_EQ(log_structure.get().status1, c.word1);
        EXPECT_EQ(log_structure.get().status2, 0x0020);
        EXPECT_EQ(lamp(kGauge, KRV_863_LED), c.ac);
        EXPECT_EQ(lamp(kGauge, KRV_863_LED_1), c.battery);
        EXPECT_EQ(lamp(kGauge, KRV_863_LED_3), c.wall);
        EXPECT_EQ(lamp(kGauge, KRV_863_BATTERY_LOW), c.low);
        EXPECT_EQ(lamp(kGauge, KRV_863_DEEP_DISCHARGE), c.recovery);
        // the technician panel has the same lamps but no AC-module lamp
        EXPECT_EQ(lamp(kTech, PANEL_LED_1), c.battery);
        EXPECT_EQ(lamp(kTech, PANEL_LED_3), c.wall);
        EXPECT_EQ(lamp(kTech, PANEL_BATTERY_LOW), c.low);
        EXPECT_EQ(lamp(kTech, PANEL_DEEP_DISCHARGE), c.recovery);
        EXPECT_EQ(AC_Mod_status.load(), c.acMod);
        EXPECT_EQ(AC_Status.load(), c.onBattery);
        EXPECT_EQ(charging.load(), c.charge);
        EXPECT_EQ(StatusFlag.load(), c.recoveryFlag);
    }
    // Without the shutdown request its lamps are dark and no sequence starts.
    EXPECT_EQ(lamp(kGauge, KRV_863_SHUT_DOWN), 0);
    EXPECT_EQ(lamp(kTech, PANEL_SHUT_DOWN), 0);
    EXPECT_EQ(popupLoads(), 0);
}

TEST_F(StatusTest, ClosedWindowsGetNoLampsButFlagsStillFollow) {
    GaugePanel = 0;
    ActiveScreen = 0;
    read(0x7801);
    EXPECT_TRUE(screen->writes().empty());
    EXPECT_EQ(AC_Status.load(), 1);
    EXPECT_EQ(StatusFlag.load(), 1);
}

TEST_F(StatusTest, FailedReadZeroesTheWordsAndKeepsEverythingElse) {
    DebugMode = 1;
    read(0x4801, 0x0010);
    shut_down_flag = SHUTDOWN_SECOND_STAGE;
    screen->clearWrites();

    emulator->injectFault(sim::Fault::Silent, 3);
    read(0x0000);

    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(status2.load(), 0);
    // Only the no-link notice changes (see below); no lamp is touched.
    for (const auto& w : screen->writes()) EXPECT_NE(w.control.find("TEXTMSG"), std::string::npos) << w.control;
    EXPECT_EQ(AC_Mod_status.load(), 1);
    EXPECT_EQ(AC_Status.load(), 1);
    EXPECT_EQ(StatusFlag.load(), 1);
    EXPECT_EQ(log_structure.get().status1, 0x4801);
    EXPECT_EQ(log_structure.get().status2, 0x0010);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_SECOND_STAGE);

    const std::string log = debugLog();
    EXPECT_NE(log.find("4801 0010  ComStatus 1\r\n"), std::string::npos);
    EXPECT_NE(log.find("0000 0000  ComStatus " + std::to_string(COM_TIMEOUT)), std::string::npos);
}

TEST_F(StatusTest, TheNoLinkNoticeStaysUpFromAFailedStatusReadUntilAGoodOne) {
    const std::string notice = std::string(KRV_863_TEXTMSG_28) + ".ATTR_VISIBLE";
    const auto shown = [&] {
        ui::CtrlValue v;
        return screen->getCtrlVal(kGauge, notice, v) == 0 && std::get<int>(v) == 1;
    };
    ASSERT_EQ(CheckFirmwarePresent(), 0);
    read(kBattery);
    EXPECT_FALSE(shown());

    // Status replies corrupt, everything else answers: reconnecting succeeds
    // every time, yet the lamps no longer follow the controller.
    emulator->injectFault(sim::Fault::WrongChecksum, 3);
    read(kBattery | kRequest);
    EXPECT_TRUE(shown());
    ASSERT_EQ(CheckFirmwarePresent(), 0);
    EXPECT_TRUE(shown());
    EXPECT_EQ(lamp(kGauge, KRV_863_SHUT_DOWN), 0);  // the request was never seen

    read(kBattery);
    EXPECT_FALSE(shown());
    ASSERT_EQ(CheckFirmwarePresent(), 0);
    EXPECT_FALSE(shown());
}

TEST_F(StatusTest, OverloadNoticeIsAskedForOnEverySuccessfulReadWhileSet) {
    // The backend keeps one box per kind open; asking on every read brings it
    // back on the first read after it was dismissed.
    for (int i = 0; i < 3; ++i) read(kStatusOverload);
    read(0x0000);
    emulator->injectFault(sim::Fault::Silent, 3);
    read(kStatusOverload);
    read(kStatusOverload);

    const auto messages = screen->messages();
    ASSERT_EQ(messages.size(), 4u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.title, "Warning!!!!");
        EXPECT_EQ(m.text, "Overload status set\n\rReset Overload Cause and plug into AC");
    }
    const auto dialogs = screen->dialogs();
    EXPECT_EQ(dialogs.front().kind, ui::Dialog::Kind::Notice);
}

TEST_F(StatusTest, WholeSequenceOnBatteryEndsInOneSystemShutdown) {
    // Announcement: "10 min" for 2 s, then the lamps light.
    double before = clock.delayedSeconds();
    read(kBattery | kRequest);
    const int announcement = shut_down_panel.load();
    ASSERT_NE(announcement, 0);
    EXPECT_TRUE(open(announcement));
    EXPECT_EQ(text(announcement, ShutDown_1_TIME_STR), "10 min");
    EXPECT_GE(clock.delayedSeconds() - before, 2.0);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_ANNOUNCED);
    EXPECT_EQ(lamp(kGauge, KRV_863_SHUT_DOWN), 1);
    EXPECT_EQ(lamp(kTech, PANEL_SHUT_DOWN), 1);
    EXPECT_EQ(ShutdownBlink.load(), 0);
    loop();
    EXPECT_EQ(shut_down_panel_1.load(), 0);

    // Second stage: the announcement closes; the countdown opens on the next loop.
    read(kBattery | kRequest | kSecond);
    EXPECT_FALSE(screen->isOpen(announcement));
    EXPECT_EQ(shut_down_panel.load(), 0);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_SECOND_STAGE);
    EXPECT_EQ(popupLoads(), 1);

    loop();
    const int countdown = shut_down_panel_1.load();
    ASSERT_NE(countdown, 0);
    EXPECT_TRUE(open(countdown));
    EXPECT_EQ(text(countdown, ShutDown_1_TEXTMSG),
              "Shut down in \n5 minutes.\nTo Turn off Alarm Press Alarm Off Button");
    EXPECT_EQ(text(countdown, ShutDown_1_TIME_STR), "5:00 min.");
    EXPECT_EQ(ShutdownCountdownStarted, 1);

    clock.advance(1s);
    loop();
    EXPECT_EQ(text(countdown, ShutDown_1_TIME_STR), "4:59 min.");
    clock.advance(290s);
    loop();
    EXPECT_EQ(text(countdown, ShutDown_1_TIME_STR), "0:09 min.");
    EXPECT_EQ(Start_shutdown.load(), 0);

    // Runs out: popup closed, the sequence re-enters idle with the shutdown due.
    clock.advance(9s);
    loop();
    EXPECT_FALSE(screen->isOpen(countdown));
    EXPECT_EQ(shut_down_panel_1.load(), 0);
    EXPECT_EQ(Start_shutdown.load(), 1);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_IDLE);
    EXPECT_TRUE(shutdowns.empty());

    // Next cycle: announcement again for 2 s, 20 s, two beeps, one shutdown request.
    before = clock.elapsedSeconds();
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(popupLoads(), 3);
    EXPECT_EQ(shut_down_panel.load(), 0);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_STARTED);
    ASSERT_EQ(beeps.size(), 2u);
    for (const Beep& b : beeps) {
        EXPECT_EQ(b.hz, 490);
        EXPECT_EQ(b.seconds, 0.2);
    }
    EXPECT_GE(beeps[0].at - before, 22.0);
    EXPECT_GE(beeps[1].at - beeps[0].at, 0.5);
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0].request.message, "System is shutting down. ");
    EXPECT_EQ(shutdowns[0].request.noticeSeconds, 30);
    EXPECT_TRUE(shutdowns[0].request.forceAppsClosed);
    EXPECT_FALSE(shutdowns[0].request.reboot);
    EXPECT_GE(shutdowns[0].at, beeps[1].at);
    EXPECT_TRUE(screen->popups().empty());

    // Nothing more while the system goes down.
    loop();
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(popupLoads(), 3);
}

TEST_F(StatusTest, OnAcTheCountdownWaitsForBattery) {
    read(kRequest | kSecond);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_SECOND_STAGE);
    for (int i = 0; i < 3; ++i) {
        clock.advance(100s);
        loop();
    }
    EXPECT_EQ(shut_down_panel_1.load(), 0);
    EXPECT_EQ(Start_shutdown.load(), 0);

    read(kBattery | kRequest | kSecond);
    loop();
    EXPECT_NE(shut_down_panel_1.load(), 0);
    EXPECT_EQ(text(shut_down_panel_1.load(), ShutDown_1_TIME_STR), "5:00 min.");
}

TEST_F(StatusTest, AcBackDuringTheCountdownEndsIt) {
    startCountdown();
    const int countdown = shut_down_panel_1.load();
    clock.advance(100s);
    loop();

    read(kRequest | kSecond);  // back on AC, request still raised
    loop();
    EXPECT_FALSE(screen->isOpen(countdown));
    EXPECT_EQ(shut_down_panel_1.load(), 0);
    EXPECT_EQ(ShutdownCountdownStarted, 0);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_IDLE);

    // The request still stands: a new sequence with a new announcement.
    read(kRequest | kSecond);
    EXPECT_EQ(popupLoads(), 3);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_SECOND_STAGE);
    EXPECT_TRUE(shutdowns.empty());
}

TEST_F(StatusTest, AfterOneRunOutClearingEndsTheSequenceAndLaterOnesSkipTheCountdown) {
    startCountdown();
    clock.advance(300s);
    loop();
    read(kBattery | kRequest | kSecond);
    ASSERT_EQ(shut_down_flag.load(), SHUTDOWN_STARTED);

    // Request withdrawn in state 3: lamps dark, idle; the shutdown is not undone.
    read(kBattery);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_IDLE);
    EXPECT_EQ(lamp(kGauge, KRV_863_SHUT_DOWN), 0);
    EXPECT_EQ(lamp(kTech, PANEL_SHUT_DOWN), 0);
    EXPECT_EQ(shutdowns.size(), 1u);

    // A later request with the second stage goes straight to the shutdown
    // sequence, but the power-off already asked for stands: asking again
    // would move it later.
    const int loadsBefore = popupLoads();
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_STARTED);
    EXPECT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(beeps.size(), 4u);
    loop();
    EXPECT_EQ(popupLoads(), loadsBefore + 1);  // the announcement only
    EXPECT_EQ(shut_down_panel_1.load(), 0);
}

TEST_F(StatusTest, ARequestBackInTheSameBatterySpellGoesOnFromTheFirstStart) {
    startCountdown();
    const int popup = shut_down_panel_1.load();
    clock.advance(200s);
    loop();
    EXPECT_EQ(text(popup, ShutDown_1_TIME_STR), "1:40 min.");

    // Withdrawn on battery: the popup stays with its last time, no longer counting.
    read(kBattery);
    clock.advance(50s);
    loop();
    EXPECT_TRUE(open(popup));
    EXPECT_EQ(text(popup, ShutDown_1_TIME_STR), "1:40 min.");

    // Back again: the same countdown goes on from its start.
    read(kBattery | kRequest | kSecond);
    loop();
    EXPECT_EQ(shut_down_panel_1.load(), popup);
    EXPECT_EQ(text(popup, ShutDown_1_TIME_STR), "0:48 min.");  // the announcement took 2 s

    // Withdrawn again for longer than the rest: when it comes back the
    // countdown ends at once and the next cycle shuts down, without five
    // more minutes.
    read(kBattery);
    clock.advance(600s);
    loop();
    const double back = clock.elapsedSeconds();
    read(kBattery | kRequest | kSecond);
    loop();
    EXPECT_EQ(Start_shutdown.load(), 1);
    EXPECT_FALSE(screen->isOpen(popup));
    read(kBattery | kRequest | kSecond);
    ASSERT_EQ(shutdowns.size(), 1u);
    // Two announcements of 2 s, the 20 s wait and the beeps: no new countdown.
    EXPECT_LT(shutdowns[0].at - back, 30.0);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_STARTED);
}

TEST_F(StatusTest, AFlappingRequestShutsDownNoLaterThanAHeldOne) {
    // The poll thread: a loop a second, a status read every other loop.
    const auto runUntilShutdown = [&](bool flap) {
        for (int pass = 0; pass < 2000 && shutdowns.empty(); ++pass) {
            clock.advance(1s);
            loop();
            if (pass % 2 == 0) read(kBattery | kSecond | (flap && pass % 4 == 2 ? 0 : kRequest));
        }
        return shutdowns.empty() ? -1.0 : shutdowns[0].at;
    };
    const double start = clock.elapsedSeconds();
    const double held = runUntilShutdown(false) - start;
    ASSERT_GT(held, 300.0);

    ResetStatusGlobals();
    GaugePanel = kGauge;
    shutdowns.clear();
    const double flapStart = clock.elapsedSeconds();
    const double flapped = runUntilShutdown(true) - flapStart;
    ASSERT_GT(flapped, 300.0);
    // One update cycle later at most (its read may find the request withdrawn).
    EXPECT_LE(flapped, held + 2.0 + 2.0 + 20.0 + 1.0);
    EXPECT_EQ(shutdowns.size(), 1u);
}

TEST_F(StatusTest, OnlyTheFirstAcceptedShutdownRequestIsMade) {
    shutdownResult = -1;
    SystemShutdownRoutine();
    shutdownResult = 0;
    SystemShutdownRoutine();  // a refused request is asked again
    SystemShutdownRoutine();
    SystemShutdownRoutine();
    EXPECT_EQ(shutdowns.size(), 2u);
    EXPECT_EQ(beeps.size(), 8u);
    EXPECT_EQ(screen->messages().size(), 1u);
}

TEST_F(StatusTest, OkClosesOnlyItsPopupAndTheCountdownGoesOn) {
    startCountdown();
    const int countdown = shut_down_panel_1.load();
    shut_down_panel = 77;  // another popup's handle stays as it is
    const auto ok = Exit_Shutdown_Callback;

    ok(countdown, ShutDown_1_COMMANDBUTTON, ui::EVENT_VAL_CHANGED, 0, 0);
    EXPECT_TRUE(open(countdown));

    ok(countdown, ShutDown_1_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    EXPECT_FALSE(screen->isOpen(countdown));
    EXPECT_EQ(shut_down_panel_1.load(), 0);
    EXPECT_EQ(shut_down_panel.load(), 77);
    shut_down_panel = 0;

    clock.advance(299s);
    loop();
    EXPECT_EQ(Start_shutdown.load(), 0);
    clock.advance(1s);
    loop();
    EXPECT_EQ(Start_shutdown.load(), 1);
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(shutdowns.size(), 1u);
}

TEST_F(StatusTest, AlarmOffSilencesTheController) {
    startCountdown();
    const int countdown = shut_down_panel_1.load();
    const auto alarmOff = AlarmOff_Callback;
    emulator->clearLog();

    EXPECT_EQ(alarmOff(countdown, ShutDown_1_COMMANDBUTTON_2, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(lastFrame(), Bytes({0x03, 0xB0, 0x08, 0x48}));
    EXPECT_EQ(emulator->state().alarmOffs, 1);
    EXPECT_TRUE(open(countdown));
}

TEST_F(StatusTest, FailedShutdownRequestIsReported) {
    shutdownResult = -1;
    SystemShutdownRoutine();
    ASSERT_EQ(shutdowns.size(), 1u);
    const auto messages = screen->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Error Message");
    EXPECT_EQ(messages[0].text, "InitiateSystemShutdown failed.");
}
