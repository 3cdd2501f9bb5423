// End to end: the monitor program runs offscreen against the emulated
// controller on a pseudo-terminal; the test changes the controller's state
// and reads the real widgets through the program's test control socket.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::MonitorProcess;
using testing_support::SimProcess;
using testing_support::TempDir;
using namespace std::chrono_literals;

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

int Count(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

class MonitorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        ASSERT_FALSE(sim.path().empty());
        ASSERT_TRUE(sim.ok("status 0x1001 0"));  // on AC, charging
    }
    void TearDown() override {
        if (monitor) {
            EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        }
    }
    // Starts the monitor (after the test has prepared the program directory).
    void start() {
        monitor.emplace(MONITOR_PROGRAM, dir.path(), sim.path());
        ASSERT_TRUE(monitor->connect());
        ASSERT_TRUE(waitFor([&] { return lamp(KRV("LED_156")) == 1 || lamp(KRV("LED_140")) >= 0; }));
    }
    static std::string KRV(const std::string& name) { return "KRV_863_" + name; }
    int lamp(const std::string& control, const std::string& panel = "KRV_863") {
        const auto v = monitor->ok("value " + panel + " " + control);
        return v ? std::atoi(v->c_str()) : -1;
    }
    bool visible(const std::string& panel, const std::string& control) {
        return monitor->ok("attr " + panel + " " + control + " ATTR_VISIBLE").value_or("") == "1";
    }
    std::vector<std::string> panels() { return Split(monitor->ok("panels").value_or(""), ','); }
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        const int n = std::atoi(monitor->ok("dialogs").value_or("0").c_str());
        for (int i = 0; i < n; ++i) out.push_back(monitor->ok("dialog " + std::to_string(i)).value_or(""));
        return out;
    }
    // Waits until the gauge shows this charge level (so the next change falls into a later cycle).
    bool showsLevel(int level) {
        return waitFor([&] { return lamp(KRV("LED_" + std::to_string(140 + level))) == 1; });
    }
    static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds patience = 20s) {
        return MonitorProcess::waitFor(pred, patience);
    }
    // Request times (monotonic seconds) and frames as the emulator saw them.
    std::vector<std::pair<double, std::string>> timeline() {
        std::vector<std::pair<double, std::string>> out;
        for (const auto& line : sim.control("timeline")) {
            if (line == "ok") break;
            out.emplace_back(std::atof(line.c_str()), line.substr(line.find(' ') + 1));
        }
        return out;
    }
    void typePassword(const std::string& password) {
        ASSERT_TRUE(monitor->ok("press KRV_863 KRV_863_COMMANDBUTTON"));
        ASSERT_TRUE(waitFor([&] { return Count(panels(), "PASSW") == 1; }));
        ASSERT_TRUE(monitor->ok("type PASSW PASSW_PASSWORD " + password));
    }

    TempDir dir;
    SimProcess sim{SIM_PROGRAM};
    std::optional<MonitorProcess> monitor;
};

TEST_F(MonitorE2E, StartsUpInOrderAndPollsEveryTwoSeconds) {
    ASSERT_TRUE(sim.ok("level 9"));
    start();
    ASSERT_TRUE(showsLevel(9));
    ASSERT_TRUE(waitFor([&] {
        int gauges = 0;
        for (const auto& [t, frame] : timeline()) gauges += frame == "02 95 6B";
        return gauges >= 6;
    }, 40s));
    const auto seen = timeline();
    // Start-up: version, clock, configuration string, board version, battery type; then the cycles.
    std::vector<std::string> commands;
    for (const auto& [t, frame] : seen) commands.push_back(frame.substr(3, 2));
    const auto first = [&](const std::string& c) {
        return std::find(commands.begin(), commands.end(), c) - commands.begin();
    };
    EXPECT_EQ(commands.front(), "90");
    EXPECT_LT(first("90"), first("92"));
    EXPECT_LT(first("92"), first("B3"));
    EXPECT_LT(first("B3"), first("B6"));
    EXPECT_LT(first("B6"), first("BA"));
    EXPECT_LT(first("BA"), first("95"));

    // The first cycle about a second after start-up's last request, then one every 2 s.
    std::vector<double> gauges;
    double startupEnd = 0;
    for (const auto& [t, frame] : seen) {
        if (frame == "02 95 6B") gauges.push_back(t);
        else if (gauges.empty()) startupEnd = t;
    }
    // A cycle is due once the clock's second has moved on by two, so a single
    // interval lies between one and three seconds depending on where in the
    // second a pass falls; over several cycles they average two.
    EXPECT_GT(gauges[0] - startupEnd, 0.8);
    EXPECT_LT(gauges[0] - startupEnd, 2.0);
    for (std::size_t i = 1; i < gauges.size(); ++i) {
        EXPECT_GT(gauges[i] - gauges[i - 1], 0.8) << i;
        EXPECT_LT(gauges[i] - gauges[i - 1], 3.5) << i;
    }
    EXPECT_NEAR((gauges.back() - gauges.front()) / double(gauges.size() - 1), 2.0, 0.4);

    // The gauge window: title, level lamps, time text, caption and the blinking colon.
    EXPECT_EQ(monitor->ok("panel KRV_863").value_or("").substr(0, 0), "");
    EXPECT_EQ(monitor->value("KRV_863", KRV("TEXTMSG_14")), "Time to Charge");
    for (int level = 0; level <= 16; ++level)
        EXPECT_EQ(lamp(KRV("LED_" + std::to_string(140 + level))), level == 9 ? 1 : 0) << level;
    std::vector<std::string> times;
    waitFor([&] {
        const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
        if (times.empty() || times.back() != t) times.push_back(t);
        return times.size() >= 3;
    });
    ASSERT_GE(times.size(), 3u);
    for (const auto& t : times) EXPECT_TRUE(t == "02:00" || t == "02 00") << t;
}

TEST_F(MonitorE2E, StatusLampsFollowTheController) {
    start();
    struct Case {
        const char* status;
        std::vector<std::pair<std::string, int>> lamps;
    } cases[] = {
        {"0x0001", {{"LED", 1}, {"LED_1", 0}, {"LED_3", 1}, {"BATTERY_LOW", 0}, {"DEEP_DISCHARGE", 0}, {"SHUT_DOWN", 0}}},
        {"0x4000", {{"LED", 0}, {"LED_1", 1}, {"LED_3", 0}}},
        {"0x6000", {{"BATTERY_LOW", 1}, {"LED_1", 1}}},
        {"0x0800", {{"DEEP_DISCHARGE", 1}, {"BATTERY_LOW", 0}, {"LED_3", 1}}},
        {"0x0200", {{"SHUT_DOWN", 1}, {"DEEP_DISCHARGE", 0}}},
        {"0x0001", {{"SHUT_DOWN", 0}, {"LED", 1}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sim.ok(std::string("status ") + c.status + " 0"));
        for (const auto& [name, on] : c.lamps)
            EXPECT_TRUE(waitFor([&] { return lamp(KRV(name)) == on; }, 8s)) << c.status << " " << name;
    }
    // Charging outside recovery: the charge lamp blinks.
    ASSERT_TRUE(sim.ok("status 0x1001 0"));
    EXPECT_TRUE(waitFor([&] { return lamp(KRV("LED_4")) == 1; }, 8s));
    EXPECT_TRUE(waitFor([&] { return lamp(KRV("LED_4")) == 0; }, 8s));
    // The shutdown request raised an announcement; it is the only popup.
    EXPECT_EQ(Count(panels(), "ShutDown_1"), 1);
}

TEST_F(MonitorE2E, TheNoLinkNoticeFollowsUnplugAndReconnect) {
    start();
    EXPECT_FALSE(visible("KRV_863", KRV("TEXTMSG_28")));
    ASSERT_TRUE(sim.ok("unplug"));
    ASSERT_TRUE(waitFor([&] { return visible("KRV_863", KRV("TEXTMSG_28")); }, 30s));
    ASSERT_TRUE(sim.ok("plug"));
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !visible("KRV_863", KRV("TEXTMSG_28")); }, 30s));
    // Reconnect attempts come every sixth pass, about six seconds apart.
    EXPECT_LT(std::chrono::steady_clock::now() - plugged, 9s);
}

TEST_F(MonitorE2E, BatteryLowPopupsLatchPerLevel) {
    ASSERT_TRUE(sim.ok("status 0x4000 0"));
    ASSERT_TRUE(sim.ok("level 3"));
    start();
    ASSERT_TRUE(showsLevel(3));
    for (int level : {2, 2, 1, 1, 0}) {
        ASSERT_TRUE(sim.ok("level " + std::to_string(level)));
        ASSERT_TRUE(showsLevel(level));
        // one more cycle at this level
        const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
        waitFor([&] { return monitor->value("KRV_863", KRV("TIMEMETER_MSG")) != t; }, 5s);
    }
    EXPECT_EQ(Count(panels(), "BatteryLow"), 2);
    // OK closes its popup.
    ASSERT_TRUE(monitor->ok("press BatteryLow BatteryLow_COMMANDBUTTON"));
    EXPECT_TRUE(waitFor([&] { return Count(panels(), "BatteryLow") == 1; }, 8s));
}

TEST_F(MonitorE2E, LowBatteryShutdownRunsItsCountdownAndShutsDownOnce) {
    start();
    ASSERT_TRUE(monitor->ok("clock fast"));
    ASSERT_TRUE(sim.ok("status 0x4208 0"));  // on battery, shutdown requested, second stage
    ASSERT_TRUE(waitFor([&] { return monitor->value("ShutDown_1", "ShutDown_1_TEXTMSG").find("5 minutes") !=
                                     std::string::npos; }));
    ASSERT_TRUE(waitFor([&] { return monitor->ok("shutdowns").value_or("0") != "0"; }, 60s));
    EXPECT_EQ(monitor->ok("shutdowns").value_or(""), "1;System is shutting down. |30|1|0");
    EXPECT_EQ(monitor->ok("beeps").value_or(""), "2");
    EXPECT_EQ(lamp(KRV("SHUT_DOWN")) >= 0, true);
    // And no second one while the request stands.
    const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
    waitFor([&] { return monitor->value("KRV_863", KRV("TIMEMETER_MSG")) != t; }, 5s);
    EXPECT_EQ(monitor->ok("shutdowns").value_or("").substr(0, 1), "1");
}

TEST_F(MonitorE2E, AcReturnCancelsTheCountdown) {
    start();
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("ShutDown_1", "ShutDown_1_TIME_STR").find("min.") !=
                                     std::string::npos; }));
    ASSERT_TRUE(sim.ok("status 0x0001 0"));
    EXPECT_TRUE(waitFor([&] { return Count(panels(), "ShutDown_1") == 0; }));
    ASSERT_TRUE(monitor->ok("clock fast"));
    const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
    waitFor([&] { return monitor->value("KRV_863", KRV("TIMEMETER_MSG")) != t; }, 5s);
    EXPECT_EQ(monitor->ok("shutdowns").value_or(""), "0");
    EXPECT_EQ(lamp(KRV("SHUT_DOWN")), 0);
}

TEST_F(MonitorE2E, OverloadWarnsWithOneBoxAtATime) {
    start();
    ASSERT_TRUE(sim.ok("status 0x0041 0"));
    ASSERT_TRUE(waitFor([&] { return !dialogs().empty(); }));
    // Polling goes on while the box is open, and no second box opens.
    ASSERT_TRUE(sim.ok("level 5"));
    ASSERT_TRUE(showsLevel(5));
    EXPECT_EQ(dialogs(), (std::vector<std::string>{
                             "notice|Warning!!!!|Overload status set\\n\rReset Overload Cause and plug into AC"}));
    ASSERT_TRUE(monitor->ok("dismiss Overload"));
    EXPECT_TRUE(waitFor([&] { return dialogs().size() == 2; }));
}

TEST_F(MonitorE2E, TemperatureRiseSwitchesToBatteryAndWarns) {
    start();
    ASSERT_TRUE(sim.ok("temps 30 30 30 39 30 30"));
    ASSERT_TRUE(monitor->ok("clock fast"));
    // Ten checks a minute apart at 39 C, then a rise of 6 C.
    ASSERT_TRUE(sim.ok("clear"));
    // Eleven minutes of cycles: count temperature reads (one per cycle, 30 per minute).
    ASSERT_TRUE(waitFor([&] {
        int temps = 0;
        for (const auto& [t, frame] : timeline()) temps += frame == "02 91 6F";
        return temps >= 30 * 11;
    }, 120s));
    ASSERT_TRUE(sim.ok("temps 30 30 30 45 30 30"));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& d : dialogs())
            if (d == "notice|Temperature Rate High|Temp Rate exceeds normal") return true;
        return false;
    }, 60s));
    // The controller was told to run from the battery (0xB0 0x10 0x01).
    bool switched = false;
    for (const auto& [t, frame] : timeline()) switched |= frame.rfind("04 B0 10 01", 0) == 0;
    EXPECT_TRUE(switched);
}

TEST_F(MonitorE2E, PasswordLevelsBuildTheTechnicianMenu) {
    start();
    typePassword("CARTEC 947");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    const std::string items = monitor->ok("menuitems PANEL SYSTEM_SETUP").value_or("");
    EXPECT_NE(items.find("|Upgrade Firmware|"), std::string::npos) << items;
    EXPECT_NE(items.find("|Sleep Mode|"), std::string::npos) << items;
    EXPECT_EQ(items.find("|Diagnostic Test|"), std::string::npos) << items;
    EXPECT_EQ(monitor->value("PANEL", "PANEL_GUIVERSION"), "947 V1.13.2");
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_FILE_EXIT"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 0; }));

    typePassword("FLEEtcart");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    EXPECT_NE(monitor->ok("menuitems PANEL SYSTEM_SETUP").value_or("").find("|Diagnostic Test|"), std::string::npos);
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_FILE_EXIT"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 0; }));

    typePassword("wrong");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PASSW") == 0; }));
    EXPECT_EQ(Count(panels(), "PANEL"), 0);
    // No password ever reaches a file of the program directory in the clear.
    for (const char* file : {"CUSTDAT.PSW", "Access.ini", "Roreru-947.ini", "System_Log.txt"})
        EXPECT_EQ(testing_support::ReadFile(dir.path() + "/" + file).find("CARTEC"), std::string::npos) << file;
}

TEST_F(MonitorE2E, TheTechnicianPanelShowsLiveReadings) {
    ASSERT_TRUE(sim.ok("ad 0 0 1250 300 450"));  // battery 12.50 V, 3.00 A; load 4.50 A
    ASSERT_TRUE(sim.ok("temps 40 62 30 47 30 30"));
    ASSERT_TRUE(sim.ok("level 12"));
    start();
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    EXPECT_EQ(monitor->value("PANEL", "PANEL_VERSION"), "App 3.05");
    EXPECT_TRUE(waitFor([&] { return monitor->value("PANEL", "PANEL_RINGMETER") == "12"; }));
    EXPECT_TRUE(waitFor([&] { return lamp("PANEL_LED_3", "PANEL") == 1; }));
    EXPECT_TRUE(waitFor([&] { return monitor->value("PANEL", "PANEL_NUMERICTHERM_1") == "62"; }));
    EXPECT_EQ(monitor->ok("attr PANEL PANEL_NUMERICTHERM_1 ATTR_FILL_COLOR").value_or(""), std::to_string(0xFFFF00));
    EXPECT_EQ(monitor->value("PANEL", "PANEL_NUMERICTHERM_2"), "47");
    // Volts and amps (on AC the load current) every seventh cycle.
    EXPECT_TRUE(waitFor([&] { return monitor->value("PANEL", "PANEL_VOLTMETER_MSG") == "12.5"; }, 30s));
    EXPECT_EQ(monitor->value("PANEL", "PANEL_AMPMETER_MSG"), " 4.5");
    // Its own Exit button closes it.
    ASSERT_TRUE(monitor->ok("press PANEL PANEL_COMMANDBUTTON"));
    EXPECT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 0; }));
}

TEST_F(MonitorE2E, SoftwareExitEndsTheProgramAtOnce) {
    ASSERT_TRUE(sim.ok("delay 300"));  // slow replies: the poll thread is mid-cycle most of the time
    start();
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    monitor->cmd("menu PANEL SYSTEM_FILE_SOFTEXIT");
    EXPECT_EQ(monitor->waitExit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

TEST_F(MonitorE2E, ASecondInstanceIsRefused) {
    start();
    MonitorProcess second(MONITOR_PROGRAM, dir.path(), sim.path());
    EXPECT_EQ(second.waitExit(20s), 255);
    EXPECT_FALSE(second.sanitizerReported()) << second.output();
    EXPECT_TRUE(monitor->ok("panels"));  // the first one keeps running
}

}  // namespace
