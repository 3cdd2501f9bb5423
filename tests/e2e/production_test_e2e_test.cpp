// End to end: the production test in the real program, offscreen, against the
// emulated controller on a pseudo-terminal, with its pauses fast-forwarded.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include "tests/support/fd.hpp"
#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::MonitorProcess;
using testing_support::ReadFile;
using testing_support::SimProcess;
using testing_support::TempDir;
using namespace std::chrono_literals;

int Occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// A station's program directory with its reports folder, taking its serial
// numbers from `counter`.
void PrepareStation(const std::string& dir, const std::string& counter) {
    std::filesystem::create_directory(dir + "/reports");
    std::ofstream(dir + "/Roreru-947.ini") << "[SYSTEM]\r\nSN_File=" << counter
                                           << "\r\nSN_Start=1000\r\nProductTestDir=" << dir << "/reports/\r\n";
}

// A program run to its end: its exit code, or -1.
int RunToEnd(const std::string& program, std::vector<std::string> args) {
    const pid_t pid = testing_support::Spawn(program, std::move(args), {}, nullptr);
    int status = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The demo's settings as `make run` prepares them, in dir.
bool DemoSettings(const std::string& dir) { return RunToEnd("/bin/bash", {DEMO_SETTINGS, MONITOR_PROGRAM, dir}) == 0; }

// The controller on a test bench: on AC, its readings those of a good unit,
// but its 70 Ah pack charging as the 35 Ah one does.
bool PrepareBench(SimProcess& sim) {
    if (!sim.started()) return false;
    for (const char* line : {"status 0x1001 0", "ad 1380 450 1370 300 450", "ad battery 1250 450 1240 450 450",
                             "ad loadoff 0 0 1240 0 0", "ad 35x2 1380 450 1370 300 450", "clockahead 10"})
        if (!sim.ok(line)) return false;
    return true;
}

class ProductionTestE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrepareBench(sim));
        PrepareStation(dir.path(), counter());
        std::ofstream(counter()) << "41";
    }
    void TearDown() override {
        if (monitor) {
            EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        }
    }
    std::string counter() const { return dir.path() + "/counter.txt"; }
    std::string report() const { return ReadFile(dir.path() + "/reports/KRV-42.txt"); }
    bool hasPanel(const std::string& name) {
        const std::string list = "," + monitor->ok("panels").value_or("") + ",";
        return list.find("," + name + ",") != std::string::npos;
    }
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        const int n = std::atoi(monitor->ok("dialogs").value_or("0").c_str());
        for (int i = 0; i < n; ++i) out.push_back(monitor->ok("dialog " + std::to_string(i)).value_or(""));
        return out;
    }
    std::string runButtonDimmed() {
        return monitor->ok("attr DIAG_PANEL DIAG_PANEL_COMMANDBUTTON_2 ATTR_DIMMED").value_or("?");
    }
    static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds patience = 20s) {
        return MonitorProcess::waitFor(pred, patience);
    }
    // Whether the report's last run has ended with its verdict line.
    static bool Verdict(const std::string& text, int runs) {
        if (Occurrences(text, "End of Auto Test\n") != runs) return false;
        const std::string last = text.substr(text.rfind("End of Auto Test\n") + 17);
        return last == "PASSED\n" || (last.starts_with("FAILED: ") && last.ends_with("\n"));
    }
    // Presses "Run Diagnostics" and waits for the run's last report line.
    void runOnce(int runsBefore) {
        ASSERT_TRUE(monitor->ok("press DIAG_PANEL DIAG_PANEL_COMMANDBUTTON_2"));
        // The dialog answers while the run holds its thread, its buttons out of reach.
        EXPECT_TRUE(waitFor([&] { return runButtonDimmed() == "1"; }, 10s));
        ASSERT_TRUE(waitFor([&] { return Verdict(report(), runsBefore + 1); }, 120s)) << report();
        EXPECT_TRUE(waitFor([&] { return runButtonDimmed() == "0"; }));
    }

    // Starts the program and opens the production test with a badge entered
    // and the clock fast-forwarding.
    void openDiagnostics(std::vector<std::string> env = {}) {
        if (monitor) {
            EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        }
        monitor.reset();
        monitor.emplace(MONITOR_PROGRAM, dir.path(), sim.path(), std::vector<std::string>{}, std::move(env));
        ASSERT_NO_FATAL_FAILURE(OpenDiagnosticsOf(*monitor));
    }
    static void OpenDiagnosticsOf(MonitorProcess& m) {
        const auto has = [&](const std::string& name) {
            return ("," + m.ok("panels").value_or("") + ",").find("," + name + ",") != std::string::npos;
        };
        ASSERT_TRUE(m.connect());
        ASSERT_TRUE(m.ok("press KRV_863 KRV_863_COMMANDBUTTON"));
        ASSERT_TRUE(waitFor([&] { return has("PASSW"); }));
        ASSERT_TRUE(m.ok("type PASSW PASSW_PASSWORD FLEEtcart"));
        ASSERT_TRUE(waitFor([&] { return has("PANEL"); }));
        const std::string items = m.ok("menuitems PANEL SYSTEM_SETUP").value_or("");
        const std::size_t at = items.find("|Diagnostic Test|");
        ASSERT_NE(at, std::string::npos) << items;
        const std::string item = items.substr(items.rfind(';', at) + 1, at - items.rfind(';', at) - 1);
        ASSERT_TRUE(m.ok("menu PANEL " + item));
        ASSERT_TRUE(waitFor([&] { return has("DIAG_PANEL"); }));
        ASSERT_TRUE(m.ok("type DIAG_PANEL DIAG_PANEL_BADGENUM B-77"));
        ASSERT_TRUE(m.ok("clock fast"));
    }
    int programmingErrors() {
        const auto shown = dialogs();
        return static_cast<int>(std::count(shown.begin(), shown.end(),
                                           "message|Error Message|Error Programing Serial Number"));
    }

    TempDir dir;
    SimProcess sim{SIM_PROGRAM};
    std::optional<MonitorProcess> monitor;
};

TEST_F(ProductionTestE2E, ANewUnitIsReportedAndASecondRunIsItsRetest) {
    ASSERT_NO_FATAL_FAILURE(openDiagnostics());

    runOnce(0);
    const std::string first = report();
    EXPECT_EQ(first.rfind("Device S/N:\n\nAuto Test Suite\n    Controller Software Revision 3.5\n", 0), 0u) << first;
    EXPECT_NE(first.find("    Serial Number KRV-42\n\n"), std::string::npos);
    EXPECT_NE(first.find("On DC test       ---  PASSED\n"), std::string::npos) << first;
    // The bench charges the 70 Ah pack as the 35 Ah one: that step alone fails.
    EXPECT_TRUE(first.ends_with("End of Auto Test\nFAILED: On AC test (35x2 Amp)\n")) << first;
    EXPECT_EQ(monitor->value("DIAG_PANEL", "DIAG_PANEL_SERIAL_STRING"), "KRV-42");
    // A serial port cannot write the bridge chip's identity: the box says so,
    // and the number stays free for a unit that gets it.
    EXPECT_EQ(programmingErrors(), 1) << ::testing::PrintToString(dialogs());
    EXPECT_EQ(ReadFile(counter()), "41");

    // The unit now carries a production number for this opening: a retest.
    ASSERT_TRUE(monitor->ok("answer 1 second look"));
    runOnce(1);
    const std::string both = report();
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(both.substr(first.size()).rfind("********************************************\n    Retest   \n\n"
                                              "***********************\n  $second look\n***********************\n"
                                              "    Controller Software Revision 3.5\n",
                                              0),
              0u)
        << both.substr(first.size());
    EXPECT_EQ(Occurrences(both, "Device S/N:"), 1);
    EXPECT_EQ(ReadFile(counter()), "41");

    // EXIT gives the link back: polling resumes.
    ASSERT_TRUE(sim.ok("clear"));
    ASSERT_TRUE(monitor->ok("press DIAG_PANEL DIAG_PANEL_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] { return !hasPanel("DIAG_PANEL"); }));
    EXPECT_TRUE(waitFor([&] {
        const auto sent = sim.control("requests");
        return std::find(sent.begin(), sent.end(), "02 94 6C") != sent.end();
    }));
}

// A serial port cannot write the chip's identity, so the number stays free;
// the next new unit would get it too, and finds its report taken.
TEST_F(ProductionTestE2E, TheNextNewUnitFindsTheReportTakenAndStopsBeforeProgramming) {
    ASSERT_NO_FATAL_FAILURE(openDiagnostics());
    runOnce(0);
    const std::string first = report();
    ASSERT_EQ(programmingErrors(), 1);
    ASSERT_EQ(ReadFile(counter()), "41");

    // A new start reads the chip again: no production number, a new unit.
    ASSERT_NO_FATAL_FAILURE(openDiagnostics());
    ASSERT_TRUE(monitor->ok("press DIAG_PANEL DIAG_PANEL_COMMANDBUTTON_2"));
    const std::string shown = "message|File Error| The report " + dir.path() + "/reports/KRV-42.txt already exists.";
    ASSERT_TRUE(waitFor([&] {
        const auto all = dialogs();
        return std::any_of(all.begin(), all.end(), [&](const std::string& d) { return d.starts_with(shown); });
    })) << ::testing::PrintToString(dialogs());
    EXPECT_TRUE(waitFor([&] { return runButtonDimmed() == "0"; }));
    EXPECT_EQ(report(), first);
    EXPECT_EQ(programmingErrors(), 0);
    EXPECT_EQ(ReadFile(counter()), "41");
}

// With the tty's emulated chip EEPROM the run gives the unit its identity.
TEST_F(ProductionTestE2E, ANewUnitIsProgrammedAndCountedOnceAndKeepsItsNumberForItsRetest) {
    const std::string eeprom = dir.path() + "/eeprom.txt";
    const std::vector<std::string> env{"RORERU947_TEST_TTY_EEPROM=" + eeprom};
    ASSERT_NO_FATAL_FAILURE(openDiagnostics(env));
    runOnce(0);
    const std::string first = report();
    EXPECT_EQ(first.rfind("Device S/N:\n\nAuto Test Suite\n", 0), 0u) << first;
    EXPECT_EQ(programmingErrors(), 0) << ::testing::PrintToString(dialogs());
    EXPECT_EQ(ReadFile(counter()), "42");
    const std::string chip = ReadFile(eeprom);
    for (const char* line : {"\nserialNumber=\"KRV-42\"\n", "\nmanufacturerId=\"B-77\"\n",
                             "\ndescription=\"Roreru 863-6601\"\n", "\nmanufacturer=\"KRV\"\n"})
        EXPECT_NE(chip.find(line), std::string::npos) << line << chip;
    ASSERT_FALSE(HasFailure());

    // A new start reads the number back from the chip: the unit is retested.
    ASSERT_NO_FATAL_FAILURE(openDiagnostics(env));
    ASSERT_TRUE(monitor->ok("answer 1 second look"));
    runOnce(1);
    const std::string both = report();
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(both.substr(first.size()).rfind("********************************************\n    Retest   \n\n"
                                              "***********************\n  $second look\n",
                                              0),
              0u)
        << both.substr(first.size());
    EXPECT_EQ(ReadFile(counter()), "42");
    EXPECT_EQ(ReadFile(eeprom), chip);
}

// Two stations share one counter file. Held by a third, both wait for it
// (and say so); let go, they take it in turn: two numbers, one after the other.
TEST_F(ProductionTestE2E, TwoStationsSharingOneCounterFileGiveOutTwoNumbers) {
    TempDir otherDir;
    SimProcess otherSim{SIM_PROGRAM};
    ASSERT_TRUE(PrepareBench(otherSim));
    PrepareStation(otherDir.path(), counter());
    const auto env = [](const TempDir& d) {
        return std::vector<std::string>{"RORERU947_TEST_TTY_EEPROM=" + d.path() + "/eeprom.txt"};
    };
    monitor.emplace(MONITOR_PROGRAM, dir.path(), sim.path(), std::vector<std::string>{}, env(dir));
    MonitorProcess other(MONITOR_PROGRAM, otherDir.path(), otherSim.path(), {}, env(otherDir));
    ASSERT_NO_FATAL_FAILURE(OpenDiagnosticsOf(*monitor));
    ASSERT_NO_FATAL_FAILURE(OpenDiagnosticsOf(other));

    // A third station holds the counter.
    const std::string lockPath = counter() + ".lock";
    testing_support::Fd held(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(held.get(), 0);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    for (MonitorProcess* m : {&*monitor, &other}) ASSERT_TRUE(m->ok("press DIAG_PANEL DIAG_PANEL_COMMANDBUTTON_2"));
    const std::string waiting = "Waiting for another station to release the serial number counter file...\\n " + counter();
    for (MonitorProcess* m : {&*monitor, &other})
        ASSERT_TRUE(waitFor([&] { return m->value("DIAG_PANEL", "DIAG_PANEL_DIAG_BOX").find(waiting) != std::string::npos; }))
            << m->value("DIAG_PANEL", "DIAG_PANEL_DIAG_BOX");
    EXPECT_EQ(ReadFile(counter()), "41");
    held.reset();

    ASSERT_TRUE(waitFor([&] { return ReadFile(counter()) == "43"; }, 60s)) << ReadFile(counter());
    std::set<std::string> serials;
    for (MonitorProcess* m : {&*monitor, &other}) serials.insert(m->value("DIAG_PANEL", "DIAG_PANEL_SERIAL_STRING"));
    EXPECT_EQ(serials, (std::set<std::string>{"KRV-42", "KRV-43"}));
    for (const TempDir* d : {&dir, &otherDir}) {
        const std::string chip = ReadFile(d->path() + "/eeprom.txt");
        const std::string serial = chip.find("\nserialNumber=\"KRV-42\"\n") != std::string::npos ? "KRV-42" : "KRV-43";
        EXPECT_NE(chip.find("\nserialNumber=\"" + serial + "\"\n"), std::string::npos) << chip;
        EXPECT_TRUE(std::filesystem::exists(d->path() + "/reports/" + serial + ".txt")) << serial;
    }
    EXPECT_FALSE(other.sanitizerReported()) << other.output();
}

// The demo starts from the settings file the program itself writes on a
// first start (so its gauge is titled and set up as a cart's), with only the
// production test's keys added to its [SYSTEM] section.
TEST(DemoCartE2E, StartsFromTheProgramsOwnNewSettingsFileWithTheProductionTestKeys) {
    TempDir demo, fresh;
    ASSERT_TRUE(DemoSettings(demo.path()));
    ASSERT_EQ(RunToEnd(MONITOR_PROGRAM, {"--dir", fresh.path(), "--new-settings"}), 0);
    std::string expected = ReadFile(fresh.path() + "/Roreru-947.ini");
    ASSERT_TRUE(expected.starts_with("[SYSTEM]\r\n")) << expected;
    expected.insert(10, "SN_File=" + demo.path() + "/serial-counter.txt\r\nSN_Start=1000\r\nProductTestDir=" +
                            demo.path() + "/reports/\r\n");
    EXPECT_EQ(ReadFile(demo.path() + "/Roreru-947.ini"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(demo.path() + "/reports"));
    // A settings file already there is the user's: left as it is.
    const std::string own = "[APPLICATION]\r\nNursePanelTitle=Ward 3\r\n";
    std::ofstream(fresh.path() + "/Roreru-947.ini", std::ios::binary) << own;
    ASSERT_EQ(RunToEnd(MONITOR_PROGRAM, {"--dir", fresh.path(), "--new-settings"}), 0);
    EXPECT_EQ(ReadFile(fresh.path() + "/Roreru-947.ini"), own);
}

// The demo of `make run`: the emulator with its demo script and nothing set
// for a test, the program on its own clock. Its cart is a 12 V one: the DC
// Volts meter (0 to 16 V) stays on its scale through charging, running down
// and charging again, and once the cart is back on AC a new unit's production
// test passes, in real time. (The pseudo-terminal cannot take the chip's
// identity: one box says so, as the README tells.)
TEST(DemoCartE2E, ReadsTwelveVoltsAndPassesTheProductionTestOnceBackOnAc) {
    TempDir dir;
    SimProcess sim(SIM_PROGRAM, {"--script", DEMO_SCRIPT});
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(sim.path().empty());
    ASSERT_TRUE(DemoSettings(dir.path()));
    MonitorProcess monitor(MONITOR_PROGRAM, dir.path(), sim.path());
    const auto waitFor = [](const std::function<bool()>& pred, std::chrono::milliseconds patience) {
        return MonitorProcess::waitFor(pred, patience);
    };
    const auto has = [&](const std::string& name) {
        return ("," + monitor.ok("panels").value_or("") + ",").find("," + name + ",") != std::string::npos;
    };
    const auto events = [&] {
        const auto answer = sim.control("eventcount");
        return answer.size() == 2 ? std::atoi(answer[0].c_str()) : -1;
    };
    ASSERT_TRUE(monitor.connect());
    // Titled as on a cart: the title text of a new settings file, then the version.
    const std::string window = monitor.ok("window KRV_863").value_or("");
    EXPECT_TRUE(window.ends_with(" KRV power Monitor 947 V1.13.2")) << window;
    ASSERT_TRUE(monitor.ok("press KRV_863 KRV_863_COMMANDBUTTON"));
    ASSERT_TRUE(waitFor([&] { return has("PASSW"); }, 20s));
    ASSERT_TRUE(monitor.ok("type PASSW PASSW_PASSWORD FLEEtcart"));
    ASSERT_TRUE(waitFor([&] { return has("PANEL"); }, 20s));
    ASSERT_TRUE(monitor.ok("watch PANEL PANEL_NUMERICGAUGE"));

    // Unplugged (event 1), battery low (3), plugged in again (2).
    ASSERT_TRUE(waitFor([&] { return events() >= 3; }, 120s)) << events();
    const std::string all = monitor.ok("watched").value_or("");
    std::vector<double> volts;
    for (std::size_t at = all.find("\\n"); at != std::string::npos; at = all.find("\\n", at + 1))
        volts.push_back(std::atof(all.substr(all.find(' ', at) + 1).c_str()));
    EXPECT_GE(volts.size(), 2u) << all;
    for (const double v : volts) {
        EXPECT_GE(v, 11.0) << all;
        EXPECT_LE(v, 16.0) << all;
    }

    const std::string items = monitor.ok("menuitems PANEL SYSTEM_SETUP").value_or("");
    const std::size_t at = items.find("|Diagnostic Test|");
    ASSERT_NE(at, std::string::npos) << items;
    ASSERT_TRUE(monitor.ok("menu PANEL " + items.substr(items.rfind(';', at) + 1, at - items.rfind(';', at) - 1)));
    ASSERT_TRUE(waitFor([&] { return has("DIAG_PANEL"); }, 20s));
    ASSERT_TRUE(monitor.ok("type DIAG_PANEL DIAG_PANEL_BADGENUM B-77"));
    // The clock step fails across a change of the hour, as it would at the factory.
    const auto nearTheHour = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local.tm_min == 59 && local.tm_sec >= 30;
    };
    ASSERT_TRUE(waitFor([&] { return !nearTheHour(); }, 40s));
    ASSERT_TRUE(monitor.ok("press DIAG_PANEL DIAG_PANEL_COMMANDBUTTON_2"));
    const std::string report = dir.path() + "/reports/KRV-1000.txt";
    // Ended: its verdict line follows the last line of the run.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string text = ReadFile(report);
            const std::size_t end = text.find("End of Auto Test\n");
            return end != std::string::npos && text.size() > end + 17 && text.ends_with("\n");
        },
        240s))
        << ReadFile(report);
    EXPECT_TRUE(ReadFile(report).ends_with("End of Auto Test\nPASSED\n")) << ReadFile(report);
    // Line ends come through the control channel as \n.
    EXPECT_TRUE(monitor.value("DIAG_PANEL", "DIAG_PANEL_DIAG_BOX").ends_with("End of Auto Test\\nPASSED\\n"))
        << monitor.value("DIAG_PANEL", "DIAG_PANEL_DIAG_BOX");
    EXPECT_EQ(monitor.ok("dialog 0").value_or(""), "message|Error Message|Error Programing Serial Number");
    EXPECT_FALSE(monitor.sanitizerReported()) << monitor.output();
}

}  // namespace
