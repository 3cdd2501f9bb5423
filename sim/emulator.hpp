#pragma once
// Emulator of the cart controller's application firmware, for tests, the demo
// and benchmarks. It speaks the controller's packet protocol on a byte stream:
// requests "count, command, payload, checksum" in, fixed-length replies
// "0x20, data, checksum" out, with a state model behind the commands and
// fault injection for the link's error paths.
//
// Time is the caller's: every call that moves bytes takes `now` in seconds on
// the caller's clock, and a reply becomes readable at the time the request
// arrived plus the response delay. Thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <deque>
#include <string>
#include <vector>

#include "sim/bootloader.hpp"

namespace sim {

enum class Fault {
    None,
    Silent,          // no reply at all
    WrongChecksum,   // last byte off by one
    WrongFirstByte,  // first byte not 0x20
    ShortReply,      // one byte less than the command's reply length
    ExtraBytes,      // two bytes more than the reply length
    Delay,           // reply arrives after the fault's delay instead of the normal one
};

struct EventRecord {
    std::array<std::uint8_t, 32> bytes{};

    // The record's 16-bit fields are low byte first.
    std::uint16_t word(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    void setWord(std::size_t offset, unsigned value) {
        bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
};

// Which new event the read request (0xA2) names by each number from 1: the
// controller's own affair, so the host may assume none of them.
enum class Numbering {
    OldestFirst,  // number 1 the oldest new event; a new one takes the next number
    NewestFirst,  // number 1 the newest; every number moves up by one at each new event
    Shuffled,     // an order of the emulator's own, fixed for a stored event
};

// The state the commands read and write. Plain data; see Emulator::state().
struct ControllerState {
    std::uint8_t firmwareKind = 0xA1;
    std::uint8_t versionMajor = 3;
    std::uint8_t versionMinor = 5;
    std::uint16_t status1 = 0x0001;  // AC module on
    std::uint16_t status2 = 0;
    std::uint16_t level = 16;
    std::uint16_t minutes = 120;
    std::uint16_t wattsX10 = 4700;
    std::array<std::int8_t, 6> temps{25, 26, 27, 24, 24, 24};
    // A/D words in hundredths: rail volts, rail amps, battery volts, battery
    // amps, load amps, then eight that no host reads. Out of the box a healthy
    // 12 V cart with a 35 Ah pack: on AC, the pack kept full, the load drawing 4 A.
    using AdWords = std::array<std::int16_t, 13>;
    AdWords ad{1380, 450, 1360, 50, 400};
    // A/D words while the power switch (0xB0 0x10) holds the controller on
    // battery (index 0: the AC input off, the pack feeds the load) or with the
    // load off (index 1: the output rail off, the pack at rest); unset, `ad` answers.
    std::array<std::optional<AdWords>, 2> adSwitched{AdWords{1240, 400, 1250, 420, 400}, AdWords{0, 0, 1270, 10, 0}};
    // A/D words in normal operation while the controller is set for the 70 Ah
    // pack (35 Ah x 2, its battery type 2): the charger feeds the larger pack.
    // Unset, `ad` answers.
    std::optional<AdWords> adDoublePack = AdWords{1380, 700, 1370, 1300, 400};
    // Controller clock as last set by 0x92: second, minute, hour, day, month, year-2000.
    std::array<std::uint8_t, 6> clock{0, 0, 12, 1, 1, 11};
    // From its last setting (0x92) the clock runs on the caller's time, as a
    // real one does; stopped, a read gives the setting itself.
    bool clockRuns = true;
    // Seconds a clock read (0x93) runs ahead of the clock (on top of its running).
    int clockReadAhead = 0;
    // Event store, oldest first; index = event EEPROM block. Slot 0 is the
    // EEPROM header block, never an event: addEvent() reserves it as an empty
    // record. The read request (0xA2) numbers the new events (the newest
    // `newEvents` of the store) from 1 as `numbering` says, so after each
    // clear the next new event is number 1 again.
    std::vector<EventRecord> events;
    std::uint16_t newEvents = 0;      // new-event count (0xA1), cleared by 0xA3
    Numbering numbering = Numbering::OldestFirst;
    // Shuffled numbering: each slot's place in the order (a slot without one
    // sorts by its index).
    std::vector<std::uint32_t> eventKeys;
    // The slots of the new events in the order of their numbers, number 1 first.
    std::vector<std::size_t> numberedSlots() const;
    // The new events in that order.
    std::vector<EventRecord> numberedNewEvents() const;
    // Events held (0xAA): every slot but the header.
    std::size_t storedEvents() const { return events.empty() ? 0 : events.size() - 1; }
    // The event EEPROM's 2016 blocks of 32 bytes (0xB3); block 0 holds the
    // configuration string, an unwritten block reads 0xFF. An event slot
    // shadows its block.
    static constexpr std::size_t kEepromBlocks = 2016;
    std::vector<std::array<std::uint8_t, 32>> eepromBlocks =
        std::vector<std::array<std::uint8_t, 32>>(kEepromBlocks);
    std::uint8_t batteryType = 0;  // controller numbering (index - 1)
    bool batteryTypeFails = false;   // 0xBA gives no reply
    std::uint16_t voltsFactor = 1000;
    std::uint8_t powerSave = 180;
    std::uint8_t boardRevision = 2;
    std::uint8_t soh = 100;
    std::array<std::uint8_t, 5> coulombCount{};  // 0x97 data bytes, passed on uninterpreted
    // Maintenance record (0xB5).
    char cycleUnit = 'W';
    std::uint16_t daysInService = 0;
    std::uint32_t ampHoursUsed = 0;
    std::uint8_t installDay = 1, installMonth = 1, installYear = 11;
    // Last values the switches were set to.
    int fan = 0, buzzer = 0, acModule = 1, powerSource = 0;
    int ledTests = 0, sleeps = 0, alarmOffs = 0, amp20Toggles = 0, immediateSleeps = 0;
    bool eepromTestFails = false, dacTestFails = false;
    // Hardware record written by 0xA6 (16 bytes) and read back by 0xA7 (first 15).
    std::array<std::uint8_t, 16> hardware{};
    // Maintenance cycle length sent with the last 0xB1 (weeks, or thousands of amp-hours).
    std::uint8_t maintenanceDuration = 0;
};

class Emulator {
public:
    Emulator();

    // --- the wire ---
    // Bytes the host wrote, arriving at `now`.
    void receive(const std::uint8_t* data, std::size_t count, double now);
    // Reply bytes readable at `now`.
    std::size_t available(double now) const;
    // The time at which `count` bytes will be readable, or infinity if never
    // (from what is queued now). For count 0: 0.
    double readyTime(std::size_t count) const;
    // Reads up to `max` readable bytes.
    std::size_t read(std::uint8_t* out, std::size_t max, double now);
    // Drops every reply not yet read (the host purged its receive queue).
    void purgeReplies();
    // Drops a half-received request (the host purged its transmit queue).
    void purgeRequests();

    // --- plug ---
    void setPlugged(bool plugged);
    bool plugged() const;

    // --- faults ---
    // The next `count` replies carry the fault (count < 0: until cleared with
    // Fault::None). With `onlyCommand` 0 to 255, only replies to that command
    // carry it and count.
    void injectFault(Fault fault, int count = 1, double delaySeconds = 0.0, int onlyCommand = -1);
    // After each status reply, status word 1 is XORed with `mask` (0: off):
    // a bit that flaps from one read to the next.
    void setStatusFlap(std::uint16_t mask);
    // The next `count` event reads (0xA2) of event `number` get no reply
    // (count < 0: until cleared); reads of other numbers are answered. Number
    // 0 or count 0 clears it.
    void failEventRead(int number, int count = 1);
    // The next `count` count replies (0xA1) answer the true count plus
    // `delta` (at least 0): a controller whose count is off.
    void skewEventCount(int delta, int count = 1);
    // The next `count` clears (0xA3) are not taken.
    void ignoreClears(int count = 1);
    // Logs `event` right after answering the next count request (0xA1).
    void addEventAfterNextCount(const EventRecord& event);
    // The new-event count moves by `delta` without a clear (at least 0, at
    // most the events stored): the controller stops counting its oldest new
    // events, or counts old ones again.
    void moveEventCount(int delta);
    // The new-event count goes to 0 without a clear from the host, and status
    // bit 0x0100 with it: another program on the link cleared it, or the
    // controller was reset. The stored events stay.
    void resetEventCounter();
    // The next `count` clears (0xA3) are taken, but the driver tells the host
    // that the write carrying each failed (see takeWriteFailure).
    void takeClearsReportingFailure(int count = 1);
    // True once after a request whose write the driver is to report as
    // failed although its bytes arrived; the in-process driver asks after
    // each write.
    bool takeWriteFailure();
    // Events the host could not have told apart from ones it had read, which
    // a clear may take away unread by no fault of the host: the one logged by
    // addEventAfterNextCount when the host followed that count request at
    // once with the clear; every new event of a clear after a count was
    // answered off the truth (since the clear before); every new event at
    // the first count answered after the count moved down or was reset; and
    // every one equal to an event the count dropped (by a move, a reset or a
    // clear reported failed), until the host has read a whole set since (two
    // counts alike with every number between them read). A status reply that
    // tells the host no new events wait ends the last two: from then on the
    // host knows that nothing it read is counted.
    std::vector<EventRecord> eventsClearedUnread() const;
    // The records whose read (0xA2) went unanswered or was answered with a
    // fault: the only ones a host may give up as unreadable. Each once, and
    // at most kMaxUnreadRecords of them.
    std::vector<EventRecord> eventsLeftUnread() const;
    static constexpr std::size_t kMaxUnreadRecords = 4096;
    // Rows a host may write twice by no fault of its own: the new events
    // at each clear not taken (ignoreClears) and at each count answered off
    // the truth (skewEventCount), summed.
    int copiesTheHostCannotAvoid() const;
    // The boot loader starts the application (its run command, or a reset).
    void runApplication();
    // Revision-2 firmware: replies start with 0x06 and carry no checksum.
    void setRevision2(bool on);
    // Normal latency between a request's arrival and its reply.
    void setResponseDelay(double seconds);

    // --- boot loader ---
    // A break on the host's transmit line: the application jumps to its boot
    // loader (firmware kind 0x1A) until a run command starts it again.
    void lineBreak();
    // A line that carries no break (a pseudo-terminal): take a NUL byte after
    // a silence, where a request would start, as the break.
    void setNulIsBreak(bool on);
    bool inBootLoader() const;
    // The boot loader's flash, EEPROM, faults and counts, under the lock.
    template <typename F>
    decltype(auto) withBootLoader(F&& f) {
        std::lock_guard lock(mutex_);
        return f(boot_);
    }

    // --- state ---
    ControllerState state() const;
    // The event store and the new-event count alone (state() copies the EEPROM too).
    std::vector<EventRecord> storedEventRecords() const;
    int newEventCount() const;
    template <typename F>
    void modify(F&& f) {
        std::lock_guard lock(mutex_);
        f(state_);
    }
    void setStatus(std::uint16_t word1, std::uint16_t word2);
    void setGauge(std::uint16_t level, std::uint16_t minutes, std::uint16_t wattsX10);
    void setTemperatures(const std::array<std::int8_t, 6>& temps);
    // How the read request numbers the new events; `seed` draws the shuffled order.
    void setNumbering(Numbering numbering, std::uint32_t seed = 1);
    // Appends an event to the store, raises the new-event count and status bit 0x0100.
    // The store holds slots 0 to 2015; when it is full the oldest event is dropped.
    void addEvent(const EventRecord& event);
    // An event record of the given type (0 to 15) as the controller would log
    // it at `now`: stamped with its clock (running on from the last 0x92) and
    // carrying the current status, gauge, temperatures and A/D readings.
    EventRecord makeEvent(int kind, double now) const;
    // Event `index` of a run of sample events that differ from row to row:
    // the kinds cycle through 1 to 15, and charge and minutes stray a little
    // from the current gauge.
    EventRecord makeSampleEvent(int index, double now) const;
    // Writes a configuration text into EEPROM block 0 (cut to 32 bytes, zero padded).
    void setConfigString(const std::string& text);

    // A discharge run: the gauge's watts figure falls in whole-percent steps
    // from `fromPercent` to `toPercent` of the full-charge figure within
    // `seconds` and then stays at `toPercent`, while the A/D's battery current
    // (word 3) reads `ampsX100`. A host computing the charge as 100 x watts /
    // full-charge watts (integer division) sees exactly these percents. The
    // run's time is the caller's clock from `now`, or, with
    // `secondsPerGaugeRead` above 0, that many seconds per gauge read (0x95),
    // which keeps the run on the host's own update cycles whatever its clock.
    struct Discharge {
        int fromPercent = 90;
        int toPercent = 50;
        double seconds = 0;
        std::int16_t ampsX100 = 0;
        std::uint16_t fullWattsX10 = 4700;  // the 35 Ah pack's gauge figure at full charge
        double secondsPerGaugeRead = 0;
    };
    void startDischarge(const Discharge& run, double now);
    // Ends a discharge: the charge stays where it is, the battery current reads 0.
    void stopDischarge();

    // --- what the host sent ---
    struct Request {
        std::vector<std::uint8_t> frame;  // count byte through checksum
        double time = 0;
    };
    std::vector<Request> requests() const;
    std::vector<std::uint8_t> commands() const;  // command byte of each well-formed request
    int malformedRequests() const;
    // Packet requests (the version request aside) that came while the boot
    // loader ran: a host that drives both at once.
    int requestsRefusedInBoot() const;
    // Forgets the logged requests and the malformed and refused counts.
    void clearLog();

private:
    void handleFrame(const std::vector<std::uint8_t>& frame, double now);
    // The new-event count set without a clear; the events it stops counting
    // are noted as ones the host may not tell from later equal ones.
    void setEventCountLocked(int count);
    void addEventLocked(const EventRecord& event);
    void queue(const std::vector<std::uint8_t>& out, double readyAt);
    // The boot loader's part (sim/bootloader.cpp); the mutex is held.
    static constexpr std::uint8_t kBootFirmwareKind = 0x1A;
    void enterBootLoader();
    bool bootTakes(std::uint8_t byte, double now);
    std::vector<std::uint8_t> bootReply(const std::vector<std::uint8_t>& frame, std::size_t& replyLength);
    BootLoader boot_;
    bool inBoot_ = false;
    bool nulIsBreak_ = false;
    std::uint8_t applicationKind_ = 0xA1;
    std::vector<std::uint8_t> reply(const std::vector<std::uint8_t>& frame, std::size_t& replyLength);

    struct Pending {
        std::uint8_t byte;
        double readyAt;
    };

    mutable std::mutex mutex_;
    ControllerState state_;
    std::vector<std::uint8_t> inbox_;
    std::deque<Pending> outbox_;
    std::vector<Request> log_;
    int malformed_ = 0;
    int refusedInBoot_ = 0;
    bool plugged_ = true;
    bool revision2_ = false;
    double responseDelay_ = 0.001;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    int faultCommand_ = -1;
    std::uint16_t statusFlap_ = 0;
    double faultDelay_ = 0.0;
    int countSkew_ = 0;
    int countSkews_ = 0;
    int clearsIgnored_ = 0;
    int clearsReportedFailed_ = 0;
    bool writeFailed_ = false;  // the last frame's write is to be reported failed
    int unavoidableCopies_ = 0;
    std::optional<EventRecord> afterCount_;
    bool loggedAfterCount_ = false;  // the last request was a count, and an event was logged right after it
    bool countMisled_ = false;  // a count answered off the truth since the last clear
    bool countMovedDown_ = false;  // since the last count answered
    std::vector<EventRecord> uncounted_;  // events the count dropped without a clear
    std::set<int> numbersRead_;           // event numbers read since the last count answered
    int lastCountAnswer_ = -1;
    std::vector<EventRecord> clearedUnread_;
    std::vector<EventRecord> leftUnread_;
    // Notes the record event `number` names as one a read left unread.
    void noteUnread(std::size_t number);
    std::uint32_t shuffle_ = 1;  // state of the shuffled order's generator
    int failEventNumber_ = 0;     // 0: every event read is answered
    int failEventCount_ = 0;
    double lastByteTime_ = 0.0;   // arrival of the newest byte in inbox_
    double frameTime_ = 0.0;      // arrival of the frame being answered
    bool clockRunning_ = false;   // set by 0x92; from then on the clock runs (unless stopped)
    double clockSetAt_ = 0.0;
    // The clock's fields at `now`.
    std::array<std::uint8_t, 6> clockAt(double now) const;
    void applyDischarge(double now);
    bool discharging_ = false;
    Discharge discharge_;
    double dischargeStart_ = 0.0;
    long long dischargeReads_ = 0;  // gauge reads since the discharge started
};

}  // namespace sim
