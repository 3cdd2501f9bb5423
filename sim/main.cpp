// roreru947-sim: the cart controller on a pseudo-terminal, for the demo and
// for end-to-end tests. The first line on standard output is the path of the
// port; control lines on standard input (or from --script) change the
// controller's state, inject faults and unplug or replug the port, each
// answered with "ok" or "error <reason>".

#include "sim/emulator.hpp"
#include "sim/pty_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Longest stdin control line kept: readStdin drops characters past this many, then answers the
// whole line at its newline with "error line too long" instead of running it.
constexpr std::size_t kMaxLine = 4096;
// Upper bound for "events N" and "repeat N". The store holds slots 0 to 2015 and slot 0 is the
// header, so 2015 events fill it. A larger "events" run would only push its own first rows out
// again.
constexpr int kMaxEventsPerCommand = 2015;
// Kind logged by "event" without a KIND. "events N" without a KIND logs sample rows instead, so it
// does not use this.
constexpr int kDefaultEventKind = 1;

// Seconds on the steady clock. Every `now` passed to the emulator comes from here, so reply due
// times, script waits, event stamps and discharge runs all share one clock that never steps back.
double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Flushes after each line so a process reading the pipe sees the port path and every answer as
// soon as it is written, not when the buffer fills.
void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Splits on any run of whitespace, so blanks between words do not count. "config" therefore cuts
// its text from the raw line instead of from these words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Decimal, or hexadecimal with 0x.
std::optional<long long> parseInteger(const std::string& text) {
    // The sign is stripped by hand because from_chars takes no leading '+' and no "0x" prefix.
    // Example: "-0x1F" sets negative, then base 16, parses "1F" as 31 and returns -31.
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The prefix counts only with at least one digit after it. A bare "0x" stays base 10: it
    // parses the "0" and stops at 'x', and the end check rejects it.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The whole text must be consumed, so "12a" or "0x1G" give nullopt. An empty remainder, as
    // after a lone "-", fails too.
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return negative ? -value : value;
}

// Seconds and milliseconds are read as doubles this way. Trailing text, out-of-range values (errno
// set) and inf or nan are rejected. Example: "1.5" gives 1.5, "1.5ms" gives nullopt.
std::optional<double> parseNumber(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Upper-case two-digit hex with one blank between bytes, e.g. {0x20, 0x01, 0xFF} gives "20 01 FF".
// buf holds two digits and the terminator.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// Command-line settings. An empty linkPath is filled by defaultLinkPath in main. `stay` keeps the
// program serving after standard input ends.
struct Options {
    std::string linkPath;
    std::string scriptPath;
    bool stay = false;
    bool pace = false;          // bytes take their time on the line at the host's baud rate
    double responseDelay = -1;  // seconds; negative: the emulator's own
};

void usage(std::FILE* to) {
    std::fputs(
        "usage: roreru947-sim [--link PATH] [--script FILE] [--stay] [--delay MS] [--pace]\n"
        "Serves the cart controller on a pseudo-terminal; prints the port's path first.\n"
        "Control lines on standard input: status W1 W2 | level N | minutes N | watts N |\n"
        "  temps T1..T6 | ad [battery|loadoff|35x2] W0..W12 | soh N | event [KIND] | events N [KIND] | config TEXT |\n"
        "  selftest eeprom|dac pass|fail | clockahead SECONDS |\n"
        "  battery N | fault NAME [COUNT] [DELAY_MS] [on CMD] | failevent N [COUNT] | flap MASK |\n"
        "  rev2 on|off | delay MS | unplug | plug | requests | malformed | bootrefused |\n"
        "  newevents | eventcount | numbering oldest|newest|shuffled (which new event a read's number names) |\n"
        "  resetcount (the new-event count goes to 0 without the host's clear) |\n"
        "  repeat N (logs again, byte for byte, the stored event N back from the newest) |\n"
        "  clear | quit      (scripts also: wait SECONDS)\n"
        "Boot loader (entered by a break, here a NUL byte after a silence): boot [enter] |\n"
        "  bootfault sync N [ANSWER] | bootfault writereply N | corruptflash ADDR|off | oldapp | saveflash PATH |\n"
        "  pace on|off (bytes take 10 bit times each way at the baud rate the host set on the line)\n"
        "\"events N\" without KIND logs varied events; \"failevent N\" leaves reads of event N unanswered.\n"
        "A/D words (hundredths: rail volts, rail amps, battery volts, battery amps, load amps, ...) start as a\n"
        "  healthy 12 V cart's; \"ad battery\" and \"ad loadoff\" set those the power switch's states answer,\n"
        "  \"ad 35x2\" those of normal operation while the controller is set for the 70 Ah pack (battery 2).\n"
        "discharge FROM TO MINUTES AMPSx100 [FULLx10] [cycle SECONDS] | discharge off:\n"
        "  the gauge's watts figure falls in whole-percent steps from FROM to TO % of the full-charge\n"
        "  figure FULLx10 (default 4700, the 35 Ah pack) within MINUTES (fractions allowed) and stays\n"
        "  at TO; A/D word 3 (battery current) reads AMPSx100 meanwhile. MINUTES run on this program's\n"
        "  clock, or with \"cycle SECONDS\" SECONDS per gauge read, i.e. on the monitor's own update\n"
        "  cycles (2 s apart on its clock, also when it runs fast). \"discharge off\" keeps the charge\n"
        "  and sets the current to 0. The on-battery status bit is set apart, with \"status\".\n",
        to);
}

// Runs the single-threaded event loop. It feeds host bytes into the emulator, sends due reply
// bytes back over the pseudo-terminal, and runs control lines from stdin and the script. When
// pacing, it also models each direction of the serial line as busy for one byte time per byte.
class Program {
public:
    // The port is not opened here; run() opens it through plug(). A negative delay leaves the
    // emulator's own response delay in place.
    explicit Program(const Options& options) : options_(options), server_(options.linkPath) {
        if (options.responseDelay >= 0) emulator_.setResponseDelay(options.responseDelay);
        emulator_.setNulIsBreak(true);  // a pseudo-terminal carries no break
        pace_ = options.pace;
    }

    int run();

private:
    // Runs one control line; answers go to `out`. Returns false on "quit".
    bool control(const std::string& line, std::vector<std::string>& out);
    void runScript(double now);
    void readStdin();
    void readHost();
    void deliverReplies(double now);
    double nextWake(double now) const;

    bool plug(std::string& error);
    void unplug();
    bool bootControl(const std::vector<std::string>& w, std::vector<std::string>& out);
    // One byte's time on the line while pacing, else 0.
    double byteTime() const;

    Options options_;
    sim::Emulator emulator_;
    sim::PtyServer server_;
    std::vector<std::string> script_;
    // Index of the next script line to run; script_ is read whole at startup.
    std::size_t scriptNext_ = 0;
    // Monotonic time before which runScript does not continue, set by "wait".
    double scriptResumeAt_ = 0;
    bool stdinOpen_ = true;
    bool quit_ = false;
    // Part of a stdin line still waiting for its newline, kept across reads.
    std::string stdinBuffer_;
    bool discardingLongLine_ = false;
    bool pace_ = false;
    double hostLineBusy_ = 0;      // paced: the host's last byte arrives then
    double emulatorLineBusy_ = 0;  // paced: the last reply byte reaches the host then
};

// Does nothing when the port is already open, so a second "plug" answers ok. The emulator is
// marked plugged only once the port opened; on failure `error` carries the reason.
bool Program::plug(std::string& error) {
    if (server_.isOpen()) return true;
    if (!server_.open(error)) return false;
    emulator_.setPlugged(true);
    return true;
}

// Also called when run() ends, so the port is closed on every clean exit, signals included.
void Program::unplug() {
    emulator_.setPlugged(false);
    server_.close();
}

// Dispatches on the first word. Each handled line ends with exactly one "ok" or "error ..." in
// `out`, after any data lines such as counts or request dumps. Words no branch here takes go to
// bootControl, and only then count as unknown.
bool Program::control(const std::string& line, std::vector<std::string>& out) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return true;
    const std::string& cmd = w[0];
    // Returns true so a branch can `return fail(...)` and the loop keeps running.
    auto fail = [&](const std::string& reason) {
        out.push_back("error " + reason);
        return true;
    };
    auto ok = [&] {
        out.emplace_back("ok");
        return true;
    };
    // Argument i as an integer in [lo, hi].
    auto integer = [&](std::size_t i, long long lo, long long hi) -> std::optional<long long> {
        if (i >= w.size()) return std::nullopt;
        const auto v = parseInteger(w[i]);
        if (!v || *v < lo || *v > hi) return std::nullopt;
        return v;
    };
    // Wants exactly one word after the command, so "rev2 on now" is rejected.
    auto onOff = [&](std::size_t i) -> std::optional<bool> {
        if (w.size() != i + 1) return std::nullopt;
        if (w[i] == "on") return true;
        if (w[i] == "off") return false;
        return std::nullopt;
    };

    if (cmd == "status") {
        // Both words are parsed before the count check, and either failing gives the same usage
        // error. "status 1 2 3" parses but fails on its size.
        const auto a = integer(1, 0, 0xFFFF), b = integer(2, 0, 0xFFFF);
        if (!a || !b || w.size() != 3) return fail("usage: status W1 W2");
        emulator_.setStatus(static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*b));
        return ok();
    }
    if (cmd == "level" || cmd == "minutes" || cmd == "watts") {
        const auto v = integer(1, 0, 0xFFFF);
        if (!v || w.size() != 2) return fail("usage: " + cmd + " N (0 to 65535)");
        const auto value = static_cast<std::uint16_t>(*v);
        // The conditional picks which field is assigned, and the lambda runs under the emulator's
        // lock.
        emulator_.modify([&](sim::ControllerState& s) {
            (cmd == "level" ? s.level : cmd == "minutes" ? s.minutes : s.wattsX10) = value;
        });
        return ok();
    }
    // A missing temperature fails inside the loop; extra words fail only after all six parsed.
    if (cmd == "temps") {
        std::array<std::int8_t, 6> temps{};
        for (std::size_t i = 0; i < temps.size(); ++i) {
            const auto v = integer(i + 1, -128, 127);
            if (!v) return fail("usage: temps T1 T2 T3 T4 T5 T6 (-128 to 127)");
            temps[i] = static_cast<std::int8_t>(*v);
        }
        if (w.size() != 7) return fail("usage: temps T1 T2 T3 T4 T5 T6 (-128 to 127)");
        emulator_.setTemperatures(temps);
        return ok();
    }
    if (cmd == "ad") {
        // "battery" or "loadoff" first: the words answered while the power
        // switch holds that state; "35x2": while set for the 70 Ah pack.
        const char* use = "usage: ad [battery|loadoff|35x2] W0 [W1 .. W12] (hundredths)";
        const std::string which = w.size() > 1 ? w[1] : std::string();
        // 0 sets the live words, 1 and 2 the power switch's battery and load-off sets (adSwitched
        // index state - 1), 3 the 70 Ah pack's set. A first word that is none of these is read as
        // W0, so the words start one place earlier.
        const int state = which == "battery" ? 1 : which == "loadoff" ? 2 : which == "35x2" ? 3 : 0;
        const std::size_t first = state == 0 ? 1 : 2;
        // Between 1 and 13 words after the selector. "ad battery" alone has none and fails.
        if (w.size() <= first || w.size() > first + 13) return fail(use);
        std::vector<std::int16_t> values;
        for (std::size_t i = first; i < w.size(); ++i) {
            const auto v = integer(i, -32768, 32767);
            if (!v) return fail(use);
            values.push_back(static_cast<std::int16_t>(*v));
        }
        // emplace() replaces any earlier set with a fresh one, and fill(0) zeroes it, so only the
        // given leading words are nonzero. Example: "ad battery 1240 400" sets words 0 and 1 and
        // clears 2 to 12.
        emulator_.modify([&](sim::ControllerState& s) {
            // Words not given read 0.
            auto& words = state == 0   ? s.ad
                          : state == 3 ? s.adDoublePack.emplace()
                                       : s.adSwitched[static_cast<std::size_t>(state - 1)].emplace();
            words.fill(0);
            std::copy(values.begin(), values.end(), words.begin());
        });
        return ok();
    }
    if (cmd == "selftest") {
        const bool eeprom = w.size() == 3 && w[1] == "eeprom";
        // When the count is not 3 the first test is already true, so w[2] is never read out of
        // bounds.
        if (!(eeprom || (w.size() == 3 && w[1] == "dac")) || (w[2] != "pass" && w[2] != "fail"))
            return fail("usage: selftest eeprom|dac pass|fail");
        const bool fails = w[2] == "fail";
        emulator_.modify([&](sim::ControllerState& s) { (eeprom ? s.eepromTestFails : s.dacTestFails) = fails; });
        return ok();
    }
    if (cmd == "clockahead") {
        // At most one day ahead.
        const auto v = integer(1, 0, 86400);
        if (!v || w.size() != 2) return fail("usage: clockahead SECONDS (0 to 86400)");
        emulator_.modify([&](sim::ControllerState& s) { s.clockReadAhead = static_cast<int>(*v); });
        return ok();
    }
    // Both fields are one byte. "battery" sets the controller's own type number (index - 1).
    if (cmd == "soh" || cmd == "battery") {
        const auto v = integer(1, 0, 255);
        if (!v || w.size() != 2) return fail("usage: " + cmd + " N (0 to 255)");
        const auto value = static_cast<std::uint8_t>(*v);
        emulator_.modify([&](sim::ControllerState& s) { (cmd == "soh" ? s.soh : s.batteryType) = value; });
        return ok();
    }
    if (cmd == "maintenance") {
        // How far the maintenance cycle has gone: days in service and amp-hours used.
        const auto days = integer(2, 0, 0xFFFF);
        const auto ampHours = integer(3, 0, 0xFFFFFF);
        if (w.size() != 4 || (w[1] != "W" && w[1] != "A") || !days || !ampHours)
            return fail("usage: maintenance W|A DAYS AMPHOURS (days up to 65535, amp-hours up to 16777215)");
        emulator_.modify([&](sim::ControllerState& s) {
            s.cycleUnit = w[1][0];
            s.daysInService = static_cast<std::uint16_t>(*days);
            s.ampHoursUsed = static_cast<std::uint32_t>(*ampHours);
        });
        return ok();
    }
    if (cmd == "event" || cmd == "events") {
        // "event" always logs one and reads its KIND at word 1; "events N" reads N at word 1 and
        // KIND at word 2. "events 0" logs nothing and still answers ok.
        const bool many = cmd == "events";
        const std::size_t kindAt = many ? 2 : 1;
        const auto n = many ? integer(1, 0, kMaxEventsPerCommand) : std::optional<long long>(1);
        const auto kind = w.size() > kindAt ? integer(kindAt, 0, 15) : std::optional<long long>(kDefaultEventKind);
        if (!n || !kind || w.size() > kindAt + 1)
            return fail(many ? "usage: events N [KIND] (N up to 2015, KIND 0 to 15)" : "usage: event [KIND] (0 to 15)");
        // "events N" alone logs rows that differ, so a log viewer has rows to tell apart.
        const bool sample = many && w.size() == kindAt;
        // Each event is made at its own moment, so its clock stamp and current readings are taken
        // one row at a time. Once the store is full, each add drops the oldest event.
        for (long long i = 0; i < *n; ++i)
            emulator_.addEvent(sample ? emulator_.makeSampleEvent(static_cast<int>(i), monotonicNow())
                                      : emulator_.makeEvent(static_cast<int>(*kind), monotonicNow()));
        return ok();
    }
    if (cmd == "discharge") {
        const char* use = "usage: discharge FROM TO MINUTES AMPSx100 [FULLx10] [cycle SECONDS] | discharge off";
        if (w.size() == 2 && w[1] == "off") {
            emulator_.stopDischarge();
            return ok();
        }
        // "cycle SECONDS" is taken off the end first, so the positional words are counted without
        // it. Example: "discharge 90 50 10 -420 cycle 2" leaves n = 5, 2 s per gauge read, 600 s,
        // -420 hundredths of an amp and the default full figure 4700.
        std::size_t n = w.size();
        sim::Emulator::Discharge run;
        if (n >= 3 && w[n - 2] == "cycle") {
            const auto step = parseNumber(w[n - 1]);
            if (!step || *step <= 0) return fail(use);
            run.secondsPerGaugeRead = *step;
            n -= 2;
        }
        const auto from = integer(1, 0, 100), to = integer(2, 0, 100);
        const auto minutes = n > 3 ? parseNumber(w[3]) : std::nullopt;
        const auto amps = integer(4, -32768, 32767);
        // FULLx10 is only read when n allows a sixth word, and it must be at least 1000.
        const auto full = n > 5 ? integer(5, 1000, 0xFFFF) : std::optional<long long>(run.fullWattsX10);
        // n must be 5 or 6 after the strip. The parses at words 4 and 5 read w directly, so this
        // size check is what rejects a cut-short line.
        if (n < 5 || n > 6 || !from || !to || !minutes || *minutes < 0 || !amps || !full) return fail(use);
        run.fromPercent = static_cast<int>(*from);
        run.toPercent = static_cast<int>(*to);
        run.seconds = *minutes * 60.0;
        run.ampsX100 = static_cast<std::int16_t>(*amps);
        run.fullWattsX10 = static_cast<std::uint16_t>(*full);
        emulator_.startDischarge(run, monotonicNow());
        return ok();
    }
    if (cmd == "failevent") {
        // Number 0 clears the failure. COUNT -1 keeps it until cleared, and COUNT defaults to one
        // read.
        const auto number = integer(1, 0, 0xFFFF);
        const auto count = w.size() > 2 ? integer(2, -1, 1000000) : std::optional<long long>(1);
        if (!number || !count || w.size() > 3)
            return fail("usage: failevent N [COUNT] (event number 0 to 65535, 0 clears; COUNT -1 = always)");
        emulator_.failEventRead(static_cast<int>(*number), static_cast<int>(*count));
        return ok();
    }
    if (cmd == "resetcount") {
        // Another program's clear, or a reset: the count goes without the host's clear.
        if (w.size() != 1) return fail("usage: resetcount");
        emulator_.resetEventCounter();
        return ok();
    }
    if (cmd == "repeat") {
        const auto back = integer(1, 1, kMaxEventsPerCommand);
        // The snapshot includes header slot 0, so the held events are size - 1.
        const std::vector<sim::EventRecord> stored = emulator_.storedEventRecords();
        const long long held = stored.empty() ? 0 : static_cast<long long>(stored.size()) - 1;
        if (!back || w.size() != 2 || *back > held)
            return fail("usage: repeat N (logs again the stored event N back from the newest, 1 the newest)");
        // Back N from the newest is slot held - N + 1. Example: header plus 5 events gives held 5;
        // "repeat 1" copies slot 5, the newest, and "repeat 5" copies slot 1, the oldest.
        emulator_.addEvent(stored[static_cast<std::size_t>(held - *back + 1)]);
        return ok();
    }
    if (cmd == "newevents" || cmd == "eventcount") {
        if (w.size() != 1) return fail("usage: " + cmd);
        // state() copies the whole state, EEPROM blocks included, just to read one figure.
        // storedEvents() leaves out the header slot.
        const sim::ControllerState s = emulator_.state();
        out.push_back(std::to_string(cmd == "newevents" ? s.newEvents : s.storedEvents()));
        return ok();
    }
    if (cmd == "config") {
        // The rest of the line after one blank, as typed.
        const std::size_t at = line.find(cmd) + cmd.size();
        emulator_.setConfigString(at < line.size() ? line.substr(at + 1) : std::string());
        return ok();
    }
    if (cmd == "fault") {
        static const std::pair<const char*, sim::Fault> names[] = {
            {"none", sim::Fault::None},         {"silent", sim::Fault::Silent},
            {"checksum", sim::Fault::WrongChecksum}, {"firstbyte", sim::Fault::WrongFirstByte},
            {"short", sim::Fault::ShortReply},  {"extra", sim::Fault::ExtraBytes},
            {"delay", sim::Fault::Delay},
        };
        const char* use =
            "usage: fault none|silent|checksum|firstbyte|short|extra|delay [COUNT] [DELAY_MS] [on CMD]";
        // "on CMD" at the end: only replies to that command carry the fault.
        std::optional<long long> only = -1;
        std::size_t n = w.size();
        // Example: "fault checksum 3 on 0x95" strips to n = 3 and gives count 3, delay 0 and only
        // replies to 0x95.
        if (n >= 3 && w[n - 2] == "on") {
            only = integer(n - 1, 0, 0xFF);
            n -= 2;
        }
        if (n < 2 || n > 4 || !only) return fail(use);
        const auto found = std::find_if(std::begin(names), std::end(names),
                                        [&](const auto& name) { return w[1] == name.first; });
        if (found == std::end(names)) return fail(use);
        const auto count = n > 2 ? integer(2, -1, 1000000) : std::optional<long long>(1);
        const auto delayMs = n > 3 ? parseNumber(w[3]) : std::optional<double>(0.0);
        if (!count || !delayMs || *delayMs < 0) return fail(use);
        // The delay is given in milliseconds and stored in seconds. Any count -1 lasts until
        // "fault none".
        emulator_.injectFault(found->second, static_cast<int>(*count), *delayMs / 1000.0, static_cast<int>(*only));
        return ok();
    }
    if (cmd == "flap") {
        const auto mask = integer(1, 0, 0xFFFF);
        if (!mask || w.size() != 2) return fail("usage: flap MASK (status word 1 bits toggled after each status read)");
        emulator_.setStatusFlap(static_cast<std::uint16_t>(*mask));
        return ok();
    }
    if (cmd == "numbering") {
        static const std::pair<const char*, sim::Numbering> kinds[] = {
            {"oldest", sim::Numbering::OldestFirst},
            {"newest", sim::Numbering::NewestFirst},
            {"shuffled", sim::Numbering::Shuffled}};
        for (const auto& [name, numbering] : kinds)
            if (w.size() == 2 && w[1] == name) {
                // No seed is passed, so the shuffled order is the same on every run.
                emulator_.setNumbering(numbering);
                return ok();
            }
        return fail("usage: numbering oldest|newest|shuffled");
    }
    if (cmd == "rev2") {
        const auto on = onOff(1);
        if (!on) return fail("usage: rev2 on|off");
        emulator_.setRevision2(*on);
        return ok();
    }
    if (cmd == "delay") {
        const auto ms = w.size() == 2 ? parseNumber(w[1]) : std::nullopt;
        if (!ms || *ms < 0) return fail("usage: delay MS");
        // Milliseconds converted to seconds, as with --delay.
        emulator_.setResponseDelay(*ms / 1000.0);
        return ok();
    }
    // The program keeps running with the port closed; "plug" opens it again.
    if (cmd == "unplug") {
        unplug();
        return ok();
    }
    if (cmd == "plug") {
        std::string error;
        if (!plug(error)) return fail(error);
        return ok();
    }
    if (cmd == "requests") {
        // One hex line per logged frame, count byte through checksum, before the "ok".
        for (const auto& r : emulator_.requests()) out.push_back(hexBytes(r.frame));
        return ok();
    }
    if (cmd == "timeline") {
        // Each request with the monotonic time it arrived (seconds, shared by
        // every process on this machine), for timing checks.
        for (const auto& r : emulator_.requests()) {
            char at[32];
            // Millisecond resolution, and the trailing blank separates the time from the bytes.
            std::snprintf(at, sizeof at, "%.3f ", r.time);
            out.push_back(at + hexBytes(r.frame));
        }
        return ok();
    }
    if (cmd == "malformed") {
        out.push_back(std::to_string(emulator_.malformedRequests()));
        return ok();
    }
    if (cmd == "bootrefused") {
        out.push_back(std::to_string(emulator_.requestsRefusedInBoot()));
        return ok();
    }
    if (cmd == "clear") {
        emulator_.clearLog();
        return ok();
    }
    // Answers ok, and the false return makes the caller set quit_, ending the loop or script.
    if (cmd == "quit") {
        out.emplace_back("ok");
        return false;
    }
    // Boot loader commands are tried only after every application command missed.
    if (bootControl(w, out)) return true;
    return fail("unknown command " + cmd);
}

// The boot loader's commands; false when the line is none of them.
bool Program::bootControl(const std::vector<std::string>& w, std::vector<std::string>& out) {
    const std::string& cmd = w[0];
    auto answer = [&](bool good, const std::string& use) {
        out.push_back(good ? "ok" : "error usage: " + use);
        return true;
    };
    auto number = [&](std::size_t i, long long lo, long long hi) -> std::optional<long long> {
        const auto v = i < w.size() ? parseInteger(w[i]) : std::nullopt;
        return v && *v >= lo && *v <= hi ? v : std::nullopt;
    };
    if (cmd == "boot") {
        // "boot enter" takes the same path as a line break. Either form then prints "bootloader"
        // or "application" before ok.
        if (w.size() == 2 && w[1] == "enter") emulator_.lineBreak();
        else if (w.size() != 1) return answer(false, "boot [enter]");
        out.emplace_back(emulator_.inBootLoader() ? "bootloader" : "application");
        return answer(true, "");
    }
    if (cmd == "bootfault") {
        const char* use = "bootfault sync N [ANSWER] | bootfault writereply N";
        // COUNT is word 2 for both forms. ANSWER defaults to -1 when absent, and writereply takes
        // no fourth word.
        const auto count = number(2, 0, 1000000);
        const bool sync = w.size() >= 3 && w.size() <= 4 && w[1] == "sync";
        const bool reply = w.size() == 3 && w[1] == "writereply";
        const auto answerByte = w.size() == 4 ? number(3, 0, 0xFF) : std::optional<long long>(-1);
        if (!count || !answerByte || !(sync || reply)) return answer(false, use);
        // Runs under the emulator's lock, so boot loader faults never change mid-request.
        emulator_.withBootLoader([&](sim::BootLoader& b) {
            if (sync) b.failSyncs(static_cast<int>(*count), static_cast<int>(*answerByte));
            else b.loseWriteReplies(static_cast<int>(*count));
        });
        return answer(true, use);
    }
    if (cmd == "corruptflash") {
        // "off" maps to -1; otherwise the address must lie inside the flash.
        const auto address = w.size() == 2 && w[1] == "off" ? std::optional<long long>(-1)
                                                            : number(1, 0, sim::BootLoader::kFlashSize - 1);
        if (!address || w.size() != 2) return answer(false, "corruptflash ADDR|off");
        emulator_.withBootLoader([&](sim::BootLoader& b) { b.corruptFlash(static_cast<long>(*address)); });
        return answer(true, "");
    }
    if (cmd == "oldapp") {
        // An application already in the program flash (everything below the
        // boot loader's block), as on a cart that is upgraded: an upgrade
        // that skips its erase then shows.
        if (w.size() != 1) return answer(false, "oldapp");
        // Writes kStartAddress zero bytes from address 0, filling the flash below the boot
        // loader's block.
        emulator_.withBootLoader([](sim::BootLoader& b) {
            b.setFlash(0, std::vector<std::uint8_t>(sim::BootLoader::kStartAddress, 0x00));
        });
        return answer(true, "");
    }
    if (cmd == "saveflash") {
        if (w.size() != 2) return answer(false, "saveflash PATH");
        if (!emulator_.withBootLoader([&](sim::BootLoader& b) { return b.saveFlash(w[1]); })) {
            out.push_back("error cannot write " + w[1]);
            return true;
        }
        return answer(true, "");
    }
    if (cmd == "pace") {
        // Pacing can be switched at run time, on top of --pace at start.
        const bool on = w.size() == 2 && w[1] == "on";
        if (!on && !(w.size() == 2 && w[1] == "off")) return answer(false, "pace on|off");
        pace_ = on;
        return answer(true, "");
    }
    return false;
}

double Program::byteTime() const {
    // Example: 9600 baud gives 10 / 9600, about 1.04 ms per byte. With no baud set on the line (0)
    // pacing is off even when pace_ is on.
    const long baud = pace_ ? server_.lineBaud() : 0;
    return baud > 0 ? 10.0 / static_cast<double>(baud) : 0.0;  // start bit, 8 data bits, stop bit
}

// Runs script lines until the script waits or ends. Plain "ok" answers are
// not shown, so that a script and a controlling process can share stdout.
void Program::runScript(double now) {
    // Stops at the first wait not yet over, so one call can run many lines. A wait counts from the
    // `now` at which it was read, and the next call picks up where this one stopped.
    while (!quit_ && scriptNext_ < script_.size() && now >= scriptResumeAt_) {
        const std::size_t number = scriptNext_ + 1;
        const std::string& line = script_[scriptNext_++];
        const auto w = words(line);
        // A first word starting with '#' marks a comment line.
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "wait") {
            const auto seconds = w.size() == 2 ? parseNumber(w[1]) : std::nullopt;
            // A bad wait is reported and skipped; the script goes on without pausing.
            if (!seconds || *seconds < 0) {
                std::fprintf(stderr, "roreru947-sim: script line %zu: usage: wait SECONDS\n", number);
                continue;
            }
            scriptResumeAt_ = now + *seconds;
            continue;
        }
        std::vector<std::string> out;
        quit_ = !control(line, out);
        for (const auto& o : out) {
            if (o == "ok") continue;
            // A prefix test: lines starting with "error" go to stderr with their 1-based script
            // line, and data lines go to stdout.
            if (o.rfind("error", 0) == 0)
                std::fprintf(stderr, "roreru947-sim: script line %zu: %s\n", number, o.c_str());
            else
                emit(o);
        }
    }
}

void Program::readStdin() {
    char buf[1024];
    // One read per poll wakeup; a line cut across reads waits in stdinBuffer_.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        std::fprintf(stderr, "roreru947-sim: standard input: %s\n", std::strerror(errno));
    }
    // End of input, or a read error: stdin is no longer polled. The program quits only when no
    // script runs and --stay was not given; otherwise it keeps serving.
    if (n <= 0) {
        stdinOpen_ = false;
        if (options_.scriptPath.empty() && !options_.stay) quit_ = true;
        return;
    }
    // Stops at "quit"; the rest of this read is dropped.
    for (ssize_t i = 0; i < n && !quit_; ++i) {
        const char c = buf[i];
        if (c != '\n') {
            if (stdinBuffer_.size() < kMaxLine) stdinBuffer_ += c;
            else discardingLongLine_ = true;
            continue;
        }
        std::string line;
        line.swap(stdinBuffer_);
        // Lines ending in CR LF are taken like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (discardingLongLine_) {
            discardingLongLine_ = false;
            emit("error line too long");
            continue;
        }
        // Blank lines get no answer at all.
        if (words(line).empty()) continue;
        std::vector<std::string> out;
        quit_ = !control(line, out);
        for (const auto& o : out) emit(o);
    }
}

void Program::readHost() {
    std::uint8_t buf[512];
    // Drains the port until a read returns nothing. EIO, which a pseudo-terminal master reads when
    // no process holds the other side, ends the drain without a message.
    for (;;) {
        const long n = server_.readHost(buf, sizeof buf);
        if (n > 0) {
            const double now = monotonicNow();
            const double each = byteTime();
            if (each <= 0) {
                emulator_.receive(buf, static_cast<std::size_t>(n), now);
                continue;
            }
            // Each byte reaches the controller once the line has carried it.
            for (long i = 0; i < n; ++i) {
                // Each byte arrives one byte time after the later of now and the previous byte's
                // arrival. Example at 9600 baud, 3 bytes at t = 10.0 on an idle line: 10.00104,
                // 10.00208, 10.00313. Replies are then due from those arrival times.
                hostLineBusy_ = std::max(hostLineBusy_, now) + each;
                emulator_.receive(buf + i, 1, hostLineBusy_);
            }
            continue;
        }
        if (n < 0 && errno != EIO)
            std::fprintf(stderr, "roreru947-sim: reading the port: %s\n", std::strerror(errno));
        return;
    }
}

void Program::deliverReplies(double now) {
    std::uint8_t buf[512];
    const double each = byteTime();
    if (each <= 0) {
        // Unpaced, everything due by now is sent in 512-byte chunks.
        for (std::size_t n; (n = emulator_.read(buf, sizeof buf, now)) > 0;) server_.writeHost(buf, n);
        return;
    }
    // Paced: a byte reaches the host one byte time after the line is free for it.
    std::size_t n = 0;
    for (;;) {
        // readyTime(1) is infinity when nothing is queued, so the test fails and the loop ends.
        // Example: a reply due at 5.000 on a free 9600-baud line reaches the host at 5.00104, then
        // 5.00208, and a call at 5.0025 sends two bytes.
        const double arrives = std::max(emulator_.readyTime(1), emulatorLineBusy_) + each;
        // Reading at `now` succeeds because arrives is at least the byte's ready time. A byte not
        // yet due is left queued for the wake nextWake schedules.
        if (!(arrives <= now) || emulator_.read(buf + n, 1, now) != 1) break;
        emulatorLineBusy_ = arrives;
        if (++n == sizeof buf) {
            server_.writeHost(buf, n);
            n = 0;
        }
    }
    if (n > 0) server_.writeHost(buf, n);
}

// The earliest time the loop must act without fd activity: the next reply byte, moved by pacing
// like deliverReplies, or a script resume. A past resume gives `now`, which means poll at once.
// Infinity blocks until a descriptor is ready.
double Program::nextWake(double now) const {
    double wake = std::numeric_limits<double>::infinity();
    if (server_.isOpen()) wake = emulator_.readyTime(1);
    if (std::isfinite(wake)) {
        const double each = byteTime();
        if (each > 0) wake = std::max(wake, emulatorLineBusy_) + each;
    }
    if (scriptNext_ < script_.size()) wake = std::min(wake, std::max(scriptResumeAt_, now));
    return wake;
}

int Program::run() {
    // Signals arrive as readable data, so the loop ends cleanly and removes the link.
    sigset_t mask;
    // Blocking these signals before creating the signalfd queues them for it instead of running
    // their default action, which would kill the process.
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) {
        std::perror("roreru947-sim: sigprocmask");
        return 1;
    }
    sim::Fd signals(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals.valid()) {
        std::perror("roreru947-sim: signalfd");
        return 1;
    }
    // With SIGPIPE ignored, writing to a closed stdout or port gives an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!options_.scriptPath.empty()) {
        std::ifstream in(options_.scriptPath);
        if (!in) {
            std::fprintf(stderr, "roreru947-sim: cannot read %s\n", options_.scriptPath.c_str());
            return 2;
        }
        // The script is read whole before the port opens. A missing file exits with 2, before any
        // path is printed.
        for (std::string line; std::getline(in, line);) script_.push_back(line);
    }

    std::string error;
    if (!plug(error)) {
        std::fprintf(stderr, "roreru947-sim: %s\n", error.c_str());
        return 1;
    }
    // The port path is the first line on stdout, as callers expect.
    emit(server_.linkPath());

    while (!quit_) {
        double now = monotonicNow();
        runScript(now);
        deliverReplies(now);
        if (quit_) break;

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signals.get(), POLLIN, 0};
        // An absent descriptor gets index 3, which is never below count, so the revents checks
        // below skip it.
        const nfds_t stdinAt = stdinOpen_ ? count++ : 3;
        if (stdinOpen_) fds[stdinAt] = {STDIN_FILENO, POLLIN, 0};
        const nfds_t hostAt = server_.isOpen() ? count++ : 3;
        if (server_.isOpen())
            fds[hostAt] = {server_.masterFd(), static_cast<short>(POLLIN | (server_.hasPendingOutput() ? POLLOUT : 0)), 0};

        const double wake = nextWake(now);
        timespec timeout{};
        const timespec* timeoutPtr = nullptr;
        if (std::isfinite(wake)) {
            // Round up to the microsecond so we never wake just before the reply is due.
            const double wait = std::max(0.0, wake - now);
            // Example: a wait of 0.0012345 s becomes 1235 microseconds, tv_sec 0 and tv_nsec
            // 1235000.
            const auto us = static_cast<long long>(std::ceil(wait * 1e6));
            timeout.tv_sec = static_cast<time_t>(us / 1000000);
            timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
            timeoutPtr = &timeout;
        }
        // A null mask keeps the signals blocked during the wait, so they still arrive only through
        // the signalfd.
        if (::ppoll(fds, count, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR) continue;
            std::perror("roreru947-sim: ppoll");
            break;
        }

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            // Any of the three signals ends the loop, and the port is closed after it.
            if (::read(signals.get(), &info, sizeof info) > 0) quit_ = true;
        }
        if (hostAt < count && fds[hostAt].revents & (POLLIN | POLLHUP | POLLERR)) readHost();
        if (hostAt < count && server_.isOpen() && fds[hostAt].revents & POLLOUT) server_.flush();
        if (stdinAt < count && fds[stdinAt].revents & (POLLIN | POLLHUP | POLLERR)) readStdin();
    }
    unplug();
    return 0;
}

std::string defaultLinkPath() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and non-empty, else /tmp. A trailing slash is trimmed unless the directory
    // is "/".
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The process id keeps parallel instances apart. Example: TMPDIR=/var/tmp/ and pid 4242 give
    // /var/tmp/roreru947-sim-4242.
    return dir + "/roreru947-sim-" + std::to_string(::getpid());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, so the loop skips it. A missing value ends
        // the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "roreru947-sim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--link") options.linkPath = value();
        else if (arg == "--script") options.scriptPath = value();
        else if (arg == "--stay") options.stay = true;
        else if (arg == "--pace") options.pace = true;
        else if (arg == "--delay") {
            const auto ms = parseNumber(value());
            if (!ms || *ms < 0) {
                std::fprintf(stderr, "roreru947-sim: --delay takes milliseconds\n");
                return 2;
            }
            // Milliseconds on the command line, seconds in Options.
            options.responseDelay = *ms / 1000.0;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "roreru947-sim: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (options.linkPath.empty()) options.linkPath = defaultLinkPath();
    Program program(options);
    return program.run();
}
