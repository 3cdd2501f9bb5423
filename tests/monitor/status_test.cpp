// Status handling: lamps and flags from the status words, the overload
// warning, and the low-battery shutdown sequence with its countdown, popups
// and the system shutdown, all on the virtual clock.

#include "monitor/status.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "monitor/alarms.hpp"
#include "notify/alerts.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "platform/system/append_file.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/shutdown.hpp"
#include "tests/support/link_fixture.hpp"
#include "monitor/event_log.hpp"
#include "monitor/shutdown_sequence.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int kGauge = 901;
constexpr int kTech = 902;

constexpr int kBattery = kStatusOnBattery;
constexpr int kRequest = kStatusShutdownRequest;
constexpr int kSecond = kStatusSecondStage;

class StatusTest : public LinkTest {
protected:
    struct Beep {
        double hz, seconds, at;
    };
    struct Shutdown {
        sys::ShutdownRequest request;
        double at;
    };
    struct Alert {
        std::string routine;
        int argument;
        double at;             // delayedSeconds when it was called
        bool afterStatusLine;  // the status read's debug line was already written
        int temperatureReads;  // temperature requests the controller had seen
        int flagsSet;          // once-per-run alert flags already set
    };

    void SetUp() override {
        LinkTest::SetUp();
        GaugePanel = kGauge;
        TechPanel = kTech;
        ActiveScreen = 1;
        sys::SetBeeper([this](double hz, double seconds) { beeps.push_back({hz, seconds, clock.elapsedSeconds()}); });
        sys::SetShutdownHandler([this](const sys::ShutdownRequest& r) {
            shutdowns.push_back({r, clock.elapsedSeconds()});
            return shutdownResult;
        });
        SetAlertObserver([this](std::string_view routine, int argument) {
            alerts.push_back({std::string(routine), argument, clock.delayedSeconds(),
                              debugLog().find("ComStatus") != std::string::npos, temperatureReads(), flagsSet()});
        });
    }
    void TearDown() override {
        sys::SetBeeper(nullptr);
        sys::SetShutdownHandler(nullptr);
        LinkTest::TearDown();
    }
    // The program started anew against the same controller.
    void restart() {
        TearDown();
        SetUp();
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

    int temperatureReads() const {
        const auto seen = commandsSeen();
        return static_cast<int>(std::count(seen.begin(), seen.end(), 0x91));
    }
    static int flagsSet() {
        int n = 0;
        for (auto* flag : {&giRecveryEmail_sw, &giBatMaintEmail_sw, &giBatFaultEmail_sw, &giBatFaultEmail_sw1,
                           &giBatFaultEmail_sw2, &giBatbattEmail_sw1, &giShutdownEmail_sw})
            n += flag->load() != 0;
        return n;
    }
    std::vector<std::string> alertRoutines() const {
        std::vector<std::string> names;
        for (const Alert& a : alerts) names.push_back(a.routine);
        return names;
    }

    std::vector<Beep> beeps;
    std::vector<Shutdown> shutdowns;
    std::vector<Alert> alerts;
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

TEST_F(StatusTest, TheNewEventCounterIsClearedOnlyAfterAnUploadThatMayLetItGo) {
    emulator->addEvent(emulator->makeEvent(1, 0));
    // The event log cannot be written: the events stay in the controller.
    std::filesystem::create_directory(dir.path() + "/" + kEventLogFileName);
    emulator->clearLog();
    read(kStatusNewEvents | kStatusAcModule);
    auto seen = commandsSeen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xA3), 0);
    EXPECT_EQ(emulator->state().newEvents, 1);

    std::filesystem::remove(dir.path() + "/" + kEventLogFileName);
    emulator->clearLog();
    read(kStatusNewEvents | kStatusAcModule);
    seen = commandsSeen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xA3), 1);
    EXPECT_EQ(emulator->state().newEvents, 0);
}

// The controller forgets its events once the counter is cleared: the rows
// must be on the disk by then. The upload syncs the event file, with every
// row in it, before the clear command goes out.
TEST_F(StatusTest, TheEventFileIsOnTheDiskBeforeTheCounterIsCleared) {
    for (int i = 0; i < 3; ++i) emulator->addEvent(emulator->makeEvent(1 + i, 0));
    const std::string path = dir.path() + "/" + kEventLogFileName;
    std::atomic<int> syncs{0};
    std::atomic<std::size_t> commandsAtSync{0};
    std::atomic<std::uintmax_t> bytesAtSync{0};
    sys::SetSyncObserver([&] {
        ++syncs;
        commandsAtSync = commandsSeen().size();
        bytesAtSync = std::filesystem::file_size(path);
    });
    emulator->clearLog();
    read(kStatusNewEvents | kStatusAcModule);
    sys::SetSyncObserver(nullptr);
    const auto seen = commandsSeen();
    const auto clear = std::find(seen.begin(), seen.end(), 0xA3);
    ASSERT_NE(clear, seen.end());
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_LE(commandsAtSync.load(), static_cast<std::size_t>(clear - seen.begin())) << "synced after the clear";
    EXPECT_EQ(bytesAtSync.load(), std::filesystem::file_size(path)) << "rows written after the sync";
    const std::string log = ReadFile(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << "the header and three rows";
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

    // A later request with the second stage goes straight to the shutdown;
    // the system layer keeps a power-off already pending.
    const int loadsBefore = popupLoads();
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(shut_down_flag.load(), SHUTDOWN_STARTED);
    EXPECT_EQ(shutdowns.size(), 2u);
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

    restart();
    shutdowns.clear();
    const double flapStart = clock.elapsedSeconds();
    const double flapped = runUntilShutdown(true) - flapStart;
    ASSERT_GT(flapped, 300.0);
    // One update cycle later at most (its read may find the request withdrawn).
    EXPECT_LE(flapped, held + 2.0 + 2.0 + 20.0 + 1.0);
    EXPECT_EQ(shutdowns.size(), 1u);
}

TEST_F(StatusTest, EveryShutdownRoutineAsksAndOnlyARefusalIsReported) {
    shutdownResult = -1;
    SystemShutdownRoutine();
    shutdownResult = 0;
    SystemShutdownRoutine();  // a refused request is asked again
    SystemShutdownRoutine();
    EXPECT_EQ(shutdowns.size(), 3u);
    EXPECT_EQ(beeps.size(), 6u);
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

TEST_F(StatusTest, EachAlarmMailsOnceOnItsBitWithItsSwitchAndEmailOn) {
    struct Row {
        const char* routine;
        int word1, word2;
        std::atomic<int>* emailSwitch;
        std::atomic<int>* sentFlag;
        int argument;
    };
    const Row rows[] = {
        {"RevoveryModeActivatedEmail", kStatusRecovery, 0, &giRecoverFlag_sw, &giRecveryEmail_sw, 0},
        {"BatteryMaintenanceEmail", 0, kStatus2MaintenanceDue, &giBatteryMaint_sw, &giBatMaintEmail_sw, 0},
        {"HighTemperatureEmail", kStatusOverTemperature, 0, &giBatteryFault_sw, &giBatFaultEmail_sw, 1},
        {"ChargeCycleTimeoutEmail", 0, kStatus2ChargeTimeout, &giBatteryFault_sw2, &giBatFaultEmail_sw2, 0},
        {"OverLoadEmail", kStatusOverload, 0, &giBatteryFault_sw1, &giBatFaultEmail_sw1, 0},
        {"BadBatteryEmail", kStatusBadBattery, 0, &giBadBattery_sw, &giBatbattEmail_sw1, 0},
    };
    std::atomic<int>* const switches[] = {&giRecoverFlag_sw,  &giBatteryMaint_sw,  &giBatteryFault_sw,
                                          &giBatteryFault_sw2, &giBatteryFault_sw1, &giBadBattery_sw};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.routine);
        restart();
        alerts.clear();
        giTemp_select_cel = 1;  // the high-temperature mail gives Fahrenheit
        for (auto* s : switches) *s = 1;

        // Its own switch off, or e-mail off: nothing, and the flag stays clear.
        giEmailActive = 1;
        *row.emailSwitch = 0;
        read(row.word1, row.word2);
        *row.emailSwitch = 1;
        giEmailActive = 0;
        read(row.word1, row.word2);
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(row.sentFlag->load(), 0);

        // Both on: this alert alone, once, however long the bit stays or often it comes back.
        giEmailActive = 1;
        read(row.word1, row.word2);
        ASSERT_EQ(alertRoutines(), std::vector<std::string>{row.routine});
        EXPECT_EQ(alerts[0].argument, row.argument);
        EXPECT_EQ(alerts[0].flagsSet, 0) << "the flag is set once the mail has gone";
        EXPECT_EQ(row.sentFlag->load(), 1);
        read(row.word1, row.word2);
        read(0, 0);
        read(row.word1, row.word2);
        EXPECT_EQ(alerts.size(), 1u);
    }
}

TEST_F(StatusTest, AlarmsGoOutInTheirOrderAroundTheStatusLine) {
    DebugMode = 1;
    giEmailActive = 1;
    for (auto* s : {&giRecoverFlag_sw, &giBatteryMaint_sw, &giBatteryFault_sw, &giBatteryFault_sw2,
                    &giBatteryFault_sw1, &giBadBattery_sw})
        *s = 1;
    read(kStatusRecovery | kStatusOverTemperature | kStatusOverload | kStatusBadBattery,
         kStatus2MaintenanceDue | kStatus2ChargeTimeout);
    EXPECT_EQ(alertRoutines(), (std::vector<std::string>{"RevoveryModeActivatedEmail", "BatteryMaintenanceEmail",
                                                          "HighTemperatureEmail", "ChargeCycleTimeoutEmail",
                                                          "OverLoadEmail", "BadBatteryEmail"}));
    ASSERT_EQ(alerts.size(), 6u);
    // Recovery and maintenance before the status read's debug line, the rest after it.
    for (std::size_t i = 0; i < alerts.size(); ++i) EXPECT_EQ(alerts[i].afterStatusLine, i >= 2) << i;
    // The high-temperature mail follows a fresh temperature read.
    EXPECT_EQ(alerts[2].temperatureReads, 1);
    EXPECT_EQ(alerts[1].temperatureReads, 0);
}

TEST_F(StatusTest, OverTemperatureMailsOnlyAfterATemperatureReadSucceeds) {
    giEmailActive = 1;
    giBatteryFault_sw = 1;
    emulator->injectFault(sim::Fault::Silent, 3, 0.0, 0x91);
    read(kStatusOverTemperature);
    EXPECT_EQ(temperatureReads(), 3) << "one temperature read, tried three times";
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(giBatFaultEmail_sw.load(), 0);

    FirmwareKind = FIRMWARE_APPLICATION;  // the poll thread reconnects
    read(kStatusOverTemperature);
    EXPECT_EQ(alertRoutines(), std::vector<std::string>{"HighTemperatureEmail"});
    EXPECT_EQ(alerts[0].argument, 0);
    EXPECT_EQ(giBatFaultEmail_sw.load(), 1);
    // Sent: later cycles with the bit do not read the temperature for it.
    const int reads = temperatureReads();
    read(kStatusOverTemperature);
    EXPECT_EQ(temperatureReads(), reads);
}

TEST_F(StatusTest, EveryShutdownStartIsMailedAndTheEndOnlyOnceWithItsSwitch) {
    for (const int endSwitch : {0, 1}) {
        SCOPED_TRACE(endSwitch);
        restart();
        alerts.clear();
        shutdowns.clear();
        giEmailActive = 1;
        giAutoShut_sw = endSwitch;

        // The start: after the announcement's 2 s, then a 0.1 s wait.
        const double before = clock.delayedSeconds();
        read(kBattery | kRequest);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].routine, "AutoShutdownLowBatteryEmail");
        EXPECT_GE(alerts[0].at - before, 2.0);
        EXPECT_NEAR(clock.delayedSeconds() - alerts[0].at, 0.1, 1e-9);

        // The countdown runs out: the next start is mailed again, the end only with its switch.
        read(kBattery | kRequest | kSecond);
        loop();
        clock.advance(300s);
        loop();
        read(kBattery | kRequest | kSecond);
        ASSERT_EQ(shutdowns.size(), 1u);
        ASSERT_EQ(alerts.size(), endSwitch ? 3u : 2u);
        EXPECT_EQ(alerts.back().flagsSet, 0);
        EXPECT_EQ(giShutdownEmail_sw.load(), endSwitch);

        // A later sequence of the run: its start is mailed, its end not again.
        read(kBattery);
        read(kBattery | kRequest | kSecond);
        EXPECT_EQ(alerts.size(), endSwitch ? 4u : 3u);
        for (const Alert& a : alerts) EXPECT_EQ(a.routine, "AutoShutdownLowBatteryEmail");
    }
}

// A fresh install: e-mail on (the new settings file's EmailActive=1) but no
// server and no recipient. The shutdown runs on the poll thread as in the
// program and no mail box comes between the nurse and the countdown.
TEST_F(StatusTest, ADefaultInstallsLowBatteryShutdownShowsNoMailBox) {
    ASSERT_TRUE(InitSettingsFile());
    ASSERT_EQ(giEmailActive.load(), 1);
    ASSERT_EQ(IPAddress.get(), "");
    ASSERT_EQ(MailTo.get(), "");
    giAutoShut_sw = 1;
    DebugMode = 1;
    std::thread poll([this] {
        read(kBattery | kRequest);
        startCountdown();
        clock.advance(300s);
        loop();
        read(kBattery | kRequest | kSecond);
    });
    poll.join();
    WaitForAlertMails();
    EXPECT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(alertRoutines(), std::vector<std::string>(3, "AutoShutdownLowBatteryEmail"));
    for (const auto& d : screen->dialogs()) EXPECT_NE(d.title, "Email Error Message") << d.text;
    const std::string log = debugLog();
    const auto skipped = log.find("Alert mails skipped: no mail server and no recipient are set");
    EXPECT_NE(skipped, std::string::npos) << log;
    EXPECT_EQ(log.find("Alert mails skipped", skipped + 1), std::string::npos) << "one line a run";
}

TEST_F(StatusTest, WithEmailOffNoShutdownMailAndNoWaitForOne) {
    giAutoShut_sw = 1;
    double before = clock.delayedSeconds();
    read(kBattery);
    const double statusRead = clock.delayedSeconds() - before;
    before = clock.delayedSeconds();
    read(kBattery | kRequest);
    EXPECT_NEAR(clock.delayedSeconds() - before, statusRead + 2.0, 1e-9) << "the status read and the announcement";
    startCountdown();
    clock.advance(300s);
    loop();
    read(kBattery | kRequest | kSecond);
    EXPECT_EQ(shutdowns.size(), 1u);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(giShutdownEmail_sw.load(), 0);
}
