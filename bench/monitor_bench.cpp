// The monitor's idle cost: runs the release program offscreen against
// roreru947-sim for a minute and reports its CPU use (percent of one core),
// how often its threads wake up, its peak resident memory, and the delay from
// a status change in the emulated controller to the battery lamp on the gauge
// window.
//   monitor_bench [SECONDS]   (default 60)

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::MonitorProcess;

// User plus system CPU seconds of a process, in clock ticks (10 ms).
double TickSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() < 13) return 0;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the threads of a process have used so far.
struct Usage {
    double cpuSeconds = 0;
    long long switches = 0;  // each one a wake-up (or a preemption, which an idle program hardly sees)
};

// The CPU time comes from each thread's schedstat, in nanoseconds: at a tenth
// of a percent the clock ticks of /proc/PID/stat are too coarse to tell one
// build from another. Threads that ended are not counted.
Usage UsageOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    Usage u;
    bool scheduled = false;
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return u;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + e->d_name;
        std::ifstream schedstat(task + "/schedstat");
        if (double ns = 0; schedstat >> ns) {
            u.cpuSeconds += ns / 1e9;
            scheduled = true;
        }
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                u.switches += std::stoll(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    if (!scheduled) u.cpuSeconds = TickSeconds(pid);  // a kernel without schedstat
    return u;
}

// Peak resident memory in MB.
double PeakMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    testing_support::TempDir dir;
    testing_support::SimProcess sim(SIM_PROGRAM);
    if (!sim.started() || sim.path().empty() || !sim.ok("status 0x0001 0")) {
        std::fprintf(stderr, "monitor_bench: the emulator did not start\n");
        return 1;
    }
    MonitorProcess monitor(MONITOR_PROGRAM, dir.path(), sim.path());
    if (!monitor.connect()) {
        std::fprintf(stderr, "monitor_bench: the monitor did not start\n");
        return 1;
    }
    auto lamp = [&] { return monitor.ok("value KRV_863 KRV_863_LED_1").value_or(""); };
    MonitorProcess::waitFor([&] { return lamp() == "0"; });

    // Idle: nobody talks to the program for the whole period.
    const Usage before = UsageOf(monitor.pid());
    const auto t0 = Clock::now();
    ::sleep(static_cast<unsigned>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Usage after = UsageOf(monitor.pid());
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    const double wakeups = static_cast<double>(after.switches - before.switches) / wall;
    std::printf("idle %d s: CPU %.3f %% of one core, %.2f wakeups per second, peak resident memory %.1f MB\n",
                seconds, 100.0 * cpu / wall, wakeups, PeakMegabytes(monitor.pid()));

    // Delay from a status change to the lamp, ten times, alternating battery and AC.
    std::vector<double> delays;
    for (int i = 0; i < 10; ++i) {
        const bool battery = i % 2 == 0;
        const auto asked = Clock::now();
        sim.ok(battery ? "status 0x4000 0" : "status 0x0001 0");
        if (!MonitorProcess::waitFor([&] { return lamp() == (battery ? "1" : "0"); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "monitor_bench: the lamp did not follow\n");
            return 1;
        }
        delays.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
    }
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf("status change to lamp (10 changes): min %.2f s, mean %.2f s, max %.2f s\n", delays.front(),
                sum / static_cast<double>(delays.size()), delays.back());
    std::printf("peak resident memory at the end %.1f MB\n", PeakMegabytes(monitor.pid()));
    return 0;
}
