// The automatic event upload under random schedules, checked against a
// model after every step. Each schedule runs the poll thread's own passes
// against the in-process controller on the virtual clock and mixes what the
// controller, the link, the disk, the cart service and the user may do:
// events logged at any moment (some equal to earlier ones, some right after
// a count request), counts answered off the truth, count and event reads
// that fail or come late, clears the controller does not take, flushes that
// fail (the disk losing what it had not made durable), a service that holds
// each line until the schedule answers it (taken, refused, or dropped
// without an answer) or is not there at all, the link lost and back, the
// boot loader answering, the stop question answered Yes or No, a tool taking
// the link, and the program killed and started again.
//
// The model: an event the controller no longer counts as new must be in the
// file (and, while the service took every line, at the service), unless the
// host could not have told it from one it had read (the emulator names
// those: logged between a count request and the clear right after it,
// cleared after a count off the truth, counted at the first count after the
// controller's own count moved down, or equal to an event that move dropped
// before the host read a whole set again), the user stopped the upload, or
// it could not be read in three tries. A row beyond one per event is allowed
// only for numbers that moved during a pass, a clear the controller did not
// take, a count off the truth, or a kill. The progress popup is up only
// while the upload can go on. A failing schedule is shrunk to the fewest
// steps that still fail and printed with its seed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "monitor/event_log.hpp"
#include "monitor/events.hpp"
#include "monitor/gauge.hpp"
#include "monitor/poll_thread.hpp"
#include "monitor/progress_popup.hpp"
#include "notify/cart_service.hpp"
#include "state/reset_registry.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"
#include "platform/ftdi/sim_backend.hpp"
#include "platform/system/append_file.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/recording_ui.hpp"
#include "sim/emulator.hpp"
#include "tests/support/soap_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::SoapServer;

#if defined(__SANITIZE_THREAD__)
constexpr int kDefaultSchedules = 400;
#else
constexpr int kDefaultSchedules = 1000;
#endif

enum class Service { Off, Held, Absent };

enum class Op {
    Cycle,          // one update cycle of the poll thread
    Log,            // an event: arg 0 a new record, else equal to an earlier one
    LogMany,        // arg new events at once
    LogAfterCount,  // an event right after the next count request
    SkewCount,      // the next count answered off the truth by arg
    MoveCount,      // the controller's own count moved by arg: events it no longer counts, or old ones again
    ResetCount,     // the count goes to 0 behind the program (another program's clear, a reset);
                    // arg 1: and the program sees in one update cycle that no new events wait
    Refill,         // after a reset: arg 0 as many new events as it took, 1 one equal to one it took
    FailCount,      // the next count request gets no reply
    FailRead,       // the next event read gets no reply
    LateRead,       // the next event read is answered 1.5 s late
    IgnoreClear,    // the next clear is not taken
    FailClear,      // the next clear is taken, but its exchange reports a failure
    Unreadable,     // event number arg + 1 goes unanswered for its next three tries
    FailFlush,      // the next flush fails, and the disk loses what it had not made durable
    Answer,         // the service answers what it holds: arg 0 taken, 1 refused, 2 no answer
    Unplug,
    Replug,
    BootLoader,     // the controller drops into its boot loader
    BackToApp,      // the boot loader starts the application again
    Stop,           // the stop button, answered Yes (arg 1) or No (arg 0)
    Tool,           // a technician's tool holds the link for two passes
    Kill,           // the program is killed and started again
};

struct Step {
    Op op;
    int arg = 0;
};

struct Schedule {
    std::uint32_t seed = 0;
    sim::Numbering numbering = sim::Numbering::OldestFirst;
    Service service = Service::Off;
    std::vector<Step> steps;
};

std::string Describe(const Step& step) {
    static const char* const kNames[] = {"Cycle",      "Log",        "LogMany",   "LogAfterCount", "SkewCount",
                                         "MoveCount",  "ResetCount", "Refill",    "FailCount",     "FailRead",
                                         "LateRead",   "IgnoreClear", "FailClear", "Unreadable",   "FailFlush",
                                         "Answer",     "Unplug",     "Replug",    "BootLoader",    "BackToApp",
                                         "Stop",       "Tool",       "Kill"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(Op::Kill) + 1);
    return std::string(kNames[static_cast<int>(step.op)]) + "(" + std::to_string(step.arg) + ")";
}

std::string Describe(const Schedule& schedule) {
    static const char* const kNumberings[] = {"oldest first", "newest first", "shuffled"};
    static const char* const kServices[] = {"reporting off", "service holding each line", "service absent"};
    std::ostringstream out;
    out << "seed " << schedule.seed << ", " << kNumberings[static_cast<int>(schedule.numbering)] << ", "
        << kServices[static_cast<int>(schedule.service)] << ", " << schedule.steps.size() << " steps:";
    for (const Step& step : schedule.steps) out << " " << Describe(step);
    return out.str();
}

Schedule Draw(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Schedule schedule;
    schedule.seed = seed;
    schedule.numbering = static_cast<sim::Numbering>(below(3));
    schedule.service = static_cast<Service>(below(3));
    const int length = 15 + below(30);
    // Weights of the operations; the service's answers only where it holds.
    const std::vector<std::pair<Op, int>> weights = {
        {Op::Cycle, 30},     {Op::Log, 14},        {Op::LogMany, 4},     {Op::LogAfterCount, 4},
        {Op::SkewCount, 3},  {Op::MoveCount, 6},   {Op::ResetCount, 5},  {Op::Refill, 8},
        {Op::FailCount, 3},  {Op::FailRead, 3},    {Op::LateRead, 2},    {Op::IgnoreClear, 2}, {Op::FailClear, 3},
        {Op::Unreadable, 4}, {Op::FailFlush, 3},   {Op::Answer, schedule.service == Service::Held ? 6 : 0},
        {Op::Unplug, 2},     {Op::Replug, 3},      {Op::BootLoader, 1},  {Op::BackToApp, 2},
        {Op::Stop, 3},       {Op::Tool, 2},        {Op::Kill, 2}};
    int total = 0;
    for (const auto& [op, weight] : weights) total += weight;
    for (int i = 0; i < length; ++i) {
        int pick = below(total);
        Op op = Op::Cycle;
        for (const auto& [candidate, weight] : weights) {
            if (pick < weight) {
                op = candidate;
                break;
            }
            pick -= weight;
        }
        Step step{op};
        switch (op) {
            case Op::Log: step.arg = below(2) == 0 ? 1 + below(8) : 0; break;
            case Op::LogMany: step.arg = 3 + below(12); break;
            case Op::SkewCount: step.arg = below(2) == 0 ? -1 - below(2) : 1 + below(2); break;
            case Op::MoveCount: step.arg = below(3) != 0 ? -1 - below(2) : 1 + below(2); break;
            case Op::ResetCount: step.arg = below(2); break;
            case Op::Refill: step.arg = below(3) == 0 ? 1 : 0; break;
            case Op::Unreadable: step.arg = below(3); break;
            case Op::Answer: step.arg = below(4) == 0 ? 1 + below(2) : 0; break;
            case Op::Stop: step.arg = below(2); break;
            default: break;
        }
        schedule.steps.push_back(step);
    }
    return schedule;
}

// Rows of an event-log text (the lines after the header), counted.
std::map<std::string, int> RowCounts(const std::string& path) {
    std::map<std::string, int> out;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (std::exchange(header, false)) continue;
        ++out[line + "\n"];
    }
    return out;
}

// The date column of a row: an empty slot (date word 0xFFFF) has its own.
std::string DateColumn(const std::string& row) {
    const std::size_t from = row.find(',');
    const std::size_t to = from == std::string::npos ? from : row.find(',', from + 1);
    return to == std::string::npos ? std::string() : row.substr(from, to - from);
}

// An event line without its first nine fields (the cart's identity, which a
// restart reads afresh): what the event itself says.
std::string LineOfEvent(const std::string& line) {
    std::size_t from = 0;
    for (int comma = 0; comma < 9; ++comma) {
        const std::size_t at = line.find(',', from);
        if (at == std::string::npos) return line;
        from = at + 1;
    }
    return line.substr(from);
}

bool EmptySlot(const std::string& row) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0xFF);
    static const std::string empty = DateColumn(EventLogRow(bytes));
    return DateColumn(row) == empty;
}

// How many schedules reached the meeting points that are rarest to reach.
struct Reached {
    int giveUps = 0;       // an event named unreadable after its tries
    int failedClears = 0;  // a clear taken although its exchange reported a failure
    int refills = 0;       // new events after a reset behind the program
};

// One run of a schedule: the program's world, the controller, the service
// and what the model knows.
class Run {
public:
    Run(const Schedule& schedule, SoapServer* server) : schedule_(schedule), server_(server) {
        ResetAllForTests();
        sys::SetClock(&clock_);
        sys::SetProgramDir(dir_.path());
        emulator_->setResponseDelay(0.001);
        emulator_->setNumbering(schedule.numbering, schedule.seed);
        ftdi::SimDevice device;
        device.emulator = emulator_;
        backend_ = std::make_shared<ftdi::SimBackend>(std::vector<ftdi::SimDevice>{device});
        // Nothing listens: the sender fails each line at once. It has done so
        // before the next request goes out, so that whether a count read finds
        // the lines dealt with never depends on the threads' pace, and every
        // run of a schedule is the same.
        if (schedule.service == Service::Absent) backend_->setWriteObserver([] { WaitForCartService(); });
        ftdi::SetBackend(backend_);
        start();
        if (schedule_.service == Service::Held) {
            server_->setMode(SoapServer::Mode::Hold);
            server_->clearReceived();
        }
        sys::SetSyncObserver([this] { durable_ = FileSize(); });
    }

    ~Run() {
        sys::SetSyncObserver(nullptr);
        sys::FailNextSyncs(0);
        if (schedule_.service == Service::Held) server_->setMode(SoapServer::Mode::True);
        if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
        ResetAllForTests();
        ftdi::SetBackend(nullptr);
        ui::SetBackend(nullptr);
        sys::SetClock(nullptr);
    }

    // Runs every step and then lets the cart settle; the first broken rule.
    std::optional<std::string> play() {
        for (std::size_t i = 0; i < schedule_.steps.size(); ++i) {
            if (auto broken = apply(schedule_.steps[i]))
                return "step " + std::to_string(i + 1) + ": " + *broken + scene();
            const Op op = schedule_.steps[i].op;
            const bool passed = op == Op::Cycle || op == Op::FailFlush || op == Op::Tool ||
                                (op == Op::ResetCount && schedule_.steps[i].arg == 1);
            if (auto broken = check(false, passed))
                return "after step " + std::to_string(i + 1) + ": " + *broken + scene();
        }
        settle();
        if (auto broken = check(true, true)) return "at the end: " + *broken + scene();
        return std::nullopt;
    }

    Reached reached() const {
        Reached r;
        r.giveUps = giveUps_ + countGiveUps() > 0;
        r.failedClears = failClearArmedAt_ >= 0 && clears() > failClearArmedAt_;
        r.refills = refilled_;
        return r;
    }

private:
    // The program started: settings as a cart with reporting on or off, the
    // link to be found by the poll thread.
    void start() {
        screen_ = std::make_shared<ui::RecordingUi>();
        ui::SetBackend(screen_);
        poll_ = PollState{};
        FirmwareKind.store(FIRMWARE_NO_LINK);
        // No cart report: only event lines reach the service.
        LastCartSend.store(1LL << 50);
        FleetActive.store(schedule_.service == Service::Off ? 0 : 1);
        if (schedule_.service == Service::Held) URLaddress.set(server_->baseUrl());
        if (schedule_.service == Service::Absent)
            URLaddress.set("http://127.0.0.1:" + std::to_string(testing_support::ClosedPort()));
    }

    std::string logPath() const { return dir_.path() + "/" + kEventLogFileName; }

    off_t FileSize() const {
        struct stat st {};
        return ::stat(logPath().c_str(), &st) == 0 ? st.st_size : 0;
    }

    // One update cycle: the poll loop's passes until one has run it.
    void cycle() {
        for (int pass = 0; pass < 2; ++pass) PollPass(poll_);
        if (schedule_.service == Service::Absent) WaitForCartService();
    }

    sim::EventRecord record(int equalTo) {
        const auto stored = emulator_->storedEventRecords();
        // Equal to the last event the controller no longer counts or to its
        // oldest new one: where a copy and a loss lie closest.
        if (equalTo > 0 && stored.size() > 1) {
            const int count = static_cast<int>(stored.size()) - 1;
            const int slot = std::clamp(count - newEvents() + equalTo % 2, 1, count);
            return stored[static_cast<std::size_t>(slot)];
        }
        sim::EventRecord event = emulator_->makeEvent(1 + nextId_ % 15, 0);
        // The battery volts tell the rows apart; midnight reads the same in
        // either unit of time, whichever firmware version the program knows.
        event.setWord(0, 0);
        event.setWord(24, static_cast<unsigned>(nextId_++));
        return event;
    }

    void log(int equalTo) { add(record(equalTo)); }

    void add(const sim::EventRecord& event) {
        // Numbers that move under a pass may make it read one record twice.
        if (schedule_.numbering != sim::Numbering::OldestFirst && EventUploadUnderWay()) ++allowedCopies_;
        emulator_->addEvent(event);
    }

    int newEvents() const { return emulator_->newEventCount(); }

    std::optional<std::string> apply(const Step& step) {
        switch (step.op) {
            case Op::Cycle: cycle(); break;
            case Op::Log: log(step.arg); break;
            case Op::LogMany:
                for (int i = 0; i < step.arg; ++i) log(0);
                break;
            case Op::LogAfterCount: emulator_->addEventAfterNextCount(record(0)); break;
            case Op::SkewCount: emulator_->skewEventCount(step.arg, 1); break;
            case Op::MoveCount: moveCount(step.arg); break;
            case Op::ResetCount:
                resetCount();
                if (step.arg == 1) cycle();
                break;
            case Op::Refill: refill(step.arg); break;
            // Every attempt of the exchange gets no reply (or a late one).
            case Op::FailCount: emulator_->injectFault(sim::Fault::Silent, kAttempts, 0, 0xA1); break;
            case Op::FailRead: emulator_->injectFault(sim::Fault::Silent, kAttempts, 0, 0xA2); break;
            case Op::LateRead: emulator_->injectFault(sim::Fault::Delay, 1, 1.5, 0xA2); break;
            case Op::IgnoreClear: emulator_->ignoreClears(1); break;
            case Op::FailClear:
                emulator_->takeClearsReportingFailure(kAttempts);
                if (failClearArmedAt_ < 0) failClearArmedAt_ = clears();
                break;
            // Three tries of the upload, each an exchange of kAttempts reads.
            case Op::Unreadable: emulator_->failEventRead(1 + step.arg, 3 * kAttempts); break;
            case Op::FailFlush:
                sys::FailNextSyncs(1, [this] {
                    // The header was made durable with the file.
                    const off_t keep = std::max<off_t>(durable_, static_cast<off_t>(EventLogHeader().size()));
                    if (::truncate(logPath().c_str(), std::min(keep, FileSize())) != 0) lostData_ = true;
                });
                cycle();
                sys::FailNextSyncs(0);
                break;
            case Op::Answer: answer(step.arg); break;
            case Op::Unplug: emulator_->setPlugged(false); break;
            case Op::Replug: emulator_->setPlugged(true); break;
            case Op::BootLoader: emulator_->lineBreak(); break;
            case Op::BackToApp:
                emulator_->runApplication();
                // As the loader does once it has started the application.
                if (FirmwareKind.load() == FIRMWARE_BOOTLOADER) CheckFirmwarePresent();
                break;
            case Op::Stop:
                if (const int popup = EventUploadPopup()) {
                    ExitSlideCallback(popup, "", ui::EVENT_COMMIT, 0, 0);
                    if (step.arg == 1)
                        for (const auto& event : emulator_->state().numberedNewEvents()) ++excused_[row(event)];
                    screen_->answerAsk(kStopQuestionKind, step.arg);
                }
                break;
            case Op::Tool: {
                const LinkHold hold;
                PollPass(poll_);
                if (EventUploadPopup() != 0) return "the popup stays up while a tool holds the link";
                PollPass(poll_);
                break;
            }
            case Op::Kill: kill(); break;
        }
        if (lostData_) return "the test could not take data back from the file";
        return std::nullopt;
    }

    // The controller's count moves without a clear. Events it stops counting
    // are its own loss where the file does not have them yet; events it
    // counts again may be written again.
    void moveCount(int by) {
        const std::vector<sim::EventRecord> events = emulator_->storedEventRecords();
        const int stored = events.empty() ? 0 : static_cast<int>(events.size()) - 1;
        const int before = newEvents();
        const int after = std::clamp(before + by, 0, stored);
        emulator_->moveEventCount(after - before);
        // Counted again, they are read again; under a pass, the numbers move
        // too, and the pass may read as many twice.
        if (after > before) allowedCopies_ += (after - before) * (EventUploadUnderWay() ? 2 : 1);
        if (after < before) uncount(events, before, after);
    }

    // The count goes to 0 without the program's clear.
    void resetCount() {
        const std::vector<sim::EventRecord> events = emulator_->storedEventRecords();
        const int before = newEvents();
        emulator_->resetEventCounter();
        uncount(events, before, 0);
        lastReset_.clear();
        const int stored = events.empty() ? 0 : static_cast<int>(events.size()) - 1;
        for (int slot = stored - before + 1; slot <= stored; ++slot)
            lastReset_.push_back(events[static_cast<std::size_t>(slot)]);
    }

    // What comes after a reset where a loss lies closest: as many new events
    // as it took (the count the program last read may come back), or one
    // equal to one it took.
    void refill(int how) {
        refilled_ = refilled_ || !lastReset_.empty();
        if (how == 1 && !lastReset_.empty()) {
            add(lastReset_.front());
            return;
        }
        for (std::size_t i = 0; i < std::max<std::size_t>(lastReset_.size(), 1); ++i) log(0);
    }

    // The controller stopped counting the events between `after` and
    // `before` new ones: its own loss where the file does not have them yet.
    void uncount(const std::vector<sim::EventRecord>& events, int before, int after) {
        const int stored = events.empty() ? 0 : static_cast<int>(events.size()) - 1;
        std::map<std::string, int> gone;  // rows of the events no longer new, and whether the file has them
        for (int slot = 1; slot <= stored - after; ++slot) ++gone[row(events[static_cast<std::size_t>(slot)])];
        const auto file = RowCounts(logPath());
        for (int slot = stored - before + 1; slot <= stored - after; ++slot) {
            // Nor does it wait for their lines any more.
            ++uncounted_[LineOfEvent(EventReportLine(events[static_cast<std::size_t>(slot)].bytes))];
            const std::string text = row(events[static_cast<std::size_t>(slot)]);
            const auto have = file.find(text);
            if ((have == file.end() ? 0 : have->second) + excused_[text] < gone[text]) ++excused_[text];
        }
    }

    void answer(int how) {
        if (schedule_.service != Service::Held) return;
        static constexpr SoapServer::Mode kModes[] = {SoapServer::Mode::True, SoapServer::Mode::Fault,
                                                      SoapServer::Mode::Drop};
        server_->setMode(kModes[how]);
        WaitForCartService();
        server_->setMode(SoapServer::Mode::Hold);
        const auto received = server_->received();
        for (std::size_t i = accounted_; i < received.size(); ++i)
            if (how == 0) ++taken_[LineOfEvent(received[i].text)];
        accounted_ = received.size();
        if (how != 0) everyLineTaken_ = false;
    }

    void kill() {
        // What the program had not yet handed on dies with it; the events
        // stay in the controller and are written again after the start.
        allowedCopies_ += newEvents();
        giveUps_ += countGiveUps();
        if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
        ResetAllForTests();
        if (schedule_.service == Service::Held) accounted_ = server_->received().size();
        start();
    }

    int clears() const {
        const auto commands = emulator_->commands();
        return static_cast<int>(std::count(commands.begin(), commands.end(), 0xA3));
    }

    int countGiveUps() const {
        int n = 0;
        for (const auto& m : screen_->messages())
            if (m.title == "Event Log" && m.text.find("could not be read") != std::string::npos) ++n;
        return n;
    }

    static std::string row(const sim::EventRecord& event) { return EventLogRow(event.bytes); }

    // What a failure shows: the controller's events and the file.
    std::string scene() const {
        const sim::ControllerState truth = emulator_->state();
        std::string out = "\nThe controller holds (" + std::to_string(truth.newEvents) + " new):\n";
        for (std::size_t slot = 1; slot < truth.events.size(); ++slot) out += "  " + row(truth.events[slot]);
        std::ifstream in(logPath());
        out += "The file:\n";
        for (std::string line; std::getline(in, line);) out += "  " + line + "\n";
        return out;
    }

    // The cart as it ends up: everything mended, the service taking every
    // line, cycles until no event waits.
    void settle() {
        emulator_->setPlugged(true);
        emulator_->runApplication();
        emulator_->injectFault(sim::Fault::None, 0);
        emulator_->skewEventCount(0, 0);
        emulator_->ignoreClears(0);
        if (FirmwareKind.load() == FIRMWARE_BOOTLOADER) CheckFirmwarePresent();
        if (schedule_.service == Service::Held) server_->setMode(SoapServer::Mode::True);
        for (int i = 0; i < 60 && (newEvents() != 0 || EventUploadUnderWay()); ++i) {
            cycle();
            if (schedule_.service == Service::Held) WaitForCartService();
        }
        if (schedule_.service == Service::Held) {
            const auto received = server_->received();
            for (std::size_t i = accounted_; i < received.size(); ++i) ++taken_[LineOfEvent(received[i].text)];
            accounted_ = received.size();
        }
    }

    // The model's rules, after a step (or at the end, when every event must
    // have arrived); `passed`: the poll loop ran in the step, so it has seen
    // the controller as it is now.
    std::optional<std::string> check(bool atEnd, bool passed) {
        const std::vector<sim::EventRecord> events = emulator_->storedEventRecords();
        const std::size_t stored = events.empty() ? 0 : events.size() - 1;
        const std::size_t stillNew = atEnd ? 0 : std::min<std::size_t>(newEvents(), stored);
        std::map<std::string, int> mustHave, logged, mustSend;
        for (std::size_t slot = 1; slot <= stored; ++slot) {
            const std::string text = row(events[slot]);
            ++logged[text];
            if (slot <= stored - stillNew) {
                ++mustHave[text];
                ++mustSend[LineOfEvent(EventReportLine(events[slot].bytes))];
            }
        }
        std::map<std::string, int> excused = excused_;
        for (const auto& event : emulator_->eventsClearedUnread()) ++excused[row(event)];
        const int giveUps = giveUps_ + countGiveUps();
        // Only an event whose read failed can have been given up.
        std::set<std::string> unread;
        for (const auto& event : emulator_->eventsLeftUnread()) unread.insert(row(event));

        const auto file = RowCounts(logPath());
        int missing = 0, missingUnread = 0;
        std::string firstMissing;
        for (const auto& [text, n] : mustHave) {
            const auto have = file.find(text);
            const auto pardoned = excused.find(text);
            const int lack = n - (have == file.end() ? 0 : have->second) -
                             (pardoned == excused.end() ? 0 : pardoned->second);
            if (lack <= 0) continue;
            if (unread.count(text) != 0) {
                missingUnread += lack;
                continue;
            }
            missing += lack;
            if (firstMissing.empty()) firstMissing = text;
        }
        if (missing > 0)
            return std::to_string(missing) + " event(s) the controller no longer holds are not in the file, e.g. " +
                   firstMissing;
        if (missingUnread > giveUps)
            return std::to_string(missingUnread) + " event(s) whose reads failed are not in the file, " +
                   std::to_string(giveUps) + " given up";

        int copies = 0, copiesUnread = 0;
        for (const auto& [text, n] : file) {
            if (EmptySlot(text)) continue;  // a count above the truth reads empty slots
            const auto events = logged.find(text);
            const int beyond = std::max(0, n - (events == logged.end() ? 0 : events->second));
            copies += beyond;
            if (unread.count(text) != 0) copiesUnread += beyond;
        }
        // A clear the controller did not take, or a count off the truth: the
        // program forgot what it wrote, and reads those events again. An
        // event given up may have been written by an earlier pass whose
        // clear still waited: the pass that meets it again writes it again.
        const int allowed =
            allowedCopies_ + emulator_->copiesTheHostCannotAvoid() + std::min(giveUps, copiesUnread);
        if (copies > allowed)
            return std::to_string(copies) + " row(s) beyond one per event, " + std::to_string(allowed) + " allowed";

        if (schedule_.service == Service::Held && everyLineTaken_) {
            int unsent = 0;
            for (const auto& [line, n] : mustSend) {
                const auto have = taken_.find(line);
                const auto dropped = uncounted_.find(line);
                unsent += std::max(0, n - (have == taken_.end() ? 0 : have->second) -
                                          (dropped == uncounted_.end() ? 0 : dropped->second));
            }
            // An excused event has no line either.
            int pardons = 0;
            for (const auto& [text, n] : excused) pardons += n;
            if (unsent > giveUps + pardons) {
                std::string seen;
                for (const auto& [line, n] : taken_) seen += "  " + std::to_string(n) + "x " + line;
                return std::to_string(unsent) +
                       " event(s) the controller no longer holds never reached the service; it took:\n" + seen;
            }
        }

        if (const int popup = EventUploadPopup()) {
            if (FirmwareKind.load() != FIRMWARE_APPLICATION ||
                (passed && (!emulator_->plugged() || emulator_->inBootLoader())))
                return "the progress popup is up while the application does not answer";
            if (!EventUploadUnderWay()) return "the progress popup is up while no upload is under way";
            const auto shown = screen_->popups();
            if (std::find(shown.begin(), shown.end(), popup) == shown.end())
                return "the upload's popup is not shown";
        }
        return std::nullopt;
    }

    static constexpr int kAttempts = 3;  // a request's attempts before the exchange fails

    const Schedule& schedule_;
    SoapServer* server_;
    testing_support::TempDir dir_;
    sys::VirtualClock clock_;
    std::shared_ptr<sim::Emulator> emulator_ = std::make_shared<sim::Emulator>();
    std::shared_ptr<ftdi::SimBackend> backend_;
    std::shared_ptr<ui::RecordingUi> screen_;
    PollState poll_;
    int nextId_ = 1;
    off_t durable_ = 0;
    bool lostData_ = false;
    int allowedCopies_ = 0;
    int giveUps_ = 0;
    std::vector<sim::EventRecord> lastReset_;  // the new events the last reset took
    bool refilled_ = false;
    int failClearArmedAt_ = -1;  // clears sent before the first FailClear
    std::map<std::string, int> excused_;  // rows of events the user let go
    std::map<std::string, int> taken_;    // lines the service took
    std::map<std::string, int> uncounted_;  // lines of events the controller stopped counting
    std::size_t accounted_ = 0;
    bool everyLineTaken_ = true;
};

std::optional<std::string> Play(const Schedule& schedule, SoapServer* server, Reached* reached = nullptr) {
    Run run(schedule, server);
    auto broken = run.play();
    if (reached) {
        const Reached r = run.reached();
        reached->giveUps += r.giveUps;
        reached->failedClears += r.failedClears;
        reached->refills += r.refills;
    }
    return broken;
}

// The fewest steps that still break a rule: chunks, then single steps, are
// left out while the schedule still fails.
Schedule Shrink(Schedule failing, SoapServer* server) {
    for (std::size_t chunk = failing.steps.size() / 2; chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed) {
            removed = false;
            for (std::size_t at = 0; at + chunk <= failing.steps.size(); at += chunk) {
                Schedule shorter = failing;
                shorter.steps.erase(shorter.steps.begin() + static_cast<long>(at),
                                    shorter.steps.begin() + static_cast<long>(at + chunk));
                if (Play(shorter, server)) {
                    failing = std::move(shorter);
                    removed = true;
                    break;
                }
            }
        }
        if (chunk == 1) break;
    }
    return failing;
}

int EnvNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// UPLOAD_SCHEDULES sets how many schedules run, UPLOAD_SCHEDULE_SEED the
// first seed (to replay a printed one: its seed and UPLOAD_SCHEDULES=1).
TEST(UploadSchedules, NoEventIsLostAndNoneCopiedBeyondWhatTheControllerMadeUnavoidable) {
    SoapServer server;
    ASSERT_TRUE(server.started());
    const int schedules = EnvNumber("UPLOAD_SCHEDULES", kDefaultSchedules);
    const auto first = static_cast<std::uint32_t>(EnvNumber("UPLOAD_SCHEDULE_SEED", 1));
    Reached reached;
    for (int i = 0; i < schedules; ++i) {
        const Schedule schedule = Draw(first + static_cast<std::uint32_t>(i));
        const auto broken = Play(schedule, &server, &reached);
        if (!broken) continue;
        const Schedule shrunk = Shrink(schedule, &server);
        FAIL() << "A schedule breaks the upload's rules: " << *broken << "\nShrunk to " << Describe(shrunk)
               << "\nwhich breaks: " << Play(shrunk, &server).value_or("(nothing on replay)")
               << "\nReplay with UPLOAD_SCHEDULE_SEED=" << schedule.seed << " UPLOAD_SCHEDULES=1";
    }
    std::printf("%d schedules: %d with an event given up, %d with a clear taken though reported failed, "
                "%d with new events after a reset behind the program\n",
                schedules, reached.giveUps, reached.failedClears, reached.refills);
}

}  // namespace
