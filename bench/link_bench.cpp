// Times the requests of one update cycle and the event read rate against
// roreru947-sim on a pseudo-terminal, over the serial tty backend.
//
//   link_bench [rounds]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/variables.hpp"
#include "bench/sim_link.hpp"

namespace {

// CLOCK_PROCESS_CPUTIME_ID counts all threads of the process, which sets the work done apart from
// the wall time spent waiting on the line.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    double wallMs;
    double cpuMs;
    int failures;
};

// Runs the request the given number of times back to back and returns the mean wall and CPU
// milliseconds per round, plus how many did not return COM_OK; for example, 200 rounds in 1.2 s
// give 6 ms of wall time.
Figures Time(int rounds, const std::function<int()>& request) {
    int failures = 0;
    const double wall0 = WallSeconds(), cpu0 = CpuSeconds();
    for (int i = 0; i < rounds; ++i)
        if (request() != COM_OK) ++failures;
    return {(WallSeconds() - wall0) * 1000 / rounds, (CpuSeconds() - cpu0) * 1000 / rounds, failures};
}

}  // namespace

int main(int argc, char** argv) {
    // A missing or unreadable count gives 200 or 1, never 0, so the divisions in Time always have
    // rounds of at least 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    testing_support::SimProcess sim(SIM_PROGRAM);
    if (!OpenSimLink(sim)) return 1;

    struct Row {
        const char* name;
        std::function<int()> request;
    };
    // Each lambda discards the values it reads; only the status code is timed and checked.
    const Row rows[] = {
        {"0x95 gauge", [] { int l, h, m; return Read_Gauge(l, h, m); }},
        {"0x94 status", [] { int a, b; return Read_Status(a, b); }},
        {"0x91 temperatures", [] { std::array<std::int8_t, 6> t{}; return Read_Temperature(t); }},
        {"0x96 A/D words", [] { std::array<std::int16_t, 13> w{}; return Get_AD_Reading(w); }},
        {"0xA9 state of health", [] { return GetSOHFromController(); }},
    };
    // The 5 ms floor is printed text, not a measured figure.
    std::printf("settle delay floor: 5.000 ms per exchange; %d rounds each\n", rounds);
    std::printf("%-22s %10s %10s %9s\n", "request", "wall ms", "cpu ms", "failures");
    for (const Row& row : rows) {
        const Figures f = Time(rounds, row.request);
        std::printf("%-22s %10.3f %10.4f %9d\n", row.name, f.wallMs, f.cpuMs, f.failures);
    }

    const int events = rounds;
    if (!sim.ok("events " + std::to_string(events))) {
        std::fprintf(stderr, "could not add events\n");
        return 1;
    }
    // This is captured by reference and incremented on each call, so the rounds read events 0, 1,
    // 2 and on.
    int number = 0;
    const Figures f = Time(events, [&] {
        std::array<std::uint8_t, 32> record{};
        return Read_Event(record, number++);
    });
    // The rate comes from the mean wall time: 8 ms an event gives 125 events a second.
    std::printf("%-22s %10.3f %10.4f %9d   (%.1f events/s)\n", "0xA2 event read", f.wallMs, f.cpuMs, f.failures,
                1000.0 / f.wallMs);

    CloseSimLink();
    // The status is 0 whatever the failure counts; they show only in the printed table.
    return 0;
}
