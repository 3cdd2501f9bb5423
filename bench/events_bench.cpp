// The automatic event upload's rate against roreru947-sim on a pseudo-terminal,
// next to the floor one event read (0xA2) sets in the same run, and what one
// event logged in the middle of such a backlog costs.
//
//   events_bench [events]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "monitor/event_log.hpp"
#include "monitor/events.hpp"
#include "state/variables.hpp"
#include "bench/sim_link.hpp"
#include "platform/system/program_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The controller's event memory holds 2015 events behind its header block.
    const int events = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 2015) : 2015;
    testing_support::TempDir dir("roreru-bench");
    sys::SetProgramDir(dir.path());
    testing_support::SimProcess sim(SIM_PROGRAM);
    if (!OpenSimLink(sim)) return 1;
    if (!sim.ok("events " + std::to_string(events))) {
        std::fprintf(stderr, "could not add events\n");
        return 1;
    }

    // The floor: the same number of bare event reads.
    const double floor0 = WallSeconds();
    int failures = 0;
    for (int number = 1; number <= events; ++number) {
        EventRecord record{};
        if (Read_Event(record, number) != COM_OK) ++failures;
    }
    const double floorMs = (WallSeconds() - floor0) * 1000 / events;

    // The poll thread takes the upload up once a cycle, a second's worth at
    // a time; here the calls follow each other without the cycle between.
    const double upload0 = WallSeconds();
    bool complete = false;
    int calls = 0;
    while (!complete && calls < events + 2) {
        ++calls;
        complete = Get_Events();
    }
    const double uploadMs = (WallSeconds() - upload0) * 1000 / events;
    if (complete) ClearUploadedEvents();
    const std::string log = testing_support::ReadFile(sys::ProgramFile(kEventLogFileName));
    const long rows = static_cast<long>(std::count(log.begin(), log.end(), '\n')) - 1;

    std::printf("events: %d (upload %s in %d calls, %ld rows written, %d failed floor reads)\n", events,
                complete ? "complete" : "INCOMPLETE", calls, rows, failures);
    std::printf("0xA2 exchange floor: %8.3f ms/event  %8.1f events/s\n", floorMs, 1000.0 / floorMs);
    std::printf("automatic upload:    %8.3f ms/event  %8.1f events/s  ratio to floor %.3f\n", uploadMs,
                1000.0 / uploadMs, uploadMs / floorMs);

    // One more event while a backlog of up to 2000 is read (below the
    // memory's 2015, so the count can grow): the pass under way goes on to its
    // end, and the count that grew sends a new pass over them all.
    const int backlog = std::min(events, 2000);
    bool again = sim.ok("events " + std::to_string(backlog)) && sim.ok("clear") && !Get_Events() &&
                 sim.ok("event");
    int againCalls = 1;
    bool cleared = false;
    while (again && !cleared && againCalls < 4 * backlog + 8) {
        ++againCalls;
        cleared = Get_Events();
    }
    if (cleared) ClearUploadedEvents();
    int reads = 0;
    for (const std::string& frame : sim.control("requests"))
        if (frame.size() >= 5 && frame.compare(3, 2, "A2") == 0) ++reads;
    const std::string after = testing_support::ReadFile(sys::ProgramFile(kEventLogFileName));
    const long rowsAfter = static_cast<long>(std::count(after.begin(), after.end(), '\n')) - 1;
    again = again && cleared && rowsAfter == rows + backlog + 1;
    std::printf("one event during a backlog of %d: %d event reads in %d calls (%d beyond the backlog's own), %s\n",
                backlog, reads, againCalls, reads - backlog, again ? "every event written once" : "FAILED");

    CloseSimLink();
    return complete && rows == events && again ? 0 : 1;
}
