// End to end: the monitor program runs offscreen against the emulated
// controller on a pseudo-terminal; the test changes the controller's state
// and reads the real widgets through the program's test control socket.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/file_size_limit.hpp"
#include "tests/support/logind_mock.hpp"
#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/support/soap_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::LogindMock;
using testing_support::MonitorProcess;
using testing_support::SimProcess;
using testing_support::SmtpServer;
using testing_support::SoapServer;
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

// One key's value in a settings file's text ("<none>" when it has none).
std::string SettingOf(const std::string& ini, const std::string& key) {
    const auto at = ini.find("\n" + key + "=");
    if (at == std::string::npos) return "<none>";
    const auto begin = at + key.size() + 2;
    return ini.substr(begin, ini.find_first_of("\r\n", begin) - begin);
}

// An event's date, time, kind, status and charge, from its log row (date
// at field 1) or its service line (at its thirteenth field from the end).
std::string EventKey(const std::vector<std::string>& fields, std::size_t date) {
    std::string out;
    for (std::size_t i = date; i < date + 5 && i < fields.size(); ++i) {
        const auto first = fields[i].find_first_not_of(" \r\n"), last = fields[i].find_last_not_of(" \r\n");
        out += (first == std::string::npos ? std::string() : fields[i].substr(first, last - first + 1)) + "|";
    }
    return out;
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
    void start(const std::string& program = MONITOR_PROGRAM, std::vector<std::string> env = {}) {
        monitor.emplace(program, dir.path(), sim.path(), std::vector<std::string>{}, std::move(env));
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
    // The debug log (with Debug=1) stamps every status read and the shutdown
    // request with the program's own clock, so spans are measured in its
    // seconds, whatever the machine's load.
    struct LogLine {
        long long at;  // seconds on the program's clock
        std::string text;
    };
    std::vector<LogLine> debugLog() const {
        std::vector<LogLine> out;
        std::istringstream in(testing_support::ReadFile(dir.path() + "/System_Log.txt"));
        for (std::string line; std::getline(in, line);) {
            std::tm t{};
            int used = 0;
            if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d %n", &t.tm_mon, &t.tm_mday, &t.tm_year, &t.tm_hour,
                            &t.tm_min, &t.tm_sec, &used) != 6 || line.back() != '\r')
                continue;  // a line still being written
            t.tm_mon -= 1;
            t.tm_year -= 1900;
            out.push_back({static_cast<long long>(timegm(&t)), line.substr(used, line.size() - used - 1)});
        }
        return out;
    }
    // The program's clock as its last log line shows it.
    long long now() const {
        const auto log = debugLog();
        return log.empty() ? 0 : log.back().at;
    }
    // When the first good status read after `from` showed all of `bits` in word 1.
    long long firstStatus(int bits, long long from = 0) const {
        for (const auto& l : debugLog()) {
            unsigned word1 = 0, word2 = 0;
            int result = 0;
            if (l.at >= from && std::sscanf(l.text.c_str(), "%X %X  ComStatus %d", &word1, &word2, &result) == 3 &&
                result == 1 && (static_cast<int>(word1) & bits) == bits)
                return l.at;
        }
        return -1;
    }
    std::vector<long long> shutdownRequests() const {
        std::vector<long long> out;
        for (const auto& l : debugLog())
            if (l.text == "System shutdown requested, notice 30 s, result 0") out.push_back(l.at);
        return out;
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
    // Seconds on the monotonic clock the emulator stamps its requests with.
    static double Monotonic() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // When requests of this command came, from a time on.
    std::vector<double> requests(const std::string& command, double from) {
        std::vector<double> out;
        for (const auto& [at, frame] : timeline())
            if (at >= from && frame.substr(3, 2) == command) out.push_back(at);
        return out;
    }
    std::vector<std::string> eventLog() const {
        return Split(testing_support::ReadFile(dir.path() + "/Log_file_940.csv"), '\n');
    }
    // The events in the file, in its order, each as its EventKey.
    std::vector<std::string> keysLogged() const {
        std::vector<std::string> out;
        const auto rows = eventLog();
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (!rows[i].empty()) out.push_back(EventKey(Split(rows[i], ','), 1));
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
    // Offscreen there is no notification area: the window keeps a task-bar entry.
    EXPECT_EQ(monitor->ok("window KRV_863").value_or(""), "1 0 1 KRV power Monitor 947 V1.13.2");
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

TEST_F(MonitorE2E, CorruptStatusRepliesShowTheNoLinkNoticeUntilAGoodOne) {
    ASSERT_TRUE(sim.ok("status 0x4001 0"));
    start();
    ASSERT_TRUE(waitFor([&] { return lamp(KRV("LED_1")) == 1; }));
    EXPECT_FALSE(visible("KRV_863", KRV("TEXTMSG_28")));
    // Each update cycle reads the gauge once; a failed status read may be tried again.
    const auto count = [&](const std::string& command) {
        int n = 0;
        for (const auto& [t, frame] : timeline()) n += frame.substr(3, 2) == command;
        return n;
    };

    // Status replies corrupt, gauge replies good: the notice within two cycles.
    ASSERT_TRUE(sim.ok("clear"));
    ASSERT_TRUE(sim.ok("fault checksum -1 0 on 0x94"));
    ASSERT_TRUE(sim.ok("status 0x0001 0"));  // back on AC, unseen
    ASSERT_TRUE(waitFor([&] { return visible("KRV_863", KRV("TEXTMSG_28")); }));
    EXPECT_LE(count("95"), 2);

    // Reconnecting succeeds every time, yet the notice stays and the lamps
    // are not refreshed.
    ASSERT_TRUE(waitFor([&] { return count("90") >= 2 && count("95") >= 3; }, 30s));
    EXPECT_TRUE(visible("KRV_863", KRV("TEXTMSG_28")));
    EXPECT_EQ(lamp(KRV("LED_1")), 1);

    ASSERT_TRUE(sim.ok("fault none"));
    EXPECT_TRUE(waitFor([&] { return !visible("KRV_863", KRV("TEXTMSG_28")); }, 30s));
    EXPECT_EQ(lamp(KRV("LED_3")), 1);
}

TEST_F(MonitorE2E, WithoutANotificationAreaExitOnlyMinimisesTheGauge) {
    start();
    ASSERT_EQ(monitor->ok("window KRV_863").value_or("").substr(0, 5), "1 0 1");
    ASSERT_TRUE(monitor->ok("press KRV_863 KRV_863_COMMANDBUTTON_2"));  // __EXIT
    EXPECT_TRUE(waitFor([&] { return monitor->ok("window KRV_863").value_or("").substr(0, 5) == "1 1 1"; }));
    ASSERT_TRUE(monitor->ok("close KRV_863"));
    const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
    waitFor([&] { return monitor->value("KRV_863", KRV("TIMEMETER_MSG")) != t; }, 5s);
    // Still there, minimised, with its task-bar entry to bring it back.
    EXPECT_EQ(monitor->ok("window KRV_863").value_or("").substr(0, 5), "1 1 1");
}

TEST_F(MonitorE2E, TheProgramCopiedAloneLetsTheTechnicianIn) {
    const std::string alone = dir.path() + "/alone";
    ASSERT_EQ(::mkdir(alone.c_str(), 0700), 0);
    std::filesystem::copy_file(MONITOR_PROGRAM, alone + "/roreru947");
    start(alone + "/roreru947");
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    EXPECT_TRUE(dialogs().empty());
    for (const char* file : {"CUSTDAT.PSW", "Access.ini"})
        EXPECT_FALSE(testing_support::ReadFile(dir.path() + "/" + file).empty()) << file;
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
    EXPECT_EQ(lamp(KRV("SHUT_DOWN")), 1);
    // And no second one while the request stands.
    const std::string t = monitor->value("KRV_863", KRV("TIMEMETER_MSG"));
    waitFor([&] { return monitor->value("KRV_863", KRV("TIMEMETER_MSG")) != t; }, 5s);
    EXPECT_EQ(monitor->ok("shutdowns").value_or("").substr(0, 1), "1");
    // A default install sets no mail server and no recipient: the shutdown's
    // alert mails are left out without a box over the countdown.
    for (const auto& d : dialogs()) EXPECT_NE(d.rfind("notice|Email Error Message|", 0), 0u) << d;
}

// The auto-shutdown mail goes to a real SMTP server on loopback when the
// shutdown sequence starts, while the countdown runs on; a server that never
// answers costs the shutdown nothing.
// The held request's span: the announcement (2 s) and the pass (1 s) before
// the countdown starts, five minutes, at most one cycle's wait (2 s) for the
// read that sees the run-out, its announcement (2 s), 20 s and the beeps.
constexpr long long kHeldSpan = 2 + 1 + 300 + 2 + 2 + 20 + 1;
constexpr long long kCycle = 2;
// The log stamps whole seconds: a span read from it may be one more.
constexpr long long kStamp = 1;

class MailE2E : public MonitorE2E {
protected:
    // `alerts` holds the [MAIL] lines that switch alerts on.
    void startWithMail(const std::string& alerts = "AutoShutDown=1\n") {
        ASSERT_TRUE(smtp.started());
        std::ofstream(dir.path() + "/Roreru-947.ini")
            << "[SYSTEM]\nCart_ID=West 4\n[MAIL]\nIPAddress=" << smtp.address()
            << "\nMailTO=ward4@example.com,tech@example.com\nMailFrom=cart@example.com\nEmailActive=1\n" << alerts
            << "[APPLICATION]\nDebug=1\n";
        start();
        ASSERT_TRUE(monitor->ok("clock fast"));
    }
    static constexpr const char* kSubject = "Subject:  Auto_Shutdown mode activated - low battery on cart [West 4]\r\n";
    SmtpServer smtp;
};

TEST_F(MailE2E, TheAutoShutdownMailArrivesWhileTheCountdownRunsOn) {
    startWithMail();
    ASSERT_TRUE(sim.ok("status 0x4208 0"));  // on battery, shutdown requested, second stage
    ASSERT_TRUE(waitFor([&] { return !smtp.received().empty(); }, 60s));
    // The mail came while the countdown still ran: no shutdown yet.
    EXPECT_EQ(monitor->ok("shutdowns").value_or(""), "0");
    const auto first = smtp.received().front();
    EXPECT_NE(first.data.find(kSubject), std::string::npos) << first.data;
    EXPECT_NE(first.data.find("\r\n  This cart has not been plugged in. Computer will shut down in 20 minutes. \r\n"),
              std::string::npos);
    EXPECT_EQ(first.rcpt, (std::vector<std::string>{"ward4@example.com", "tech@example.com"}));
    EXPECT_EQ(first.from, "cart@example.com");
    // The countdown ends in one shutdown request. The sequence that follows
    // the countdown mails its start and, with AutoShutDown on, its end.
    ASSERT_TRUE(waitFor([&] { return monitor->ok("shutdowns").value_or("0") != "0"; }, 60s));
    EXPECT_EQ(monitor->ok("shutdowns").value_or(""), "1;System is shutting down. |30|1|0");
    ASSERT_TRUE(waitFor([&] { return smtp.received().size() == 3; }, 20s));
    for (const auto& mail : smtp.received()) EXPECT_NE(mail.data.find(kSubject), std::string::npos);
    for (const auto& d : dialogs()) EXPECT_NE(d.rfind("notice|Email Error Message|", 0), 0u) << d;
}

TEST_F(MailE2E, AMailServerThatNeverAnswersDoesNotHoldTheShutdown) {
    // It greets, takes the message and never answers it: each of the
    // sequence's mails waits out the 20 s time-out. On the poll thread that
    // would stretch the sequence on the program's clock by as much; it keeps
    // to a held request's span.
    ASSERT_TRUE(smtp.setMode(SmtpServer::Mode::Stall));
    startWithMail();
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return monitor->ok("shutdowns").value_or("0") != "0"; }, 60s));
    EXPECT_EQ(monitor->ok("shutdowns").value_or(""), "1;System is shutting down. |30|1|0");
    ASSERT_TRUE(waitFor([&] { return !shutdownRequests().empty(); }));
    const long long first = firstStatus(0x4208);
    ASSERT_GT(first, 0);
    const long long span = shutdownRequests().front() - first;
    EXPECT_GE(span, 300);
    EXPECT_LE(span, kHeldSpan + kCycle + kStamp);
    // The mail thread gives up and says so, as a notice.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& d : dialogs())
            if (d.rfind("notice|Email Error Message|", 0) == 0) return true;
        return false;
    }, 60s)) << ::testing::PrintToString(dialogs());
    EXPECT_TRUE(smtp.received().empty());
}

// A relay that offers STARTTLS with a certificate of its own making and asks
// for no log-in gets every alert, inside TLS; the recipient it refuses costs
// only that recipient, and the debug log names it.
TEST_F(MailE2E, ASelfSignedServerWithoutLogInGetsEveryAlertAndARefusedRecipientCostsOnlyItself) {
    ASSERT_TRUE(smtp.setMode(SmtpServer::Mode::Tls)) << "openssl makes the certificate";
    ASSERT_TRUE(smtp.refuseRecipient("tech@example.com"));
    ASSERT_TRUE(sim.ok("temps 40 62 30 47 30 30"));
    startWithMail("RecoveryFlag=1\nBatteryFault=1\nBatteryOverload=1\nBatteryCycle=1\nBatteryMaint=1\nBadBattery=1\n");
    // Recovery, over-temperature, overload and bad battery in word 1; charge
    // timeout and maintenance due in word 2: one alert each.
    ASSERT_TRUE(sim.ok("status 0x0CC1 0x0030"));
    const std::set<std::string> subjects = {
        "Subject:  Recovery mode activated - over discharged battery on cart [West 4]\r\n",
        "Subject:  High temperature condition on cart [West 4]\r\n",
        "Subject:  Overload condition on cart [West 4]\r\n",
        "Subject:  Bad Battery detected on cart[West 4]\r\n",
        "Subject:  Charge cycle timeout on cart [West 4]\r\n",
        "Subject:  Battery due for maintenance or replacement on cart [West 4]\r\n",
    };
    ASSERT_TRUE(waitFor([&] { return smtp.received().size() >= subjects.size(); }, 60s)) << smtp.received().size();
    std::set<std::string> arrived;
    for (const auto& mail : smtp.received()) {
        EXPECT_TRUE(mail.tls);
        EXPECT_EQ(mail.rcpt, std::vector<std::string>{"ward4@example.com"});
        for (const auto& subject : subjects)
            if (mail.data.find(subject) != std::string::npos) arrived.insert(subject);
        EXPECT_NE(mail.data.find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
        // The temperatures' degree sign in its UTF-8 form.
        if (mail.data.find("High temperature") != std::string::npos) {
            EXPECT_NE(mail.data.find(" Battery #1 Temp. = 47\u00B0C"), std::string::npos) << mail.data;
        }
    }
    EXPECT_EQ(arrived, subjects);
    EXPECT_EQ(smtp.received().size(), subjects.size());
    ASSERT_TRUE(waitFor([&] {
        int named = 0;
        for (const auto& l : debugLog())
            named += l.text.rfind("Alert mail recipient refused by the mail server: tech@example.com: ", 0) == 0;
        return named == static_cast<int>(subjects.size());
    }));
    for (const auto& d : dialogs()) EXPECT_NE(d.rfind("notice|Email Error Message|", 0), 0u) << d;
}

// Test Mail sends to the server setting as a whole, however long, so it
// goes where the alerts go.
TEST_F(MailE2E, TheTestMailGoesToTheWholeServerSetting) {
    ASSERT_TRUE(smtp.started());
    const std::string server = "[::ffff:127.0.0.1]:" + std::to_string(smtp.port());
    ASSERT_GT(server.size(), 18u);
    std::ofstream(dir.path() + "/Roreru-947.ini")
        << "[SYSTEM]\nCart_ID=West 4\n[MAIL]\nIPAddress=" << server
        << "\nMailTO=ward4@example.com\nMailFrom=cart@example.com\nMailSubject=Test mail of cart West 4\n"
           "EmailActive=1\n";
    start();
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_TESTEMAIL"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "MAIL") == 1; }));
    EXPECT_EQ(monitor->value("MAIL", "MAIL_SERVER"), server);
    ASSERT_TRUE(monitor->ok("press MAIL MAIL_SEND"));
    ASSERT_TRUE(waitFor([&] { return !smtp.received().empty(); }, 60s)) << ::testing::PrintToString(dialogs());
    EXPECT_NE(smtp.received().front().data.find("Subject: Test mail of cart West 4\r\n"), std::string::npos)
        << smtp.received().front().data;
    for (const auto& d : dialogs()) EXPECT_NE(d.rfind("message|Email Error Message|", 0), 0u) << d;
}

// The shutdown path against logind on a private bus, on the fast clock. The
// debug log stamps every status read and the shutdown request with the
// program's own clock, so spans are measured in its seconds.
class ShutdownE2E : public MonitorE2E {
protected:
    void SetUp() override {
        MonitorE2E::SetUp();
        ASSERT_TRUE(LogindMock::Available()) << "/usr/bin/python3 cannot import dbusmock (make deps installs it)";
        logind.emplace();
        ASSERT_TRUE(logind->ready()) << logind->output();
        std::ofstream(dir.path() + "/Roreru-947.ini") << "[APPLICATION]\nDebug=1\n";
        start(MONITOR_PROGRAM,
              {"DBUS_SYSTEM_BUS_ADDRESS=" + logind->address(), "RORERU947_TEST_LOGIND=" + logind->address()});
        ASSERT_TRUE(monitor->ok("clock fast"));
    }
    std::vector<LogindMock::Call> schedules() const {
        std::vector<LogindMock::Call> out;
        for (const auto& c : logind->calls())
            if (c.method == "ScheduleShutdown") out.push_back(c);
        return out;
    }
    // Lets the program's clock run on by `seconds`.
    bool runFor(long long seconds) {
        const long long until = now() + seconds;
        return waitFor([&] { return now() >= until; }, 120s);
    }
    // The calls of one shutdown: the wall message, then the power-off 30 s on.
    void expectOnePowerOff() {
        const auto calls = logind->calls();
        ASSERT_EQ(schedules().size(), 1u) << logind->output();
        const auto schedule = std::find_if(calls.begin(), calls.end(),
                                           [](const auto& c) { return c.method == "ScheduleShutdown"; });
        ASSERT_NE(schedule, calls.begin());
        EXPECT_EQ((schedule - 1)->method, "SetWallMessage");
        EXPECT_EQ((schedule - 1)->args, "\"System is shutting down. \" True");
        ASSERT_EQ(schedule->args.rfind("\"poweroff\" ", 0), 0u) << schedule->args;
        const double notice = std::atof(schedule->args.c_str() + 11) / 1e6 - schedule->time;
        EXPECT_GT(notice, 29.0);
        EXPECT_LE(notice, 30.001);
    }

    std::optional<LogindMock> logind;
};

TEST_F(ShutdownE2E, AFlappingRequestShutsDownOnceNoLaterThanAHeldOne) {
    ASSERT_TRUE(sim.ok("flap 0x0200"));
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return !shutdownRequests().empty(); }, 120s)) << logind->output();
    const long long first = firstStatus(0x4208);
    ASSERT_GT(first, 0);
    const long long span = shutdownRequests().front() - first;
    EXPECT_GE(span, 300);
    EXPECT_LE(span, kHeldSpan + kCycle + kStamp);
    expectOnePowerOff();

    // After the run-out the bit keeps flapping: every sequence asks again,
    // and the power-off already pending stands.
    ASSERT_TRUE(runFor(120));
    EXPECT_EQ(schedules().size(), 1u);
    EXPECT_GE(shutdownRequests().size(), 2u);

    // Cancelled from outside, it is asked for again by the next sequence.
    ASSERT_TRUE(logind->cancelScheduledShutdown());
    EXPECT_TRUE(waitFor([&] { return schedules().size() == 2; }, 60s)) << logind->output();
}

TEST_F(ShutdownE2E, ARequestBackOnTheSameBatteryGoesOnFromItsFirstStart) {
    // A request, then the cart on AC: the countdown is reset.
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("ShutDown_1", "ShutDown_1_TEXTMSG").find("5 minutes") !=
                                     std::string::npos; }));
    ASSERT_TRUE(sim.ok("status 0x0208 0"));
    ASSERT_TRUE(runFor(120));
    ASSERT_TRUE(sim.ok("status 0x4000 0"));
    ASSERT_TRUE(runFor(10));

    // On battery again: the full five minutes.
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    const long long again = now();
    ASSERT_TRUE(waitFor([&] { return firstStatus(0x4208, again) > 0; }));
    // Past the end a countdown kept from the first request would have had.
    ASSERT_TRUE(runFor(200));
    ASSERT_TRUE(sim.ok("status 0x4008 0"));  // withdrawn, still on battery
    EXPECT_TRUE(shutdownRequests().empty());

    // Back ten minutes later: the countdown has long run out, so only the
    // announcements and the 20 s wait lie before the power-off.
    ASSERT_TRUE(runFor(600));
    EXPECT_TRUE(shutdownRequests().empty());
    const long long before = now();
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return !shutdownRequests().empty(); }, 60s));
    const long long back = firstStatus(0x4208, before);
    ASSERT_GT(back, 0);
    EXPECT_LE(shutdownRequests().front() - back, 2 + kCycle + 2 + 20 + 1 + kStamp);
    expectOnePowerOff();
}

TEST_F(ShutdownE2E, ARefusedPowerOffIsAskedForAgain) {
    logind->refuseScheduleShutdown();
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return Count(dialogs(), "notice|Error Message|InitiateSystemShutdown failed.") > 0; },
                        120s));
    logind->acceptScheduleShutdown();
    // The next sequence, on the next cycle that sees the request again.
    ASSERT_TRUE(sim.ok("status 0x4000 0"));
    ASSERT_TRUE(runFor(10));
    ASSERT_TRUE(sim.ok("status 0x4208 0"));
    ASSERT_TRUE(waitFor([&] { return shutdownRequests().size() == 1; }, 60s));
    ASSERT_TRUE(runFor(60));
    EXPECT_EQ(shutdownRequests().size(), 1u);
    EXPECT_EQ(schedules().size(), 2u);  // the refused one and the one that stands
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
    ASSERT_TRUE(waitFor([&] { return Count(dialogs(), "notice|Temperature Rate High|Temp Rate exceeds normal") > 0; },
                        60s));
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

    // "Setup Password" in GUI Setup puts a new technician password in force.
    typePassword("FLEEtcart");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_GUISETUP"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "GUISETUP") == 1; }));
    ASSERT_TRUE(monitor->ok("press GUISETUP GUISETUP_SETPASS"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "NEWPASSW") == 1; }));
    ASSERT_TRUE(monitor->ok("type NEWPASSW NEWPASSW_PASSWORD Ward4night"));
    monitor->ok("press NEWPASSW NEWPASSW_SAVE");  // unless the Enter saved already
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "NEWPASSW") == 0; }));
    ASSERT_TRUE(monitor->ok("press GUISETUP GUISETUP_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "GUISETUP") == 0; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_FILE_EXIT"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 0; }));
    EXPECT_TRUE(dialogs().empty() || dialogs().back().find("Error") == std::string::npos) << dialogs().back();
    // The old default no longer opens level 1.
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PASSW") == 0; }));
    EXPECT_EQ(Count(panels(), "PANEL"), 0);
    // The new one does: level 1's tools, not level 2's.
    typePassword("Ward4night");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    EXPECT_EQ(monitor->ok("menuitems PANEL SYSTEM_SETUP").value_or("").find("|Upgrade Firmware|"), std::string::npos);
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_FILE_EXIT"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 0; }));

    // No password ever reaches a file of the program directory in the clear.
    for (const char* file : {"CUSTDAT.PSW", "Access.ini", "Roreru-947.ini", "System_Log.txt"}) {
        const std::string text = testing_support::ReadFile(dir.path() + "/" + file);
        EXPECT_EQ(text.find("CARTEC"), std::string::npos) << file;
        EXPECT_EQ(text.find("Ward4night"), std::string::npos) << file;
    }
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

TEST_F(MonitorE2E, NewEventsReachTheEventLogWithinOneCycleAndTheViewerShowsThem) {
    ASSERT_TRUE(sim.ok("events 25"));
    start();
    const std::string log = dir.path() + "/Log_file_940.csv";
    auto lines = [&] { return Split(testing_support::ReadFile(log), '\n'); };
    ASSERT_TRUE(waitFor([&] { return lines().size() == 26; })) << lines().size();
    EXPECT_EQ(lines()[0].substr(0, 14), "Serial Number,");
    ASSERT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }));
    // The status read that saw the new-events bit is followed, before the
    // next one, by the count, the 25 reads, the count again (nothing new came
    // meanwhile) and the clear.
    std::vector<std::string> commands;
    for (const auto& [at, frame] : timeline()) commands.push_back(frame.substr(3, 2));
    const auto firstStatus = std::find(commands.begin(), commands.end(), "94");
    ASSERT_NE(firstStatus, commands.end());
    std::vector<std::string> expected{"A1"};
    expected.insert(expected.end(), 25, "A2");
    expected.push_back("A1");
    expected.push_back("A3");
    ASSERT_GE(commands.end() - firstStatus, 29);
    EXPECT_EQ(std::vector<std::string>(firstStatus + 1, firstStatus + 29), expected);

    ASSERT_TRUE(sim.ok("events 3"));
    ASSERT_TRUE(waitFor([&] { return lines().size() == 29; })) << lines().size();
    EXPECT_EQ(Count(lines(), lines()[0]), 1);  // one header

    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("press PANEL PANEL_TOGGLEBUTTON"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL_2") == 1; }));
    std::vector<std::string> table;
    ASSERT_TRUE(waitFor([&] {
        // The reply's line breaks come escaped.
        std::string reply = monitor->ok("table PANEL_2 PANEL_2_TABLE").value_or("");
        for (std::size_t at; (at = reply.find("\\n")) != std::string::npos;) reply.replace(at, 2, "\n");
        table = Split(reply, '\n');
        return table.size() == 29;
    })) << table.size();
    EXPECT_EQ(table[0], "28 28 2");
    EXPECT_EQ(Split(table[1], '|').size(), 14u);
    EXPECT_EQ(Split(table[1], '|')[0], Split(lines()[1], ',')[0]);
    EXPECT_EQ(monitor->value("PANEL", "PANEL_TOGGLEBUTTON"), "0");

    // "Read Unit Events" into a chosen file.
    const std::string chosen = dir.path() + "/unit.csv";
    ASSERT_TRUE(monitor->ok("answer 1"));
    ASSERT_TRUE(monitor->ok("answer 1 " + chosen));
    ASSERT_TRUE(monitor->ok("press PANEL_2 PANEL_2_UPLOAD"));
    ASSERT_TRUE(waitFor([&] { return !testing_support::ReadFile(chosen).empty(); }));
    EXPECT_EQ(Split(testing_support::ReadFile(chosen), '\n')[0], lines()[0]);
    ASSERT_TRUE(monitor->ok("press PANEL_2 PANEL_2_COMMANDBUTTON"));
    EXPECT_TRUE(waitFor([&] { return Count(panels(), "PANEL_2") == 0; }));
}

TEST_F(MonitorE2E, EventsLoggedWhileTwoHundredAreReadAllReachTheLog) {
    ASSERT_TRUE(sim.ok("events 200"));
    start();
    const std::string log = dir.path() + "/Log_file_940.csv";
    auto rows = [&] {
        auto lines = Split(testing_support::ReadFile(log), '\n');
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    };
    ASSERT_TRUE(waitFor([&] { return rows().size() >= 20; }, 60s)) << rows().size();
    // Five events the controller logs while the upload runs, told apart from
    // the first two hundred (and from each other) by their status word and kind.
    ASSERT_TRUE(sim.ok("status 0x1003 0"));
    for (int kind = 1; kind <= 5; ++kind) ASSERT_TRUE(sim.ok("event " + std::to_string(kind)));
    ASSERT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 120s)) << rows().size();

    const auto all = rows();
    std::set<std::string> late;
    for (const auto& row : all)
        if (row.find(" 0x1003,") != std::string::npos || row.find(" 0x1103,") != std::string::npos)
            late.insert(Split(row, ',')[3]);
    EXPECT_EQ(late.size(), 5u) << "every event logged during the upload is in the file";
    EXPECT_GE(all.size(), 205u);
    std::printf("%zu rows for 205 events: %zu read twice\n", all.size(), all.size() - 205);
}

// The technician's tools lose nothing: "Read Unit Events" leaves the
// controller's new-event counter as it found it (the events stay for the
// automatic upload), and a GUI Setup change the full disk refuses is said at
// once and not shown as made.
TEST_F(MonitorE2E, TheManualUploadLeavesTheNewEventsAndAFullDiskRefusesAGuiSetupChangeAloud) {
    // Thirty new events the monitor has not been told of: with the bit clear
    // no automatic upload takes them before the manual one.
    ASSERT_TRUE(sim.ok("events 30"));
    ASSERT_TRUE(sim.ok("status 0x1001 0"));
    start();
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("press PANEL PANEL_TOGGLEBUTTON"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL_2") == 1; }));
    ASSERT_EQ(sim.control("newevents").front(), "30");

    ASSERT_TRUE(sim.ok("clear"));
    const std::string chosen = dir.path() + "/unit.csv";
    ASSERT_TRUE(monitor->ok("answer 1"));
    ASSERT_TRUE(monitor->ok("answer 1 " + chosen));
    ASSERT_TRUE(monitor->ok("press PANEL_2 PANEL_2_UPLOAD"));
    // Done once the polling that the upload held goes on after its last read.
    const auto commands = [&] {
        std::vector<std::string> out;
        for (const auto& [at, frame] : timeline()) out.push_back(frame.substr(3, 2));
        return out;
    };
    ASSERT_TRUE(waitFor([&] {
        const auto seen = commands();
        const auto lastRead = std::find(seen.rbegin(), seen.rend(), "A2");
        return lastRead != seen.rend() && std::find(seen.rbegin(), lastRead, "94") != lastRead;
    }, 60s));
    EXPECT_GT(Split(testing_support::ReadFile(chosen), '\n').size(), 1u) << "the upload wrote its rows";
    EXPECT_EQ(Count(commands(), "A3"), 0) << "the counter was never cleared";
    EXPECT_EQ(sim.control("newevents").front(), "30");
    // The automatic upload still finds them all.
    ASSERT_TRUE(sim.ok("status 0x1101 0"));
    EXPECT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 60s));
    EXPECT_EQ(Split(testing_support::ReadFile(dir.path() + "/Log_file_940.csv"), '\n').size(), 31u);
    ASSERT_TRUE(monitor->ok("press PANEL_2 PANEL_2_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL_2") == 0; }));

    // GUI Setup: Fahrenheit on a disk where no file may grow past 16 bytes.
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_GUISETUP"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "GUISETUP") == 1; }));
    ASSERT_EQ(monitor->value("GUISETUP", "GUISETUP_CELCIUS"), "1");
    const std::string ini = dir.path() + "/Roreru-947.ini";
    const std::string before = testing_support::ReadFile(ini);
    ASSERT_GT(before.size(), 16u);
    const auto fileErrors = [&] {
        std::vector<std::string> out;
        for (const auto& d : dialogs())
            if (d.rfind("message|File Error|", 0) == 0) out.push_back(d);
        return out;
    };
    ASSERT_TRUE(fileErrors().empty());
    {
        testing_support::FileSizeLimit full(16, monitor->pid());
        ASSERT_TRUE(full.ok());
        ASSERT_TRUE(monitor->ok("press GUISETUP GUISETUP_FAHRENHEIT"));
        ASSERT_TRUE(waitFor([&] { return !fileErrors().empty(); }));
    }
    const auto said = fileErrors();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find(ini), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("File too large"), std::string::npos) << said[0];
    EXPECT_EQ(testing_support::ReadFile(ini), before);
    // The boxes show the unit in force.
    EXPECT_EQ(monitor->value("GUISETUP", "GUISETUP_CELCIUS"), "1");
    EXPECT_EQ(monitor->value("GUISETUP", "GUISETUP_FAHRENHEIT"), "0");
    // With room again the same click is saved.
    ASSERT_TRUE(monitor->ok("press GUISETUP GUISETUP_FAHRENHEIT"));
    EXPECT_TRUE(waitFor([&] { return SettingOf(testing_support::ReadFile(ini), "CelcuisToFahen") == "1"; }));
    EXPECT_EQ(monitor->value("GUISETUP", "GUISETUP_CELCIUS"), "0");
    EXPECT_EQ(fileErrors().size(), 1u);
}

// The frame the link sends for a command and its payload, as hex the
// emulator's request log shows: count, command, payload, checksum.
std::string FrameHex(const std::vector<int>& commandAndPayload) {
    std::vector<int> frame{static_cast<int>(commandAndPayload.size()) + 1};
    int sum = 0;
    for (int b : commandAndPayload) {
        frame.push_back(b & 0xFF);
        sum += b & 0xFF;
    }
    frame.push_back((0x100 - (sum & 0xFF)) & 0xFF);
    std::string out;
    char hex[4];
    for (int b : frame) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += (out.empty() ? "" : " ") + std::string(hex);
    }
    return out;
}

TEST_F(MonitorE2E, AnHourOnBatteryLogsEveryMinuteAndAFullDischargeUpdatesTheHealth) {
    std::ofstream(dir.path() + "/Roreru-947.ini")
        << "[SYSTEM]\r\nBattery_type=1\r\nAutoDataLogger=1\r\nSOHCalActive=1\r\nShowSOHData=1\r\n"
           "StartBattPercent=90\r\nStopBattPercent=40\r\nSOHCalculation=100\r\nSOHCycleCount=1\r\n";
    ASSERT_TRUE(sim.ok("status 0x4001 0"));  // on battery
    ASSERT_TRUE(sim.ok("ad 0 0 1250 0 450"));
    // 91 % down to 39 % in an hour of the monitor's update cycles, at 3.90 A.
    ASSERT_TRUE(sim.ok("discharge 91 39 60 390 4700 cycle 2"));
    start();
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PNOTES") == 1; }));
    // Enter in the notes field presses the prompt's one button, "__Continue".
    ASSERT_TRUE(monitor->ok("type PNOTES PNOTES_STRING night shift"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PNOTES") == 0; }));
    ASSERT_TRUE(monitor->ok("clock fast"));

    const std::string ini = dir.path() + "/Roreru-947.ini";
    ASSERT_TRUE(waitFor([&] { return SettingOf(testing_support::ReadFile(ini), "SOHCycleCount") == "2"; }, 300s))
        << testing_support::ReadFile(dir.path() + "/BattWear.csv");
    ASSERT_TRUE(monitor->ok("clock real"));

    // The run's figures follow the wear formula from its own samples.
    const auto wear = Split(testing_support::ReadFile(dir.path() + "/BattWear.csv"), '\n');
    int samples = 0;
    std::map<std::string, double> figures;
    for (const auto& line : wear) {
        const auto eq = line.find(" = ");
        if (eq != std::string::npos) figures[line.substr(1, eq - 1)] = std::atof(line.c_str() + eq + 3);
        else if (Split(line, ',').size() == 8) ++samples;
    }
    ASSERT_GT(samples, 40) << samples;
    const double first = figures["Batter Start Percent"], last = figures["Batter Stop Percent"];
    EXPECT_NEAR(figures["TT"], samples / 60.0, 0.006);
    EXPECT_NEAR(figures["AverCurrtDraw"], 3.90, 0.006);
    EXPECT_NEAR(figures["EAi"], std::pow(3.90, 1.2), 0.006);
    EXPECT_NEAR(figures["CU"], first - last, 0.006);
    const double expectedWear = 100.0 * (samples / 60.0) / ((first - last) / 100.0 * figures["BDT"]);
    EXPECT_NEAR(figures["Battery Wear"], expectedWear, 0.01);
    const double soh = std::atof(SettingOf(testing_support::ReadFile(ini), "SOHCalculation").c_str());
    EXPECT_NEAR(soh, (100.0 + std::min(100.0, expectedWear)) / 2, 0.05);

    // One data-logger row a minute, each with all its fields.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char name[64];
    std::strftime(name, sizeof name, "/Log/Log-%m-%d-%Y.csv", &today);
    const std::string logFile = dir.path() + name;
    std::vector<std::string> rows;
    for (const auto& line : Split(testing_support::ReadFile(logFile), '\n'))
        if (Split(line, ',').size() == 17 && line.rfind("Serial Number", 0) != 0) rows.push_back(line);
    // An hour's worth, each a minute after the one before.
    ASSERT_GE(rows.size(), 55u);
    auto secondsOf = [](const std::string& row) {
        const auto hms = Split(Split(row, ',')[2], ':');
        return std::atoi(hms[0].c_str()) * 3600 + std::atoi(hms[1].c_str()) * 60 + std::atoi(hms[2].c_str());
    };
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        const int gap = (secondsOf(rows[i]) - secondsOf(rows[i - 1]) + 86400) % 86400;
        // The first cycle more than a minute on; cycles are 2 s apart (3 s
        // across midnight), and a row carries the time its cycle began, which
        // may be a second before the clock reading that let it be written.
        EXPECT_TRUE(gap >= 60 && gap <= 63) << rows[i - 1] << " / " << rows[i];
    }

    // A restart the same day keeps the rows and adds a header block.
    const std::string before = testing_support::ReadFile(logFile);
    monitor.reset();
    start();
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PNOTES") == 1; }));
    ASSERT_TRUE(monitor->ok("press PNOTES PNOTES_OK"));
    ASSERT_TRUE(waitFor([&] { return testing_support::ReadFile(logFile).size() > before.size(); }));
    EXPECT_EQ(testing_support::ReadFile(logFile).substr(0, before.size()), before);
}

TEST_F(MonitorE2E, SetAndSendReachesTheControllerAndTheMaintenanceScreenShowsItsRecord) {
    start();
    typePassword("FLEEtcart");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_SETUP"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "SERIES863") == 1; }));
    ASSERT_TRUE(monitor->ok("choose SERIES863 SERIES863_RING 4"));    // type 5
    ASSERT_TRUE(monitor->ok("choose SERIES863 SERIES863_RING_2 0"));  // weeks
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_DATE 3/15/2011"));
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_TYPE PS-12750"));
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_CART Cart 7"));
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_VALUE 26"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("SERIES863", "SERIES863_VALUE") == "26"; }));
    ASSERT_TRUE(sim.ok("clear"));
    // A colon would split the configuration string: refused before anything is sent.
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_CART Cart:7"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("SERIES863", "SERIES863_CART") == "Cart:7"; }));
    ASSERT_TRUE(monitor->ok("press SERIES863 SERIES863_UPDATE"));
    ASSERT_TRUE(waitFor([&] {
        return Count(dialogs(), "message| Data Error|The Cart ID must not contain ':' or control characters.") == 1;
    })) << ::testing::PrintToString(dialogs());
    ASSERT_TRUE(monitor->ok("type SERIES863 SERIES863_CART Cart 7"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("SERIES863", "SERIES863_CART") == "Cart 7"; }));
    ASSERT_TRUE(monitor->ok("press SERIES863 SERIES863_UPDATE"));

    std::vector<int> config{0xB4};
    for (char c : std::string("3/15/2011:PS-12750:Cart 7:2:5:26:")) config.push_back(static_cast<unsigned char>(c));
    const std::string b1 = FrameHex({0xB1, 0x04, 0x00, 0x57, 0x1A, 0x0F, 0x03, 0x0B});
    const std::string b4 = FrameHex(config);
    ASSERT_TRUE(waitFor([&] {
        const auto sent = sim.control("requests");
        return Count(sent, b1) == 1 && Count(sent, b4) == 1;
    })) << b1 << "\n" << b4;
    // The refused press sent neither the battery set-up nor the string.
    int setups = 0;
    for (const auto& frame : sim.control("requests")) {
        const auto bytes = Split(frame, ' ');
        setups += bytes.size() > 1 && (bytes[1] == "B1" || bytes[1] == "B4");
    }
    EXPECT_EQ(setups, 2);
    const std::string ini = testing_support::ReadFile(dir.path() + "/Roreru-947.ini");
    EXPECT_EQ(SettingOf(ini, "Battery_type"), "5");
    EXPECT_EQ(SettingOf(ini, "Cart_ID"), "Cart 7");
    EXPECT_EQ(SettingOf(ini, "Duration"), "26");

    // The maintenance screen: 91 days of a 26-week cycle are half of it.
    ASSERT_TRUE(sim.ok("maintenance W 91 0"));
    ASSERT_TRUE(monitor->ok("press SERIES863 SERIES863_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "SERIES863") == 0; }));
    ASSERT_TRUE(monitor->ok("press PANEL PANEL_TOGGLEBUTTON_2"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL_4") == 1; }));
    EXPECT_TRUE(waitFor([&] { return std::atof(monitor->value("PANEL_4", "PANEL_4_EVENTNUM").c_str()) == 50.0; }))
        << monitor->value("PANEL_4", "PANEL_4_EVENTNUM");
    EXPECT_EQ(monitor->value("PANEL_4", "PANEL_4_TEXTMSG_8"), "(Weeks)");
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

// From the SIGTERM to the end of the process while a tool waits for the link.
constexpr auto kExitWhileToolWaitsBound = 1s;

// SIGTERM while the LED test waits for the poll thread, whose gauge read goes
// unanswered for a few seconds: the wait ends there, the program ends with
// status 0 within the bound, and the LED test's command never reaches the
// controller.
TEST_F(MonitorE2E, SigtermWhileAToolWaitsForTheLinkEndsTheProgramThereAndTheToolNeverStarts) {
    std::ofstream(dir.path() + "/Roreru-947.ini") << "[APPLICATION]\nDebug=1\n";
    // ThreadSanitizer's own pause before a process ends (a second by
    // default) is no part of the program's exit.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    start(MONITOR_PROGRAM, {"TSAN_OPTIONS=" + std::string(tsan ? tsan : "") + ":atexit_sleep_ms=0"});
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    const auto requestsStarting = [&](const std::string& frame) {
        int n = 0;
        for (const auto& [at, request] : timeline()) n += request.rfind(frame, 0) == 0;
        return n;
    };
    // Each of the next three gauge requests goes unanswered (a second each):
    // a request seen after the clear leaves the poll thread's cycle at least
    // two more seconds, and the first one may have come before the clear.
    ASSERT_TRUE(sim.ok("fault silent 3 on 0x95"));
    ASSERT_TRUE(sim.ok("clear"));
    ASSERT_TRUE(waitFor([&] { return requestsStarting("02 95 ") >= 1; }));
    ASSERT_TRUE(monitor->ok("press PANEL PANEL_LEDTEST"));
    ASSERT_TRUE(waitFor([&] {
        const std::string state = monitor->ok("state").value_or("");
        return state.ends_with(" linkwait=1");
    })) << "the LED test did not wait";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(monitor->pid(), SIGTERM), 0);
    EXPECT_EQ(monitor->waitExit(20s), 0) << monitor->output();
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - asked;
    std::printf("SIGTERM while a tool waited ended the program in %.3f s\n", span.count());
    EXPECT_LT(span, kExitWhileToolWaitsBound);
    EXPECT_EQ(requestsStarting("03 B0 03 "), 0) << "the LED test went on";
    EXPECT_NE(testing_support::ReadFile(dir.path() + "/System_Log.txt")
                  .find(" The program ends while a tool waits for the controller link\r"),
              std::string::npos);
}

TEST_F(MonitorE2E, ASecondInstanceIsRefused) {
    start();
    MonitorProcess second(MONITOR_PROGRAM, dir.path(), sim.path());
    EXPECT_EQ(second.waitExit(20s), 255);
    EXPECT_FALSE(second.sanitizerReported()) << second.output();
    EXPECT_TRUE(monitor->ok("panels"));  // the first one keeps running
}

// A program directory nothing may be written to. Permission bits do that for
// a user; root writes through them, so as root the directory is mounted
// read-only in a mount namespace of the program's own. Empty when neither
// can be had here.
std::string ReadOnlyLauncher(const std::string& scratch, const std::string& readOnly,
                             const std::string& program = MONITOR_PROGRAM) {
    if (::geteuid() != 0) return ::chmod(readOnly.c_str(), 0555) == 0 ? program : "";
    const std::string probe = "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! touch \"$0/probe\"' '" +
                              readOnly + "' 2>/dev/null";
    if (std::system(probe.c_str()) != 0) return "";
    const std::string launcher =
        scratch + "/read-only-launcher-" + std::filesystem::path(program).filename().string();
    std::ofstream(launcher) << "#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' '"
                            << readOnly << "' '" << program << "' \"$@\"\n";
    return ::chmod(launcher.c_str(), 0755) == 0 ? launcher : "";
}

TEST_F(MonitorE2E, ARunFromAReadOnlyDirectoryStartsOnTheBuiltInDefaultsWithoutABox) {
    const std::string readOnly = dir.path() + "/read-only", runtime = dir.path() + "/runtime";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string program = ReadOnlyLauncher(dir.path(), readOnly);
    if (program.empty()) GTEST_SKIP() << "no read-only directory can be made here: not root with unshare -m and mount";
    // The test control's socket stays in the scratch directory; the later
    // --dir names the program directory.
    // The temporary folder, where the lock is kept too, is the test's own.
    monitor.emplace(program, dir.path(), sim.path(), std::vector<std::string>{"--dir", readOnly},
                    std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime});
    ASSERT_TRUE(monitor->connect()) << monitor->output();
    ASSERT_TRUE(waitFor([&] { return lamp(KRV("LED_3")) == 1; })) << monitor->output();
    // The password files that cannot be made are only traced: the built-in
    // defaults answer, and no password opens the panel.
    EXPECT_EQ(dialogs(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

// The program as a cart runs it (no test seams: real clock, real boxes that
// nobody answers). Whether it keeps watching shows in the emulator's
// requests: the status reads and when they came.
class UnattendedE2E : public MonitorE2E {
protected:
    // Longest span allowed between two status reads (two 2-s cycles).
    static constexpr double kMaxStatusGap = 4.0;

    // Waits for n status reads from a time on, while the program runs.
    bool polls(double from, std::size_t n) {
        return waitFor([&] { return monitor->exited() || requests("94", from).size() >= n; }, 60s) &&
               !monitor->exited();
    }
    static double LongestGap(const std::vector<double>& times) {
        double gap = 0;
        for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
        return gap;
    }
    // The first status read came within a cycle or two of start-up's last
    // request (the battery type), and the reads kept their cycle.
    void expectPollingFromTheStart(double from) {
        const auto reads = requests("94", from), batteryType = requests("BA", from);
        ASSERT_FALSE(reads.empty());
        ASSERT_FALSE(batteryType.empty());
        EXPECT_LT(reads.front() - batteryType.front(), kMaxStatusGap)
            << "the first status read " << reads.front() - batteryType.front() << " s after start-up's last request";
        EXPECT_LE(LongestGap(reads), kMaxStatusGap);
    }
    void stop() {
        if (monitor) {
            EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        }
        monitor.reset();
    }
};

// Nobody answers a box: the start-up's notices must not hold the poll
// thread, and a lock file that cannot be made beside the program is made
// elsewhere (or not at all) without a word of "another instance".
TEST_F(UnattendedE2E, AReadOnlyProgramDirectoryPollsFromItsFirstCyclesWithNobodyAtTheScreen) {
    const struct {
        const char* name;
        bool runtimeFolder;  // XDG_RUNTIME_DIR set (a desktop session) or not (a service)
        bool passwordFolder;  // a folder where the password file should be: a notice at start-up
    } cases[] = {
        {"with a runtime folder", true, false},
        {"without one (a service's start)", false, false},
        {"without one, and a password file that will not open", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = dir.path() + "/" + std::to_string(++n);
        const std::string readOnly = at + "/read-only", runtime = at + "/runtime", temp = at + "/temp";
        ASSERT_TRUE(std::filesystem::create_directories(readOnly));
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        if (c.passwordFolder) {
            ASSERT_EQ(::mkdir((readOnly + "/CUSTDAT.PSW").c_str(), 0755), 0);
        }
        const std::string program = ReadOnlyLauncher(at, readOnly, PLAIN_PROGRAM);
        if (program.empty()) GTEST_SKIP() << "no read-only directory can be made here: not root with unshare -m and mount";
        // The temporary folder is the test's own, so no lock is left behind.
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (c.runtimeFolder ? runtime : std::string()),
                                              "TMPDIR=" + temp};
        const double from = Monotonic();
        monitor.emplace(program, at, sim.path(), std::vector<std::string>{"--dir", readOnly}, env);
        ASSERT_TRUE(polls(from, 4)) << monitor->output();
        expectPollingFromTheStart(from);

        // The lock lives in the runtime folder when there is one, and in the
        // temporary folder: a second copy finds it held and is refused.
        EXPECT_EQ(std::filesystem::is_empty(runtime), !c.runtimeFolder);
        // (Without a runtime folder Qt keeps one of its own in the temporary folder.)
        int locks = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            const std::string name = entry.path().filename().string();
            locks += name.rfind("roreru947-" + std::to_string(::geteuid()) + "-", 0) == 0 && entry.is_regular_file();
        }
        EXPECT_EQ(locks, 1);
        MonitorProcess second(ReadOnlyLauncher(at, readOnly), at, sim.path(),
                              std::vector<std::string>{"--dir", readOnly}, env);
        EXPECT_EQ(second.waitExit(20s), 255) << second.output();
        EXPECT_FALSE(second.sanitizerReported()) << second.output();
        EXPECT_FALSE(monitor->exited());
        stop();
    }
}

// A fifo where a program file belongs: the file is refused and the status
// reads go on at their pace, through an event that cannot be logged, or with
// the debug log on. A fifo somebody reads gets nothing written into it.
TEST_F(UnattendedE2E, AFifoInPlaceOfAProgramFileCostsNoStatusRead) {
    const struct {
        const char* file;
        const char* settings;  // the settings file's text, empty: none
        bool event;            // an event arrives once the monitor polls
        bool read;             // the fifo's other end is open for reading
    } cases[] = {
        {"Log_file_940.csv", "", true, false},
        {"System_Log.txt", "[APPLICATION]\nDebug=1\n", false, false},
        {"System_Log.txt", "[APPLICATION]\nDebug=1\n", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.read ? " read by someone" : ""));
        const std::string at = dir.path() + "/" + std::to_string(++n);
        ASSERT_TRUE(std::filesystem::create_directory(at));
        if (*c.settings) std::ofstream(at + "/Roreru-947.ini") << c.settings;
        const std::string fifo = at + "/" + c.file;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const testing_support::Fd reader(c.read ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1);
        ASSERT_EQ(reader.get() >= 0, c.read);
        const double from = Monotonic();
        monitor.emplace(PLAIN_PROGRAM, at, sim.path());
        ASSERT_TRUE(polls(from, 2)) << monitor->output();
        expectPollingFromTheStart(from);
        double since = from;
        if (c.event) {
            since = Monotonic();
            ASSERT_TRUE(sim.ok("event 1"));
            // The upload's count read: the event was seen and its row is due.
            ASSERT_TRUE(waitFor([&] { return !requests("A1", since).empty(); }, 30s));
            since = requests("A1", since).front();
        }
        ASSERT_TRUE(polls(since, 4)) << monitor->output();
        // From the last status read before `since` on, at their pace.
        std::vector<double> reads = requests("94", from);
        const auto first = std::lower_bound(reads.begin(), reads.end(), since);
        reads.erase(reads.begin(), first == reads.begin() ? first : first - 1);
        EXPECT_LE(LongestGap(reads), kMaxStatusGap);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        if (c.read) {
            char buffer[64];
            EXPECT_LT(::read(reader.get(), buffer, sizeof buffer), 1) << "nothing written into the fifo";
        }
        stop();
    }
}

// Cart reporting on, against a cart-management service on loopback that is
// slow to answer or never does. The poll thread must never wait on the
// network: while the event lines are on their way, status reads keep their
// cycle, so the on-battery lamp and the shutdown announcement come on time.
class SlowServiceE2E : public MonitorE2E {
protected:
    // Longest span allowed between two status reads (two 2-s cycles).
    static constexpr double kMaxStatusGap = 4.0;
    static constexpr int kEvents = 12;

    // The texts of the calls of one operation the service received, oldest first.
    std::vector<std::string> calls(const std::string& operation) const {
        std::vector<std::string> out;
        for (const auto& r : server.received())
            if (r.operation == operation) out.push_back(r.text);
        return out;
    }
    int wendrelNotices() {
        int n = 0;
        for (const auto& d : dialogs()) n += d.rfind("notice|Error Wendrel|", 0) == 0;
        return n;
    }
    // An event logged after "status 0x1003 0": its key carries that word,
    // with or without the new-events bit the controller raises as it logs.
    static bool LoggedUnder1003(const std::string& key) {
        return key.find("|0x1003|") != std::string::npos || key.find("|0x1103|") != std::string::npos;
    }
    // The events whose lines the service got, in their order, each as its
    // EventKey (a line's last thirteen fields begin with the event's date).
    std::vector<std::string> keysSent() const {
        std::vector<std::string> out;
        for (const auto& line : calls("SendEventData")) {
            const auto fields = Split(line, ',');
            out.push_back(EventKey(fields, fields.size() >= 13 ? fields.size() - 13 : 0));
        }
        return out;
    }

    // Starts the monitor reporting to the service; the report of its first
    // cycle is answered at once, and the next is an hour away.
    void startReporting() {
        ASSERT_TRUE(server.started());
        std::ofstream(dir.path() + "/Roreru-947.ini")
            << "[SYSTEM]\nCartMangActive=1\nURLAddress=" << server.baseUrl() << "\nCartDataInterval=3600\n";
        start();
        ASSERT_TRUE(waitFor([&] { return !calls("SendGUIData").empty(); }, 30s));
    }

    // Twelve new events; once the first line is at the service, the cart goes
    // on battery with the shutdown requested. Checks the status reads' cycle
    // from the first event read until the read that brings the request, and
    // that the lamps and the announcement follow.
    void shutdownRequestDuringUpload() {
        ASSERT_TRUE(sim.ok("events " + std::to_string(kEvents)));
        ASSERT_TRUE(waitFor([&] { return !calls("SendEventData").empty(); }, 30s));
        const double changed = Monotonic();
        ASSERT_TRUE(sim.ok("status 0x4200 0"));
        const double applied = Monotonic();
        // Patient enough to reach the timing checks even when the poll thread
        // is held up by the service.
        ASSERT_TRUE(waitFor([&] { return lamp(KRV("LED_1")) == 1; }, 150s));
        EXPECT_TRUE(waitFor([&] { return Count(panels(), "ShutDown_1") == 1; }));
        EXPECT_TRUE(waitFor([&] { return lamp(KRV("SHUT_DOWN")) == 1; }));

        std::vector<double> reads;
        double firstEventRead = -1, newStatusRead = -1;
        for (const auto& [at, frame] : timeline()) {
            const std::string command = frame.substr(3, 2);
            if (command == "A2" && firstEventRead < 0) firstEventRead = at;
            if (command != "94") continue;
            // The read just before the first event read opens the window; the
            // read that brings the request closes it (the announcement then
            // holds its own cycle for a moment).
            if (firstEventRead < 0) reads.assign(1, at);
            else if (newStatusRead < 0) reads.push_back(at);
            if (at > applied && newStatusRead < 0) newStatusRead = at;
        }
        ASSERT_GT(firstEventRead, 0);
        ASSERT_GT(newStatusRead, 0);
        double gap = 0, gapFrom = 0;
        for (std::size_t i = 1; i < reads.size(); ++i)
            if (reads[i] - reads[i - 1] > gap) {
                gap = reads[i] - reads[i - 1];
                gapFrom = reads[i - 1] - firstEventRead;
            }
        EXPECT_LE(gap, kMaxStatusGap) << "status reads " << gap << " s apart, the first of them at " << gapFrom
                                      << " s from the first event read";
        // The first read after the change brought it, within about a cycle.
        EXPECT_LT(newStatusRead - changed, kMaxStatusGap)
            << "the first status read " << newStatusRead - changed << " s after the change";
    }

    SoapServer server;
};

TEST_F(SlowServiceE2E, EventLinesToASlowServiceGoInOrderWhileThePollingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setDelay(8s));
    ASSERT_NO_FATAL_FAILURE(shutdownRequestDuringUpload());
    ASSERT_TRUE(waitFor([&] { return eventLog().size() == 1 + kEvents; })) << eventLog().size();
    // One answer every 8 s: the last line comes about a minute and a half on.
    ASSERT_TRUE(waitFor([&] { return calls("SendEventData").size() >= kEvents; }, 150s))
        << calls("SendEventData").size();

    // Date, time, event, status word and charge tell the events apart; the
    // lines must carry them in the event log's order, each once.
    const auto logged = keysLogged();
    const auto sent = keysSent();
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(sent, logged);
    EXPECT_EQ(wendrelNotices(), 0);
}

TEST_F(SlowServiceE2E, AServiceThatNeverAnswersCostsTheBatchOneLineAndOneNotice) {
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    ASSERT_NO_FATAL_FAILURE(shutdownRequestDuringUpload());
    EXPECT_TRUE(waitFor([&] { return eventLog().size() == 1 + kEvents; })) << eventLog().size();
    // The line without an answer fails at the client's call time-out, and the
    // rest of the batch stays in the file only.
    ASSERT_TRUE(waitFor([&] { return wendrelNotices() > 0; }, 60s));
    EXPECT_EQ(calls("SendEventData").size(), 1u);
    EXPECT_EQ(wendrelNotices(), 1);
}

// Events the controller logs while the event lines wait on a service that
// answers each after two seconds: every one reaches the file. The lines go
// out beside the polling, so each upload is over while the service still
// holds its line, and the next event comes then. (The controller offers no
// clear of just the events read: one logged between the upload's second
// count and its clear is lost whatever the program does, so no event is
// timed to fall there.)
TEST_F(SlowServiceE2E, EventsLoggedWhileTheServiceIsSlowToAnswerAllReachTheFile) {
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setDelay(2s));
    // Told apart from each other by their kind, and from any other row by
    // the status word they carry.
    ASSERT_TRUE(sim.ok("status 0x1003 0"));
    constexpr int kLate = 8;
    for (int kind = 1; kind <= kLate; ++kind) {
        const std::size_t lines = calls("SendEventData").size();
        ASSERT_TRUE(sim.ok("event " + std::to_string(kind)));
        ASSERT_TRUE(waitFor([&] {
            return calls("SendEventData").size() > lines && sim.control("newevents").front() == "0";
        }, 60s)) << kind;
    }
    std::vector<std::string> rows = eventLog();
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin());
    std::set<std::string> kinds;
    for (const auto& row : rows)
        if (row.find(" 0x1003,") != std::string::npos || row.find(" 0x1103,") != std::string::npos)
            kinds.insert(Split(row, ',')[3]);
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kLate)) << "every event logged meanwhile is in the file";
    EXPECT_EQ(calls("SendEventData").size(), rows.size());
    std::printf("%zu rows for %d events: %zu read twice\n", rows.size(), kLate, rows.size() - kLate);
}

// Events that keep coming while the service works through a backlog (30
// lines at half a second each): each new event's row is in the file within a
// few seconds, every event is in the file and at the service once, and the
// counter is cleared once the last line is dealt with. Each event is logged
// once the row of the one before is in the file, so they come while the
// backlog's lines still wait. With reporting off the controller answers each
// event read after 50 ms, so the first event comes while the backlog is read:
// the same file. Under a controller that numbers its new events from the
// newest, an event logged during a pass moves the numbers, and one event may
// then be in the file (and at the service) twice, never missing.
class TrickleE2E : public SlowServiceE2E, public ::testing::WithParamInterface<std::tuple<bool, std::string>> {
protected:
    static constexpr int kBacklog = 30;
    static constexpr int kLate = 8;
    // An event logged during a pass waits for that pass's end and for a whole
    // new pass (whichever number the controller gives it): the 31 events,
    // read 50 ms apart without reporting, take two 2-s cycles a pass.
    static constexpr double kRowWithin = 12.0;

};

TEST_P(TrickleE2E, EventsDuringASlowServiceAreWrittenAndSentOnceAndTheCounterClears) {
    const bool reporting = std::get<0>(GetParam());
    const std::string numbering = std::get<1>(GetParam());
    ASSERT_TRUE(sim.ok("numbering " + numbering));
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(500)));
    std::ofstream(dir.path() + "/Roreru-947.ini")
        << "[SYSTEM]\nCartMangActive=" << (reporting ? 1 : 0) << "\nURLAddress=" << server.baseUrl()
        << "\nCartDataInterval=3600\n[APPLICATION]\nDebug=1\n";
    start();
    ASSERT_TRUE(waitFor([&] { return !reporting || !calls("SendGUIData").empty(); }, 30s));
    ASSERT_TRUE(sim.ok("events " + std::to_string(kBacklog)));
    ASSERT_TRUE(reporting || sim.ok("fault delay -1 50 on 0xA2"));
    ASSERT_TRUE(waitFor([&] { return reporting ? !calls("SendEventData").empty() : !keysLogged().empty(); }, 30s));
    // Told apart from the backlog by the status word they carry, and from
    // each other by their kind.
    ASSERT_TRUE(sim.ok("status 0x1003 0"));
    const double first = Monotonic();
    double slowest = 0;
    // The late events' rows: those with the status word they carry.
    const auto lateRows = [&] {
        int n = 0;
        for (const auto& key : keysLogged()) n += LoggedUnder1003(key);
        return n;
    };
    for (int kind = 1; kind <= kLate; ++kind) {
        const double logged = Monotonic();
        ASSERT_TRUE(sim.ok("event " + std::to_string(kind)));
        ASSERT_TRUE(waitFor([&] { return lateRows() >= kind; }, 60s)) << kind;
        slowest = std::max(slowest, Monotonic() - logged);
        // Without reporting the counter goes right after the rows: an event
        // the controller logged between that recount and the clear would be
        // lost whatever the program does, so none is timed to fall there.
        ASSERT_TRUE(waitFor([&] { return reporting || sim.control("newevents").front() == "0"; }));
    }
    EXPECT_LT(slowest, kRowWithin) << "the slowest new row took " << slowest << " s";
    if (reporting) {
        EXPECT_FALSE(sim.control("newevents").front() == "0" && calls("SendEventData").size() < kBacklog + kLate)
            << "the counter went before the lines";
    }
    EXPECT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 90s))
        << "the counter still holds " << sim.control("newevents").front();
    const double cleared = Monotonic();

    const auto logged = keysLogged();
    const std::size_t distinct = std::set<std::string>(logged.begin(), logged.end()).size();
    EXPECT_EQ(distinct, static_cast<std::size_t>(kBacklog + kLate)) << "every event in the file";
    if (numbering == "oldest") EXPECT_EQ(logged.size(), distinct) << "a row twice";
    else EXPECT_LE(logged.size(), distinct + kLate) << "more than one copy per event logged during a pass";
    if (reporting) {
        ASSERT_TRUE(waitFor([&] { return calls("SendEventData").size() >= logged.size(); }, 30s));
        EXPECT_EQ(keysSent(), logged) << "every event once, in the file's order";
    } else {
        EXPECT_TRUE(calls("SendEventData").empty());
    }
    // The status reads kept their pace from the first late event to the clear.
    double gap = 0, previous = -1;
    for (const auto& [at, frame] : timeline()) {
        if (frame.substr(3, 2) != "94" || at < first - kMaxStatusGap || at > cleared) continue;
        if (previous >= 0) gap = std::max(gap, at - previous);
        previous = at;
    }
    EXPECT_LE(gap, kMaxStatusGap) << "status reads " << gap << " s apart";
    std::printf("%s, numbered from the %s: slowest new row %.1f s, widest status gap %.1f s, %zu rows, %zu lines\n",
                reporting ? "reporting" : "no reporting", numbering.c_str(), slowest, gap, logged.size(),
                calls("SendEventData").size());
}

INSTANTIATE_TEST_SUITE_P(Reporting, TrickleE2E,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(std::string("oldest"), std::string("newest"))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "On" : "Off") +
                                    (std::get<1>(info.param) == "oldest" ? "Oldest" : "Newest");
                         });

// The controller's new-event counter goes to 0 without the monitor's clear
// (another program on the link, a reset) while the lines of three events
// wait on a service that answers each after 5 s, under a controller that
// numbers its new events from the newest. Once two status reads have said
// that no new events wait, events that bring the count back to three, or
// one equal byte for byte to the first of the three, are new events: every
// one is in the file and at the service, and the counter is cleared after.
class CounterResetE2E : public SlowServiceE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(CounterResetE2E, EventsAfterTheCounterWentBehindTheMonitorAreWrittenAndSent) {
    const bool equal = GetParam();
    ASSERT_TRUE(sim.ok("numbering newest"));
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setDelay(5s));
    ASSERT_TRUE(sim.ok("events 3"));
    ASSERT_TRUE(waitFor([&] { return keysLogged().size() == 3 && !server.received().empty(); }, 60s));
    const auto first = keysLogged();
    ASSERT_EQ(sim.control("newevents").front(), "3") << "the counter waits for the lines";

    ASSERT_TRUE(sim.ok("resetcount"));
    const double reset = Monotonic();
    ASSERT_TRUE(waitFor([&] { return requests("94", reset).size() >= 2; }, 30s));
    std::vector<std::string> expected = first;
    if (equal) {
        // The oldest of the three: read last, numbered from the newest.
        ASSERT_TRUE(sim.ok("repeat 3"));
        expected.push_back(first.back());
    } else {
        // Told apart from the first three by the status word they carry.
        ASSERT_TRUE(sim.ok("status 0x1003 0"));
        ASSERT_TRUE(sim.ok("events 3"));
    }
    const std::size_t events = equal ? 4 : 6;
    ASSERT_TRUE(waitFor([&] { return keysLogged().size() >= events; }, 60s)) << keysLogged().size();
    EXPECT_TRUE(waitFor([&] { return calls("SendEventData").size() >= events; }, 120s))
        << calls("SendEventData").size();
    EXPECT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 60s))
        << "the counter still holds " << sim.control("newevents").front();

    const auto logged = keysLogged();
    ASSERT_EQ(logged.size(), events);
    if (!equal) {
        for (std::size_t i = 3; i < events; ++i) {
            EXPECT_TRUE(LoggedUnder1003(logged[i])) << logged[i];
            expected.push_back(logged[i]);
        }
        EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), events) << "a row twice";
    }
    EXPECT_EQ(std::multiset<std::string>(logged.begin(), logged.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(keysSent(), logged) << "every event at the service once, in the file's order";
}

INSTANTIATE_TEST_SUITE_P(Then, CounterResetE2E, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "AnEqualEvent" : "AsManyNewEvents"); });

// The stop button of an upload the poll thread runs asks without holding
// it: with the question left open, the status reads keep their pace and the
// upload goes on (its event reads answered slowly, so it spans cycles);
// "Yes" stops it before its next read.
TEST_F(MonitorE2E, TheUploadsStopQuestionLeftOpenHoldsNoStatusReadAndYesStopsTheUpload) {
    constexpr double kMaxStatusGap = 4.0;
    constexpr double kLeftOpen = 20.0;
    const auto monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    start();
    // Each event read answered after 0.4 s (within the exchange's half second).
    ASSERT_TRUE(sim.ok("fault delay -1 400 on 0xA2"));
    ASSERT_TRUE(sim.ok("events 40"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "SLIDER") == 1; }, 30s));
    ASSERT_TRUE(monitor->ok("press SLIDER SLIDER_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] {
        const auto d = dialogs();
        return Count(d, "confirm|Message Info| Do you want to stop the upload Process??") == 1;
    }));
    const double asked = monotonic();
    const auto reads = [&](const std::string& command, double from) {
        std::vector<double> out;
        for (const auto& [at, frame] : timeline())
            if (at >= from && frame.substr(3, 2) == command) out.push_back(at);
        return out;
    };
    // Left open while the program's status reads span the time.
    ASSERT_TRUE(waitFor([&] {
        const auto status = reads("94", asked);
        return !status.empty() && status.back() - asked >= kLeftOpen;
    }, 60s));
    EXPECT_EQ(Count(panels(), "SLIDER"), 1) << "the upload still runs";
    const auto status = reads("94", asked - kMaxStatusGap);
    double gap = 0;
    for (std::size_t i = 1; i < status.size(); ++i) gap = std::max(gap, status[i] - status[i - 1]);
    EXPECT_LE(gap, kMaxStatusGap) << "status reads " << gap << " s apart with the question open";
    const std::size_t readMeanwhile = reads("A2", asked).size();
    EXPECT_GT(readMeanwhile, 2u) << "the upload went on";

    const double yes = monotonic();
    ASSERT_TRUE(monitor->ok("reply UploadStop 1"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "SLIDER") == 0; }, 30s));
    EXPECT_LE(reads("A2", yes).size(), 1u) << "event reads after Yes";
    // A stopped upload lets the events go, as the stop button always did.
    EXPECT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 30s));
    std::printf("question open %.0f s: widest status gap %.1f s, %zu event reads meanwhile\n", kLeftOpen, gap,
                readMeanwhile);
}

// The automatic upload against a controller that names its newest new event
// number 1, so that every number moves up by one when it logs another. Each
// test's events differ in their EventKey; those logged apart from the first
// ones carry status word 0x1103 (the new-events bit kept, so the monitor is
// never told that none wait).
class NewestFirstUploadE2E : public MonitorE2E {
protected:
    void SetUp() override {
        MonitorE2E::SetUp();
        ASSERT_TRUE(sim.ok("numbering newest"));
        // The debug log stamps the program's clock.
        std::ofstream(dir.path() + "/Roreru-947.ini") << "[APPLICATION]\nDebug=1\n";
    }
    std::string newEvents() { return sim.control("newevents").front(); }
    // The event reads (0xA2, "04 A2 20 LL HH CS") from a time on: when each
    // came and the number it named.
    std::vector<std::pair<double, int>> eventReads(double from = 0) {
        std::vector<std::pair<double, int>> out;
        for (const auto& [at, frame] : timeline())
            if (at >= from && frame.size() >= 14 && frame.substr(3, 2) == "A2")
                out.emplace_back(at, std::stoi(frame.substr(12, 2) + frame.substr(9, 2), nullptr, 16));
        return out;
    }
    // How many distinct events the file holds of each status word ("0x1001"),
    // the new-events bit aside.
    std::map<std::string, std::size_t> distinctByStatus() const {
        std::map<std::string, std::set<std::string>> events;
        for (const auto& key : keysLogged()) {
            const auto fields = Split(key, '|');
            const long word = fields.size() > 3 ? std::strtol(fields[3].c_str(), nullptr, 16) : -1;
            char text[16];
            std::snprintf(text, sizeof text, "0x%04lX", word & ~0x0100L);
            events[text].insert(key);
        }
        std::map<std::string, std::size_t> out;
        for (const auto& [word, keys] : events) out[word] = keys.size();
        return out;
    }
    // Waits for the counter's clear; then every event is in the file, and
    // no other, in at most `rowsAtMost` rows.
    void expectEveryEventLoggedAndTheCounterCleared(const std::map<std::string, std::size_t>& distinct,
                                                    std::size_t rowsAtMost) {
        ASSERT_TRUE(waitFor([&] { return newEvents() == "0"; }, 120s))
            << "the counter still holds " << newEvents() << " with " << keysLogged().size() << " rows written";
        EXPECT_FALSE(requests("A3", 0).empty());
        EXPECT_EQ(distinctByStatus(), distinct);
        EXPECT_LE(keysLogged().size(), rowsAtMost);
    }
};

// Twenty events read 150 ms apart, and one more logged while the pass reads
// them: the pass ends at its count, the count then read has grown, and a new
// pass from number 1 takes the one the moved numbers hid. At most one event
// is in the file twice (the number that moved onto one already read).
TEST_F(NewestFirstUploadE2E, AnEventLoggedWhileASlowPassReadsMovesTheNumbersAndEveryEventIsLogged) {
    constexpr std::size_t kBacklog = 20;
    ASSERT_TRUE(sim.ok("events " + std::to_string(kBacklog)));
    ASSERT_TRUE(sim.ok("fault delay -1 150 on 0xA2"));
    start();
    ASSERT_TRUE(waitFor([&] { return eventReads().size() >= 3; }, 30s));
    ASSERT_TRUE(sim.ok("status 0x1103 0"));
    const double logged = Monotonic();
    ASSERT_TRUE(sim.ok("event 5"));
    ASSERT_NO_FATAL_FAILURE(expectEveryEventLoggedAndTheCounterCleared({{"0x1001", kBacklog}, {"0x1003", 1}},
                                                                       kBacklog + 2));

    // The event came between two reads of the first pass, which read on to
    // its count before the count was read again.
    const auto reads = eventReads();
    const auto counts = requests("A1", 0);
    ASSERT_GE(reads.size(), kBacklog);
    const auto recount = std::find_if(counts.begin(), counts.end(), [&](double at) { return at > reads[0].first; });
    ASSERT_NE(recount, counts.end());
    std::vector<int> firstPass;
    for (const auto& [at, number] : reads)
        if (at < *recount) firstPass.push_back(number);
    ASSERT_EQ(firstPass.size(), kBacklog);
    for (std::size_t i = 0; i < kBacklog; ++i) EXPECT_EQ(firstPass[i], static_cast<int>(i) + 1);
    EXPECT_LT(reads[0].first, logged);
    EXPECT_GT(reads[kBacklog - 1].first, logged) << "the event came after the pass";
    std::printf("%zu rows for %zu events, %zu event reads\n", keysLogged().size(), kBacklog + 1, reads.size());
}

// Two hundred events read a score or so a cycle; the controller unplugged
// between two slices for 25 s of the program's clock (run fast meanwhile):
// the popup goes at once, and after the replug the upload goes on where it
// was and every event is in the file once.
TEST_F(NewestFirstUploadE2E, TwoHundredEventsUnpluggedBetweenSlicesGoOnWhereTheyWereAfterTheReplug) {
    constexpr std::size_t kHalf = 100;
    constexpr double kPopupGoneWithin = 10.0;
    constexpr long long kUnplugged = 25;
    // Both halves before the start, so that one count covers them all.
    ASSERT_TRUE(sim.ok("events " + std::to_string(kHalf)));
    ASSERT_TRUE(sim.ok("status 0x1103 0"));
    ASSERT_TRUE(sim.ok("events " + std::to_string(kHalf)));
    ASSERT_TRUE(sim.ok("fault delay -1 40 on 0xA2"));
    start();
    // Between two slices: the popup is up, and a request other than an event
    // read came after the last event read.
    ASSERT_TRUE(waitFor([&] {
        if (Count(panels(), "SLIDER") != 1) return false;
        const auto seen = timeline();
        const auto last = std::find_if(seen.rbegin(), seen.rend(),
                                       [](const auto& r) { return r.second.substr(3, 2) == "A2"; });
        return last != seen.rend() && last != seen.rbegin() && eventReads().size() >= 10;
    }, 60s));
    const auto before = eventReads();
    const long long unpluggedAt = now();
    const double unplugged = Monotonic();
    ASSERT_TRUE(sim.ok("unplug"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "SLIDER") == 0; }, 30s));
    const double popupGone = Monotonic() - unplugged;
    EXPECT_LT(popupGone, kPopupGoneWithin) << "the popup stayed " << popupGone << " s";
    const auto seen = timeline();
    const bool midSlice = !seen.empty() && seen.back().second.substr(3, 2) == "A2";

    // The last line stamped before the unplug may be a cycle and a second older than it.
    ASSERT_TRUE(monitor->ok("clock fast"));
    ASSERT_TRUE(waitFor([&] { return now() >= unpluggedAt + kUnplugged + kCycle + kStamp; }, 60s));
    ASSERT_TRUE(monitor->ok("clock real"));
    EXPECT_EQ(Count(panels(), "SLIDER"), 0);
    const double plugged = Monotonic();
    ASSERT_TRUE(sim.ok("plug"));
    EXPECT_TRUE(waitFor([&] { return Count(panels(), "SLIDER") == 1; }, 30s)) << "the popup again";
    ASSERT_NO_FATAL_FAILURE(
        expectEveryEventLoggedAndTheCounterCleared({{"0x1001", kHalf}, {"0x1003", kHalf}}, 2 * kHalf));

    // On from the number it had come to (read again if its reply was lost).
    const auto after = eventReads(plugged);
    ASSERT_FALSE(after.empty());
    ASSERT_FALSE(before.empty());
    EXPECT_GE(after.front().second, before.back().second);
    EXPECT_LE(after.front().second, before.back().second + 1);
    std::printf("unplugged after %d of %zu events%s for %.1f s of real time, popup gone after %.1f s, on from %d "
                "after the replug\n",
                before.back().second, 2 * kHalf, midSlice ? " (mid-slice)" : "", plugged - unplugged, popupGone,
                after.front().second);
}

// The count read after a pass goes unanswered, and the controller logs one
// more event while it does: nothing is cleared, and once the count answers
// again (the grown one) a new pass takes the event.
TEST_F(NewestFirstUploadE2E, AnUnansweredCountAfterAPassClearsNothingAndTheEventLoggedMeanwhileIsRead) {
    constexpr std::size_t kBacklog = 20;
    ASSERT_TRUE(sim.ok("events " + std::to_string(kBacklog)));
    // Slow event reads at first, so the count can be silenced while the pass reads.
    ASSERT_TRUE(sim.ok("fault delay -1 150 on 0xA2"));
    start();
    ASSERT_TRUE(waitFor([&] { return !eventReads().empty(); }, 30s));
    // Every count read from here goes unanswered (this fault takes the
    // delay's place: the pass reads on at full pace).
    ASSERT_TRUE(sim.ok("fault silent -1 on 0xA1"));
    const double silenced = Monotonic();
    // The pass has read its last event and asks for the count.
    ASSERT_TRUE(waitFor([&] {
        const auto reads = eventReads();
        return reads.size() >= kBacklog && !requests("A1", std::max(silenced, reads.back().first)).empty();
    }, 30s));
    ASSERT_TRUE(sim.ok("status 0x1103 0"));
    const double logged = Monotonic();
    ASSERT_TRUE(sim.ok("event 5"));
    // The count read after the pass and the next cycle's go unanswered.
    ASSERT_TRUE(waitFor([&] { return requests("A1", logged).size() >= 4 || !requests("A3", 0).empty(); }, 60s));
    EXPECT_TRUE(requests("A3", 0).empty()) << "cleared without a count";
    EXPECT_EQ(eventReads().size(), kBacklog) << "no pass without a count";
    const std::size_t unanswered = requests("A1", silenced).size();
    ASSERT_TRUE(sim.ok("fault none"));
    ASSERT_NO_FATAL_FAILURE(expectEveryEventLoggedAndTheCounterCleared({{"0x1001", kBacklog}, {"0x1003", 1}},
                                                                       kBacklog + 1));
    std::printf("%zu count requests unanswered, %zu rows for %zu events\n", unanswered, keysLogged().size(),
                kBacklog + 1);
}

// Texts reach the cart service as written: a location an older settings
// file holds in windows-1252, and one typed in Cart Setup.
class ServiceTextE2E : public SlowServiceE2E {};

TEST_F(ServiceTextE2E, AnOldFilesLocationAndATypedOneArriveAsUtf8) {
    ASSERT_TRUE(server.started());
    std::ofstream(dir.path() + "/Roreru-947.ini", std::ios::binary)
        << "[SYSTEM]\nCartMangActive=1\nURLAddress=" << server.baseUrl()
        << "\nCartDataInterval=3600\nCartLocation=Station S\xFC" "d 3\xB0\n";
    start();
    ASSERT_TRUE(waitFor([&] { return !calls("SendGUIData").empty(); }, 30s));
    EXPECT_NE(calls("SendGUIData").front().find(",Station S\u00FCd 3\u00B0,"), std::string::npos)
        << calls("SendGUIData").front();

    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_FLEET"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PASSW") == 1; }));
    ASSERT_TRUE(monitor->ok("type PASSW PASSW_PASSWORD CartsF!?"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "FLEETSP") == 1; }));
    EXPECT_EQ(monitor->value("FLEETSP", "FLEETSP_LOCATION"), "Station S\u00FCd 3\u00B0");
    ASSERT_TRUE(monitor->ok("type FLEETSP FLEETSP_LOCATION S\u00FCd 3\u00B0"));
    ASSERT_TRUE(waitFor([&] { return monitor->value("FLEETSP", "FLEETSP_LOCATION") == "S\u00FCd 3\u00B0"; }));
    ASSERT_TRUE(monitor->ok("press FLEETSP FLEETSP_APPLY"));
    // Apply saves it and reports at once.
    ASSERT_TRUE(waitFor([&] { return calls("SendGUIData").size() == 2; }, 30s));
    EXPECT_NE(calls("SendGUIData").back().find(",S\u00FCd 3\u00B0,"), std::string::npos)
        << calls("SendGUIData").back();
    EXPECT_EQ(SettingOf(testing_support::ReadFile(dir.path() + "/Roreru-947.ini"), "CartLocation"),
              "S\u00FCd 3\u00B0");
    EXPECT_EQ(wendrelNotices(), 0);
}

// The exit and a crash with the cart service. A call the service holds
// never holds the exit (the old exit waited out the call time-out, here 600
// s), and what was not sent stays recoverable: the controller keeps the
// events until the service has had their lines.
class ServiceEndE2E : public SlowServiceE2E {
protected:
    // The exit request to the end of the process, on a busy machine too; the
    // program takes well under a second.
    static constexpr auto kExitBound = 3s;

    void setCallTimeout(int seconds) {
        std::ofstream(dir.path() + "/app.config")
            << "<configuration><appSettings><add key=\"CallTimeoutSeconds\" value=\"" << seconds
            << "\"/></appSettings></configuration>";
    }
    // Reporting on against a service that never answers: the report of the
    // first cycle stays under way on the sender thread.
    void startWithReportHeld() {
        ASSERT_TRUE(server.started());
        setCallTimeout(600);
        ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
        std::ofstream(dir.path() + "/Roreru-947.ini")
            << "[SYSTEM]\nCartMangActive=1\nURLAddress=" << server.baseUrl()
            << "\nCartDataInterval=3600\n[APPLICATION]\nDebug=1\n";
        start();
        ASSERT_TRUE(waitFor([&] { return calls("SendGUIData").size() == 1; }, 30s));
    }
    // Waits for the program to end after `asked`; how long it took.
    std::chrono::duration<double> exitSpan(std::chrono::steady_clock::time_point asked) {
        EXPECT_EQ(monitor->waitExit(60s), 0) << monitor->output();
        const std::chrono::duration<double> span = std::chrono::steady_clock::now() - asked;
        EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        monitor.reset();
        return span;
    }
    std::set<std::string> eventsSent() const {
        const auto sent = keysSent();
        return {sent.begin(), sent.end()};
    }
};

TEST_F(ServiceEndE2E, SoftwareExitEndsTheProgramAtOnceWhileTheServiceHoldsACall) {
    ASSERT_NO_FATAL_FAILURE(startWithReportHeld());
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    monitor->cmd("menu PANEL SYSTEM_FILE_SOFTEXIT");
    const auto span = exitSpan(asked);
    std::printf("Software Exit ended the program in %.3f s\n", span.count());
    EXPECT_LT(span, kExitBound);
}

TEST_F(ServiceEndE2E, SigtermEndsTheProgramAtOnceWhileTheServiceHoldsACall) {
    ASSERT_NO_FATAL_FAILURE(startWithReportHeld());
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(monitor->pid(), SIGTERM), 0);
    const auto span = exitSpan(asked);
    std::printf("SIGTERM ended the program in %.3f s\n", span.count());
    EXPECT_LT(span, kExitBound);
    EXPECT_NE(testing_support::ReadFile(dir.path() + "/System_Log.txt").find("Termination requested"),
              std::string::npos);
}

// Cart Setup's Apply holds the user-interface thread while the service
// holds its report: SIGTERM still ends the program at once.
TEST_F(ServiceEndE2E, SigtermEndsTheProgramAtOnceWhileApplyWaitsForTheService) {
    setCallTimeout(600);
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    typePassword("TEC");
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PANEL") == 1; }));
    ASSERT_TRUE(monitor->ok("menu PANEL SYSTEM_SETUP_FLEET"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "PASSW") == 1; }));
    ASSERT_TRUE(monitor->ok("type PASSW PASSW_PASSWORD CartsF!?"));
    ASSERT_TRUE(waitFor([&] { return Count(panels(), "FLEETSP") == 1; }));
    ASSERT_TRUE(monitor->ok("press FLEETSP FLEETSP_APPLY"));
    ASSERT_TRUE(waitFor([&] { return calls("SendGUIData").size() == 2; }, 30s));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(monitor->pid(), SIGTERM), 0);
    const auto span = exitSpan(asked);
    std::printf("SIGTERM during Apply ended the program in %.3f s\n", span.count());
    EXPECT_LT(span, kExitBound);
}

// Killed while the service still holds the upload's lines (each answered
// after 3 s): every line reaches the service after the restart, some twice.
TEST_F(ServiceEndE2E, EveryEventLineReachesTheServiceAfterACrashMidUpload) {
    constexpr int kCrashEvents = 20;
    ASSERT_NO_FATAL_FAILURE(startReporting());
    ASSERT_TRUE(server.setDelay(3s));
    ASSERT_TRUE(sim.ok("events " + std::to_string(kCrashEvents)));
    ASSERT_TRUE(waitFor([&] { return calls("SendEventData").size() >= 2; }, 60s));
    // Every row is on disk (where the counter used to be cleared), and the
    // controller still keeps the events.
    ASSERT_TRUE(waitFor([&] { return eventLog().size() == 1 + kCrashEvents; })) << eventLog().size();
    EXPECT_EQ(sim.control("newevents").front(), std::to_string(kCrashEvents));
    ASSERT_EQ(::kill(monitor->pid(), SIGKILL), 0);
    monitor.reset();
    const std::size_t before = calls("SendEventData").size();
    EXPECT_LT(before, static_cast<std::size_t>(kCrashEvents));

    const auto rows = keysLogged();
    const std::set<std::string> logged(rows.begin(), rows.end());
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(kCrashEvents));

    ASSERT_TRUE(server.setDelay(0s));
    start();
    const auto allSent = [&] {
        const auto sent = eventsSent();
        return std::includes(sent.begin(), sent.end(), logged.begin(), logged.end());
    };
    EXPECT_TRUE(waitFor(allSent, 60s)) << eventsSent().size() << " of " << kCrashEvents << " events sent";
    EXPECT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 30s));
    std::printf("%zu lines before the crash, %zu in all for %d events\n", before, calls("SendEventData").size(),
                kCrashEvents);
}

}  // namespace
