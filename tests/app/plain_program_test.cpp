// A monitor whose job is to shut the computer down must not be talked out of
// it by its environment: the program built without the test seams opens no
// control socket and carries neither the control protocol nor the recording
// shutdown, even with RORERU947_TEST_CONTROL set. The same checks on the test
// build show that they do see the seams where they are.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::MonitorProcess;
using testing_support::SimProcess;
using testing_support::TempDir;

struct Build {
    const char* name;
    const char* program;
    bool seams;
};

const Build kBuilds[] = {
    {"Plain", PLAIN_PROGRAM, false},
    {"TestSeams", MONITOR_PROGRAM, true},
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

class ProgramBuild : public ::testing::TestWithParam<Build> {};

// Requests the emulated controller has seen with this frame.
int Seen(SimProcess& sim, const std::string& frame) {
    int n = 0;
    for (const auto& line : sim.control("requests")) n += line == frame;
    return n;
}

bool HoldsSocket(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_socket(ec)) return true;
    return false;
}

TEST_P(ProgramBuild, ControlSocketOnlyWithTheSeams) {
    TempDir dir;
    SimProcess sim(SIM_PROGRAM);
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(sim.path().empty());
    ASSERT_TRUE(sim.ok("status 0x1001 0"));  // on AC, charging: no reason to shut down
    // Sets RORERU947_TEST_CONTROL to a socket in dir, and a system bus that
    // does not exist.
    MonitorProcess monitor(GetParam().program, dir.path(), sim.path());
    // Two update cycles' gauge reads: start-up, where the seams go in, is long past.
    ASSERT_TRUE(MonitorProcess::waitFor([&] { return monitor.exited() || Seen(sim, "02 95 6B") >= 2; }))
        << monitor.output();
    ASSERT_FALSE(monitor.exited()) << monitor.output();
    EXPECT_EQ(HoldsSocket(dir.path()), GetParam().seams);
    EXPECT_EQ(monitor.output().find("test control") != std::string::npos, GetParam().seams) << monitor.output();
    EXPECT_FALSE(monitor.sanitizerReported()) << monitor.output();
}

TEST_P(ProgramBuild, ControlProtocolOnlyWithTheSeams) {
    const std::string image = testing_support::ReadFile(GetParam().program);
    ASSERT_FALSE(image.empty());
    // The variable, a command of the control protocol, and the recording
    // shutdown's command, as the program's strings (ending in a NUL).
    for (const std::string word : {"RORERU947_TEST_CONTROL", "dismiss", "shutdowns"})
        EXPECT_EQ(image.find(word + '\0') != std::string::npos, GetParam().seams) << word;
}

// A port given with --port that cannot be opened is named with the reason,
// on standard error and in the debug log: the search alone would only find no
// controller.
TEST_P(ProgramBuild, APortThatCannotBeOpenedIsNamedWithTheReason) {
    TempDir dir;
    std::ofstream(dir.path() + "/Roreru-947.ini") << "[APPLICATION]\nDebug=1\n";
    const std::string port = dir.path() + "/ttyCART";
    MonitorProcess monitor(GetParam().program, dir.path(), port);
    const std::string said = "roreru947: cannot open port " + port + ": No such file or directory\n";
    ASSERT_TRUE(MonitorProcess::waitFor(
        [&] { return monitor.exited() || monitor.output().find(said) != std::string::npos; }))
        << monitor.output();
    EXPECT_FALSE(monitor.exited()) << monitor.output();
    const std::string logged = " Cannot open port " + port + ": No such file or directory";
    EXPECT_TRUE(MonitorProcess::waitFor([&] {
        return testing_support::ReadFile(dir.path() + "/System_Log.txt").find(logged) != std::string::npos;
    })) << testing_support::ReadFile(dir.path() + "/System_Log.txt");
    EXPECT_FALSE(monitor.sanitizerReported()) << monitor.output();
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgramBuild, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
