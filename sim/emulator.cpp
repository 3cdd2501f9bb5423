/*
 * Emulates a serial-attached controller that answers framed requests from a host. Host bytes enter
 * through receive, which splits them into frames by their count byte, drops any frame whose bytes
 * after the count do not sum to 0, and passes the rest to handleFrame. handleFrame logs the
 * request, builds the answer in reply from the shared ControllerState, applies any injected fault,
 * and queues the bytes with a ready time for available, readyTime and read to hand out. Public
 * methods take mutex_; the private ones assume it is held. Besides the wire, the class keeps an
 * event log with configurable numbering, and discharge and clock simulations. It also tracks which
 * events a host could miss or read twice when counts, clears or reads go wrong.
 */
#include "sim/emulator.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace sim {

namespace {

// A frame's count byte is at most 255, so a whole frame is at most 256 bytes
// and the inbox never holds more than one frame's worth.
constexpr std::size_t kMaxFrame = 256;
// Replies a host never reads are dropped beyond this.
constexpr std::size_t kMaxOutbox = 4096;
// The request log keeps the newest requests only; a long demo run would grow it without end.
constexpr std::size_t kMaxLog = 10000;
// Event EEPROM: block 0 is the header, blocks 1 to 2015 hold one event each.
constexpr std::size_t kEventSlots = 2016;
// A request whose bytes stop coming for this long is abandoned, so that a stray
// byte cannot swallow the next good request.
constexpr double kFrameGap = 0.5;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint16_t kNewEventsBit = 0x0100;
constexpr std::uint16_t kAcModuleBit = 0x0001;
constexpr std::uint16_t kChargingBit = 0x1000;
constexpr std::uint16_t kOnBatteryBit = 0x4000;
// Power switch states (0xB0 0x10): normal operation, on battery, load off.
constexpr int kSwitchOnBattery = 1;
constexpr int kSwitchLoadOff = 2;
// The controller's number for the 70 Ah pack (35 Ah x 2).
constexpr std::uint8_t kDoublePackType = 2;
constexpr std::uint16_t kBuzzerDisabledBit = 0x0040;  // status word 2

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits low byte first; 0x1234 appends 0x34 and then 0x12.
void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Sum modulo 256. A frame or reply is valid when the sum of its checked bytes is 0.
std::uint8_t byteSum(const std::uint8_t* data, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// Closes a reply: appends the byte that makes the whole reply sum to 0.
Bytes& sealed(Bytes& reply) {
    // For a reply 0x20 0x05 the sum is 0x25 and 0xDB is appended, so the total is 0x100, which is
    // 0 in a byte. If the sum is already 0, the 0x100 cast to a byte also appends 0.
    reply.push_back(static_cast<std::uint8_t>(0x100 - byteSum(reply.data(), reply.size())));
    return reply;
}

// A 32-byte block of 0xFF, which is how unwritten EEPROM reads and what out-of-range block or
// event reads return.
std::array<std::uint8_t, 32> emptyBlock() {
    std::array<std::uint8_t, 32> block;
    block.fill(0xFF);
    return block;
}

// Controller clock fields advanced by whole seconds; fields that are no date are returned as they are.
std::array<std::uint8_t, 6> advanceClock(const std::array<std::uint8_t, 6>& clock, long long seconds) {
    using namespace std::chrono;
    // Clock layout: [0] seconds, [1] minutes, [2] hours, [3] day, [4] month, [5] years after 2000.
    const year_month_day date{year{2000 + clock[5]}, month{clock[4]}, day{clock[3]}};
    // An impossible date or time, or a non-positive step, leaves the clock untouched.
    if (!date.ok() || clock[2] > 23 || clock[1] > 59 || clock[0] > 59 || seconds <= 0) return clock;
    const sys_seconds start = sys_days{date} + hours{clock[2]} + minutes{clock[1]} + std::chrono::seconds{clock[0]};
    const sys_seconds then = start + std::chrono::seconds{seconds};
    // Flooring to the day splits the instant into a date and a time of day. So 23:59:30 plus 45 s
    // gives 00:00:15 on the next day, carrying into the month and the year when needed.
    const sys_days thenDay = floor<days>(then);
    const year_month_day thenDate{thenDay};
    const hh_mm_ss<std::chrono::seconds> time{then - thenDay};
    const int yearOffset = static_cast<int>(thenDate.year()) - 2000;
    // The year must still fit the one-byte offset; otherwise the old clock stands.
    if (yearOffset < 0 || yearOffset > 255) return clock;
    return {static_cast<std::uint8_t>(time.seconds().count()), static_cast<std::uint8_t>(time.minutes().count()),
            static_cast<std::uint8_t>(time.hours().count()), static_cast<std::uint8_t>(unsigned(thenDate.day())),
            static_cast<std::uint8_t>(unsigned(thenDate.month())), static_cast<std::uint8_t>(yearOffset)};
}

// Status word 1 as the controller reports it: held on battery by the power
// switch, it runs on battery and charges nothing, whatever the AC input does.
std::uint16_t ReportedStatus1(const ControllerState& s) {
    // Only switch state 1 changes the word. For example, status1 0x1001 is reported as (0x1001 |
    // 0x4000) & ~0x1000 = 0x4001.
    if (s.powerSource != kSwitchOnBattery) return s.status1;
    return static_cast<std::uint16_t>((s.status1 | kOnBatteryBit) & ~kChargingBit);
}

// The A/D words of the state the controller is in: the power switch's
// states first, then the pack the charger was set for, else the plain words.
const ControllerState::AdWords& AdWordsNow(const ControllerState& s) {
    // Switch states 1 and 2 map to adSwitched[0] and [1]. If that entry is empty, the code falls
    // through to the later choices.
    if ((s.powerSource == kSwitchOnBattery || s.powerSource == kSwitchLoadOff) && s.adSwitched[s.powerSource - 1])
        return *s.adSwitched[s.powerSource - 1];
    // The double-pack words apply only in normal operation (switch state 0).
    if (s.powerSource == 0 && s.batteryType == kDoublePackType && s.adDoublePack) return *s.adDoublePack;
    return s.ad;
}

}  // namespace

Emulator::Emulator() {
    // Freshly erased EEPROM reads 0xFF; only the header block starts blank.
    for (std::size_t i = 1; i < state_.eepromBlocks.size(); ++i) state_.eepromBlocks[i] = emptyBlock();
}

// --- the wire ---

void Emulator::receive(const std::uint8_t* data, std::size_t count, double now) {
    // Handles bytes arriving at time now and may answer several complete frames in one call. Bytes
    // are dropped while unplugged.
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    // The gap is checked once per call, against the last byte kept. A partial frame left waiting
    // too long counts as malformed and is discarded before the new bytes.
    if (!inbox_.empty() && now - lastByteTime_ > kFrameGap) {
        ++malformed_;
        inbox_.clear();
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes that bootTakes claims never reach the inbox.
        if (bootTakes(data[i], now)) continue;
        inbox_.push_back(data[i]);
        lastByteTime_ = now;
        while (!inbox_.empty()) {
            // The first byte counts the bytes after it. Count 3 means a 4-byte frame: the count,
            // the command, one payload byte and the checksum.
            const std::size_t length = inbox_[0] + std::size_t{1};
            // Counts 0 and 1 are dropped one byte at a time, so parsing resyncs on the next byte.
            if (length < 3) {  // no room for a command and a checksum
                ++malformed_;
                inbox_.erase(inbox_.begin());
                continue;
            }
            if (inbox_.size() < length) break;
            const Bytes frame(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(length));
            inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(length));
            // The checksum covers every byte after the count; the count byte itself is excluded.
            if (byteSum(frame.data() + 1, frame.size() - 1) != 0) {
                ++malformed_;
                continue;
            }
            handleFrame(frame, now);
        }
        if (inbox_.size() > kMaxFrame) {  // cannot happen with a count byte; kept as a hard bound
            ++malformed_;
            inbox_.clear();
        }
    }
}

// Counts the queued bytes whose ready time has come, without removing them.
std::size_t Emulator::available(double now) const {
    std::lock_guard lock(mutex_);
    if (!plugged_) return 0;
    // Ready times never decrease along the queue.
    const auto end = std::partition_point(outbox_.begin(), outbox_.end(),
                                          [now](const Pending& p) { return p.readyAt <= now; });
    return static_cast<std::size_t>(end - outbox_.begin());
}

double Emulator::readyTime(std::size_t count) const {
    std::lock_guard lock(mutex_);
    if (count == 0) return 0.0;
    // Asking for zero bytes returns 0 at once. Asking for more bytes than are queued, or asking
    // while unplugged, returns infinity, meaning never.
    if (!plugged_ || count > outbox_.size()) return std::numeric_limits<double>::infinity();
    return outbox_[count - 1].readyAt;
}

// Pops up to max bytes, in order, and stops at the first byte that is not yet ready.
std::size_t Emulator::read(std::uint8_t* out, std::size_t max, double now) {
    std::lock_guard lock(mutex_);
    if (!plugged_) return 0;
    std::size_t n = 0;
    while (n < max && !outbox_.empty() && outbox_.front().readyAt <= now) {
        out[n++] = outbox_.front().byte;
        outbox_.pop_front();
    }
    return n;
}

void Emulator::purgeReplies() {
    std::lock_guard lock(mutex_);
    outbox_.clear();
}

void Emulator::purgeRequests() {
    std::lock_guard lock(mutex_);
    inbox_.clear();
}

// --- plug ---

void Emulator::setPlugged(bool plugged) {
    std::lock_guard lock(mutex_);
    plugged_ = plugged;
    // Unplugging empties both queues so that no half-received request or unread reply outlives the
    // connection. Controller state and the log are kept.
    if (!plugged) {
        inbox_.clear();
        outbox_.clear();
    }
}

bool Emulator::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

// --- faults ---

void Emulator::setStatusFlap(std::uint16_t mask) {
    std::lock_guard lock(mutex_);
    // The mask is XORed into status word 1 after each 0x94 reply, so those bits alternate between
    // reads.
    statusFlap_ = mask;
}

void Emulator::injectFault(Fault fault, int count, double delaySeconds, int onlyCommand) {
    std::lock_guard lock(mutex_);
    // A count of 0 turns faults off. A positive count is used up one faulted reply at a time. A
    // negative count is never decremented, so the fault stays until it is replaced.
    fault_ = count == 0 ? Fault::None : fault;
    faultCount_ = fault_ == Fault::None ? 0 : count;
    faultDelay_ = delaySeconds > 0 ? delaySeconds : 0.0;
    // A command outside 0 to 255 means the fault hits replies to any command.
    faultCommand_ = onlyCommand >= 0 && onlyCommand <= 0xFF ? onlyCommand : -1;
}

void Emulator::failEventRead(int number, int count) {
    std::lock_guard lock(mutex_);
    // Needs a positive event number and a non-zero count. A negative count keeps failing reads of
    // that number until this is called again.
    const bool on = number > 0 && count != 0;
    failEventNumber_ = on ? number : 0;
    failEventCount_ = on ? count : 0;
}

void Emulator::setRevision2(bool on) {
    std::lock_guard lock(mutex_);
    revision2_ = on;
}

void Emulator::setResponseDelay(double seconds) {
    std::lock_guard lock(mutex_);
    // Negative delays are treated as 0.
    responseDelay_ = seconds > 0 ? seconds : 0.0;
}

// --- state ---

ControllerState Emulator::state() const {
    // Returns a copy taken under the lock, so later changes do not show through it.
    std::lock_guard lock(mutex_);
    return state_;
}

void Emulator::setStatus(std::uint16_t word1, std::uint16_t word2) {
    std::lock_guard lock(mutex_);
    state_.status1 = word1;
    state_.status2 = word2;
}

void Emulator::setGauge(std::uint16_t level, std::uint16_t minutes, std::uint16_t wattsX10) {
    std::lock_guard lock(mutex_);
    state_.level = level;
    state_.minutes = minutes;
    state_.wattsX10 = wattsX10;
}

void Emulator::setTemperatures(const std::array<std::int8_t, 6>& temps) {
    std::lock_guard lock(mutex_);
    state_.temps = temps;
}

// The numbered events are the newest min(newEvents, stored) slots. With 10 stored and 3 new, slots
// 8, 9 and 10 carry numbers 1, 2 and 3 in plain order; NewestFirst gives 10, 9, 8. With nothing
// stored the loop starts past the end and the list is empty.
std::vector<std::size_t> ControllerState::numberedSlots() const {
    const std::size_t stored = storedEvents();
    const std::size_t count = std::min<std::size_t>(newEvents, stored);
    std::vector<std::size_t> slots;
    for (std::size_t slot = stored - count + 1; slot <= stored; ++slot) slots.push_back(slot);
    if (numbering == Numbering::NewestFirst) std::reverse(slots.begin(), slots.end());
    if (numbering == Numbering::Shuffled) {
        const auto key = [this](std::size_t slot) -> std::uint64_t {
            // A slot without a key sorts by its own index. stable_sort keeps equal keys in slot
            // order.
            return slot < eventKeys.size() ? eventKeys[slot] : slot;
        };
        std::stable_sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    }
    return slots;
}

std::vector<EventRecord> ControllerState::numberedNewEvents() const {
    std::vector<EventRecord> out;
    for (std::size_t slot : numberedSlots()) out.push_back(events[slot]);
    return out;
}

void Emulator::setNumbering(Numbering numbering, std::uint32_t seed) {
    std::lock_guard lock(mutex_);
    state_.numbering = numbering;
    // A zero seed is replaced by 1, because xorshift starting from 0 yields 0 forever.
    shuffle_ = seed == 0 ? 1 : seed;
}

void Emulator::skewEventCount(int delta, int count) {
    std::lock_guard lock(mutex_);
    countSkew_ = delta;
    // Applied by the next 0xA1 replies. A positive count is used up per reply; a negative one
    // never runs out.
    countSkews_ = count;
}

void Emulator::ignoreClears(int count) {
    std::lock_guard lock(mutex_);
    clearsIgnored_ = count;
}

void Emulator::addEventAfterNextCount(const EventRecord& event) {
    std::lock_guard lock(mutex_);
    // Added right after the next 0xA1 reply is built, so that count does not include it.
    afterCount_ = event;
}

std::vector<EventRecord> Emulator::eventsClearedUnread() const {
    std::lock_guard lock(mutex_);
    return clearedUnread_;
}

std::vector<EventRecord> Emulator::storedEventRecords() const {
    std::lock_guard lock(mutex_);
    return state_.events;
}

int Emulator::newEventCount() const {
    std::lock_guard lock(mutex_);
    return state_.newEvents;
}

void Emulator::moveEventCount(int delta) {
    std::lock_guard lock(mutex_);
    // The result is clamped to 0 through the number of stored events.
    setEventCountLocked(std::clamp(state_.newEvents + delta, 0, static_cast<int>(state_.storedEvents())));
}

void Emulator::resetEventCounter() {
    std::lock_guard lock(mutex_);
    setEventCountLocked(0);
    state_.status1 &= static_cast<std::uint16_t>(~kNewEventsBit);
}

// When the count drops, the oldest counted events fall out of the counted range and are kept in
// uncounted_. With 10 stored, 4 counted and a new count of 1, slots 7, 8 and 9 are kept.
// countMovedDown_ makes the next count report the remaining ones as cleared unread.
void Emulator::setEventCountLocked(int count) {
    if (count < state_.newEvents) {
        countMovedDown_ = true;
        const std::size_t stored = state_.storedEvents();
        const std::size_t counted = std::min<std::size_t>(state_.newEvents, stored);
        for (std::size_t slot = stored - counted + 1; slot <= stored - static_cast<std::size_t>(count); ++slot)
            uncounted_.push_back(state_.events[slot]);
    }
    state_.newEvents = static_cast<std::uint16_t>(count);
}

void Emulator::takeClearsReportingFailure(int count) {
    std::lock_guard lock(mutex_);
    clearsReportedFailed_ = count;
}

bool Emulator::takeWriteFailure() {
    std::lock_guard lock(mutex_);
    // True once after a clear that was taken while takeClearsReportingFailure was active; reading
    // it resets the flag.
    return std::exchange(writeFailed_, false);
}

std::vector<EventRecord> Emulator::eventsLeftUnread() const {
    std::lock_guard lock(mutex_);
    return leftUnread_;
}

// Maps a request number to its event through the current numbering. Zero, out-of-range numbers, a
// full list and events whose bytes are already recorded are ignored.
void Emulator::noteUnread(std::size_t number) {
    const std::vector<std::size_t> slots = state_.numberedSlots();
    if (number == 0 || number > slots.size() || leftUnread_.size() >= kMaxUnreadRecords) return;
    const EventRecord& event = state_.events[slots[number - 1]];
    for (const EventRecord& known : leftUnread_)
        if (known.bytes == event.bytes) return;
    leftUnread_.push_back(event);
}

// Grows by the new-event count whenever a count answer is skewed or a clear is ignored.
int Emulator::copiesTheHostCannotAvoid() const {
    std::lock_guard lock(mutex_);
    return unavoidableCopies_;
}

void Emulator::addEvent(const EventRecord& event) {
    std::lock_guard lock(mutex_);
    addEventLocked(event);
}

void Emulator::addEventLocked(const EventRecord& event) {
    auto& events = state_.events;
    auto& keys = state_.eventKeys;
    // Slot 0 stands for the header block, so an event's index in events equals its EEPROM block
    // number.
    if (events.empty()) events.push_back(EventRecord{emptyBlock()});
    // Keys for slots that came without one keep their place by index.
    while (keys.size() < events.size()) keys.push_back(static_cast<std::uint32_t>(keys.size()));
    keys.resize(events.size());
    // With slot 0 plus 2015 events already present, the oldest event (slot 1) and its key are
    // dropped first, so at most 2015 events are ever kept.
    if (events.size() >= kEventSlots) {
        events.erase(events.begin() + 1);
        keys.erase(keys.begin() + 1);
    }
    events.push_back(event);
    // Equal to one the controller stopped counting without a clear: the host
    // cannot tell it from that one until it has read the whole set again.
    for (const EventRecord& old : uncounted_)
        if (old.bytes == event.bytes) {
            clearedUnread_.push_back(event);
            break;
        }
    // xorshift32: the shuffled order, repeatable from its seed.
    shuffle_ ^= shuffle_ << 13;
    shuffle_ ^= shuffle_ >> 17;
    shuffle_ ^= shuffle_ << 5;
    keys.push_back(shuffle_);
    // The new-event count grows by one but never past the number of stored events, and the
    // new-events bit is raised with it.
    state_.newEvents =
        static_cast<std::uint16_t>(std::min<std::size_t>(state_.newEvents + std::size_t{1}, state_.storedEvents()));
    state_.status1 |= kNewEventsBit;
}

// Builds a 32-byte record from the current state, using little-endian words at fixed offsets.
EventRecord Emulator::makeEvent(int kind, double now) const {
    std::lock_guard lock(mutex_);
    const ControllerState& s = state_;
    const std::array<std::uint8_t, 6> clock = clockAt(now);

    EventRecord record;
    const unsigned secondsOfDay = clock[2] * 3600u + clock[1] * 60u + clock[0];
    // From firmware 3.05 on the time word counts in units of 2 s.
    const bool twoSecondUnits = s.versionMajor * 1000 + s.versionMinor * 10 >= 3050;
    // At 12:00:01 the day's seconds are 43201, stored as 21600 when counting in 2 s units.
    record.setWord(0, twoSecondUnits ? secondsOfDay / 2 : secondsOfDay);
    // Day in bits 11 to 15, month in bits 7 to 10, year in bits 0 to 6. Day 15, month 6, year 24
    // gives 30720 + 768 + 24 = 0x7B18.
    record.setWord(2, (clock[3] & 0x1Fu) << 11 | (clock[4] & 0x0Fu) << 7 | (clock[5] & 0x7Fu));
    record.setWord(4, (static_cast<unsigned>(kind) & 0x0Fu) << 12);
    record.setWord(8, ReportedStatus1(s));
    record.setWord(10, s.minutes);
    // Level is read as sixteenths: level 8 gives 50 %, and level 20 would give 125 %, capped at
    // 100.
    record.setWord(12, std::min(100u, s.level * 100u / 16u));
    for (std::size_t i = 0; i < s.temps.size(); ++i) record.bytes[14 + i] = static_cast<std::uint8_t>(s.temps[i]);
    const auto& ad = AdWordsNow(s);
    // A/D words 2 to 4 of the current state go to offsets 24, 26 and 28.
    record.setWord(24, static_cast<std::uint16_t>(ad[2]));
    record.setWord(26, static_cast<std::uint16_t>(ad[3]));
    record.setWord(28, static_cast<std::uint16_t>(ad[4]));
    return record;
}

EventRecord Emulator::makeSampleEvent(int index, double now) const {
    // makeEvent takes the lock itself, so this method takes none. Event kinds cycle through 1 to
    // 15.
    const unsigned i = static_cast<unsigned>(index);
    EventRecord record = makeEvent(static_cast<int>(1 + i % 15), now);
    // Move away from the nearer end so the charge stays within 0 to 100 %.
    const int step = static_cast<int>(i % 8);
    const int direction = record.word(12) >= 50 ? -1 : 1;
    // The step is 0 to 7, so the charge moves by at most 14 points and the minutes by at most 35.
    // Moving away from the nearer end keeps the charge inside 0 to 100.
    record.setWord(12, static_cast<unsigned>(record.word(12) + direction * 2 * step));
    record.setWord(10, static_cast<unsigned>(std::clamp(record.word(10) + direction * 5 * step, 0, 0xFFFF)));
    return record;
}

void Emulator::setConfigString(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (state_.eepromBlocks.empty()) state_.eepromBlocks.resize(1);
    auto& block = state_.eepromBlocks[0];
    block.fill(0);
    // The header is zero-filled first, and text longer than 32 bytes is cut, as with command 0xB4.
    std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
}

void Emulator::startDischarge(const Discharge& run, double now) {
    std::lock_guard lock(mutex_);
    discharge_ = run;
    discharging_ = true;
    dischargeStart_ = now;
    dischargeReads_ = 0;
    // Applying the run at once means the first gauge read already sees the starting percent.
    applyDischarge(now);
}

void Emulator::stopDischarge() {
    std::lock_guard lock(mutex_);
    discharging_ = false;
    // Only the current word is zeroed. wattsX10 keeps its last discharge value.
    state_.ad[3] = 0;
}

// --- what the host sent ---

std::vector<Emulator::Request> Emulator::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::uint8_t> Emulator::commands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    out.reserve(log_.size());
    // Logged frames have at least 3 bytes, so index 1, the command, always exists.
    for (const auto& r : log_) out.push_back(r.frame[1]);
    return out;
}

int Emulator::malformedRequests() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

int Emulator::requestsRefusedInBoot() const {
    std::lock_guard lock(mutex_);
    return refusedInBoot_;
}

void Emulator::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    // Also zeroes the malformed and refused-in-boot counters.
    malformed_ = 0;
    refusedInBoot_ = 0;
}

// --- private; the mutex is held ---

std::array<std::uint8_t, 6> Emulator::clockAt(double now) const {
    // The clock stands still unless clockRuns is set, a 0x92 request has set it, and time has
    // moved past that moment. The negated comparison also catches NaN.
    if (!state_.clockRuns || !clockRunning_ || !(now > clockSetAt_)) return state_.clock;
    return advanceClock(state_.clock, static_cast<long long>(std::floor(now - clockSetAt_)));
}

void Emulator::applyDischarge(double now) {
    const Discharge& d = discharge_;
    const double elapsed =
        d.secondsPerGaugeRead > 0 ? static_cast<double>(dischargeReads_) * d.secondsPerGaugeRead : now - dischargeStart_;
    int percent = d.toPercent;
    // The percent moves linearly from fromPercent to toPercent over the run and then stays at
    // toPercent.
    if (d.seconds > 0 && elapsed < d.seconds)
        percent = d.fromPercent + static_cast<int>((d.toPercent - d.fromPercent) * std::max(0.0, elapsed) / d.seconds);
    // The smallest whole watts figure the host turns into this percent.
    const int full = d.fullWattsX10 / 10;
    // This is a ceiling. With fullWattsX10 1234, full is 123 and 40 % gives (4920 + 99) / 100 = 50
    // W, so wattsX10 is 500.
    const int watts = (std::max(0, percent) * full + 99) / 100;
    state_.wattsX10 = static_cast<std::uint16_t>(std::min(watts * 10, 0xFFFF));
    state_.ad[3] = d.ampsX100;
}

void Emulator::handleFrame(const std::vector<std::uint8_t>& frame, double now) {
    // When full, the oldest quarter (2500 requests) is dropped at once rather than one entry per
    // frame.
    if (log_.size() >= kMaxLog) log_.erase(log_.begin(), log_.begin() + kMaxLog / 4);
    log_.push_back(Request{frame, now});

    // reply reads frameTime_ when it sets or reads the clock.
    frameTime_ = now;
    if (discharging_) applyDischarge(now);
    // What a clear takes right after a count request that did not tell the
    // host the whole truth is gone unread: nothing the host can do about it.
    if (frame[1] == 0xA3 && clearsIgnored_ == 0) {
        if (clearsReportedFailed_ > 0) {
            // Taken, but the host is told otherwise: what it read may now be
            // logged again, equal, before it can tell.
            --clearsReportedFailed_;
            writeFailed_ = true;
            for (const EventRecord& event : state_.numberedNewEvents()) uncounted_.push_back(event);
        }
        // After a skewed count every counted event is lost. Otherwise, if an event was added right
        // after the last count, only that newest one is lost.
        if (countMisled_)
            for (const EventRecord& event : state_.numberedNewEvents()) clearedUnread_.push_back(event);
        else if (loggedAfterCount_)
            clearedUnread_.push_back(state_.events.back());
        countMisled_ = false;
    }
    // Reset on every frame, so only a clear arriving directly after that count is affected.
    loggedAfterCount_ = false;
    std::size_t length = 0;
    Bytes out = reply(frame, length);
    // Counted after the reply, so the read just answered used the previous count and the first
    // read after a start reports the starting percent.
    if (discharging_ && frame[1] == 0x95) ++dischargeReads_;
    // Added after the count reply was built, so the answer does not include this event.
    if (frame[1] == 0xA1 && afterCount_) {
        addEventLocked(*afterCount_);
        afterCount_.reset();
        loggedAfterCount_ = true;
    }
    // Unanswered commands queue nothing and use up no fault.
    if (length == 0) return;

    // Revision 2 replies start with 0x06 and end in a 0 instead of a checksum. Single-byte bare
    // replies are left alone.
    if (revision2_ && out.size() > 1) {
        out.front() = 0x06;
        out.back() = 0;
    }

    Fault fault = Fault::None;
    // Each faulted reply to a matching command uses up one of a positive count.
    if (fault_ != Fault::None && faultCount_ != 0 && (faultCommand_ < 0 || faultCommand_ == frame[1])) {
        fault = fault_;
        if (faultCount_ > 0 && --faultCount_ == 0) fault_ = Fault::None;
    }
    // The host sees that no new events wait: nothing it read is counted now.
    if (fault == Fault::None && frame[1] == 0x94 && out.size() >= 3 && (out[1] & (kNewEventsBit >> 8)) == 0) {
        countMovedDown_ = false;
        uncounted_.clear();
    }
    if (frame[1] == 0xA2 && frame.size() >= 5) {
        // The number sits after the 0x20 payload byte. A silent fault hides the read from the
        // host; any fault marks that event as possibly unread.
        const int number = frame[3] | frame[4] << 8;
        if (fault != Fault::Silent) numbersRead_.insert(number);
        if (fault != Fault::None) noteUnread(static_cast<std::size_t>(number));
    }
    if (fault != Fault::Silent && frame[1] == 0xA1 && out.size() >= 3) {
        if (countMovedDown_) {
            countMovedDown_ = false;
            for (const EventRecord& event : state_.numberedNewEvents()) clearedUnread_.push_back(event);
        }
        // Two counts alike with every number between read: the host has seen
        // the whole set since the count moved, and can tell events apart again.
        const int answer = out[1] | out[2] << 8;
        // For example, a count of 3, then reads of 1, 2 and 3, then another count of 3 clears
        // uncounted_. A differing count or a skipped number leaves it.
        bool whole = answer == lastCountAnswer_;
        for (int number = 1; whole && number <= answer; ++number) whole = numbersRead_.count(number) != 0;
        if (whole) uncounted_.clear();
        lastCountAnswer_ = answer;
        // Reads are tracked only between two counts.
        numbersRead_.clear();
    }
    switch (fault) {
        case Fault::Silent:
            return;
        case Fault::WrongChecksum:
            ++out.back();
            break;
        case Fault::WrongFirstByte: {
            // For a 0x20 front the delta is 1 and the checksum is lowered by 1. Revision 2 replies
            // carry no sum, so their last byte is left.
            const auto delta = static_cast<std::uint8_t>(0x21 - out.front());
            out.front() = 0x21;
            // Keep the sum intact so that only the first byte is wrong.
            if (!revision2_ && out.size() > 1) out.back() = static_cast<std::uint8_t>(out.back() - delta);
            break;
        }
        case Fault::ShortReply:
            // Drops the last byte, which is the checksum or the revision 2 trailer.
            out.pop_back();
            break;
        case Fault::ExtraBytes:
            // Zero bytes leave the byte sum unchanged.
            out.push_back(0x00);
            out.push_back(0x00);
            break;
        case Fault::None:
        case Fault::Delay:
            break;
    }

    // A Delay fault uses its own delay in place of the normal response delay, not on top of it.
    queue(out, now + (fault == Fault::Delay ? faultDelay_ : responseDelay_));
}

void Emulator::queue(const Bytes& out, double readyAt) {
    if (!outbox_.empty()) readyAt = std::max(readyAt, outbox_.back().readyAt);  // bytes leave in order
    // If the reply would overflow the cap, everything still unread is discarded and only the new
    // reply is kept.
    if (outbox_.size() + out.size() > kMaxOutbox) outbox_.clear();
    for (std::uint8_t b : out) outbox_.push_back(Pending{b, readyAt});
}

// Builds the answer and sets replyLength: 0 means no reply, 1 means a bare byte without checksum,
// and anything else is a sealed reply starting with 0x20.
std::vector<std::uint8_t> Emulator::reply(const std::vector<std::uint8_t>& frame, std::size_t& replyLength) {
    ControllerState& s = state_;
    const std::uint8_t command = frame[1];
    // In boot, every command except the version request goes to bootReply.
    if (inBoot_ && command != 0x90) {  // the version request still answers
        ++refusedInBoot_;
        return bootReply(frame, replyLength);
    }
    // Payload bytes lie between the command and the checksum; missing ones read as 0.
    const std::size_t payloadSize = frame.size() - 3;
    auto arg = [&](std::size_t i) -> std::uint8_t { return i < payloadSize ? frame[2 + i] : 0; };
    // Two payload bytes, low first.
    auto arg16 = [&](std::size_t i) -> std::uint16_t { return static_cast<std::uint16_t>(arg(i) | arg(i + 1) << 8); };

    // Room for the longest reply up front; this also keeps GCC's -O3 bounds
    // analysis from tripping over inserts into a one-byte vector.
    Bytes out;
    out.reserve(40);
    out.push_back(0x20);
    auto none = [&]() -> Bytes {
        replyLength = 0;
        return {};
    };
    auto bare = [&](std::uint8_t byte) -> Bytes {
        replyLength = 1;
        return {byte};
    };
    auto done = [&]() -> Bytes {
        sealed(out);
        replyLength = out.size();
        return out;
    };
    auto block = [&](const std::array<std::uint8_t, 32>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };

    switch (command) {
        // Readings and event log.
        case 0x90:
            // Firmware kind, then minor and major version.
            out.insert(out.end(), {s.firmwareKind, s.versionMinor, s.versionMajor});
            return done();
        case 0x91:
            for (std::int8_t t : s.temps) out.push_back(static_cast<std::uint8_t>(t));
            return done();
        case 0x92:
            // Fewer than 6 payload bytes leave the clock as it was. A full set starts it running
            // from this frame's time. No reply is sent either way.
            if (payloadSize >= s.clock.size()) {
                for (std::size_t i = 0; i < s.clock.size(); ++i) s.clock[i] = arg(i);
                clockRunning_ = true;
                clockSetAt_ = frameTime_;
            }
            return none();
        case 0x93: {
            // The read-ahead is added to the running clock; a non-positive read-ahead leaves it as
            // it is.
            const auto clock = advanceClock(clockAt(frameTime_), s.clockReadAhead);
            out.insert(out.end(), clock.begin(), clock.end());
            return done();
        }
        case 0x94: {  // the status words go high byte first
            const std::uint16_t word1 = ReportedStatus1(s);
            out.insert(out.end(), {static_cast<std::uint8_t>(word1 >> 8), static_cast<std::uint8_t>(word1 & 0xFF),
                                   static_cast<std::uint8_t>(s.status2 >> 8), static_cast<std::uint8_t>(s.status2 & 0xFF)});
            // The flap is applied after the reply, so it shows on the next status read.
            s.status1 ^= statusFlap_;
            return done();
        }
        case 0x95:
            put16(out, s.level);
            put16(out, s.minutes);
            put16(out, s.wattsX10);
            return done();
        case 0x96: {
            for (std::int16_t w : AdWordsNow(s)) put16(out, static_cast<std::uint16_t>(w));
            return done();
        }
        case 0x97:
            out.insert(out.end(), s.coulombCount.begin(), s.coulombCount.end());
            return done();
        case 0xA1: {
            // A skewed answer is clamped at 0 and capped at 0xFFFF. It also marks the count as
            // misleading for the next clear and records the real count as copies the host cannot
            // avoid.
            int count = s.newEvents;
            if (countSkews_ != 0) {
                count = std::max(0, count + countSkew_);
                if (countSkews_ > 0) --countSkews_;
                countMisled_ = true;
                unavoidableCopies_ += s.newEvents;
            }
            put16(out, static_cast<unsigned>(std::min(count, 0xFFFF)));
            return done();
        }
        case 0xA2: {
            const std::size_t number = arg16(1);  // the payload starts with 0x20
            // A failing read sends no reply at all. An unknown or out-of-range number returns an
            // erased block.
            if (failEventCount_ != 0 && number == static_cast<std::size_t>(failEventNumber_)) {
                if (failEventCount_ > 0 && --failEventCount_ == 0) failEventNumber_ = 0;
                noteUnread(number);
                return none();
            }
            const std::vector<std::size_t> slots = s.numberedSlots();
            block(number > 0 && number <= slots.size() ? s.events[slots[number - 1]].bytes : emptyBlock());
            return done();
        }
        case 0xA3:
            // An ignored clear leaves the count and the new-events bit as they were. Neither kind
            // of clear is answered.
            if (clearsIgnored_ > 0) {
                --clearsIgnored_;
                unavoidableCopies_ += s.newEvents;
                return none();
            }
            s.newEvents = 0;
            s.status1 &= static_cast<std::uint16_t>(~kNewEventsBit);
            return none();
        case 0xA9:
            out.push_back(s.soh);
            return done();
        case 0xAA:
            put16(out, static_cast<unsigned>(s.storedEvents()));
            return done();

        // Configuration, setup and tests.
        case 0x00:
        case 0xA8:
            return none();
        case 0xA6:
            // Missing payload bytes are stored as 0. The write is answered with a bare acknowledge
            // byte.
            for (std::size_t i = 0; i < s.hardware.size(); ++i) s.hardware[i] = arg(i);
            return bare(kAck);
        case 0xA7:
            // Only the first 15 hardware bytes are returned.
            out.insert(out.end(), s.hardware.begin(), s.hardware.begin() + 15);
            return done();
        case 0xB0:
            switch (arg(0)) {
                case 0x01: s.fan = arg(1); return none();
                case 0x02: s.buzzer = arg(1); return none();
                case 0x03: ++s.ledTests; return none();
                case 0x05: return bare(s.eepromTestFails ? 1 : 0);
                case 0x06: return bare(s.dacTestFails ? 1 : 0);
                case 0x07: ++s.sleeps; return none();
                case 0x08: ++s.alarmOffs; return none();
                case 0x0A: ++s.amp20Toggles; return none();
                case 0x0C: ++s.immediateSleeps; return bare(kAck);
                // Sets the power switch state and answers with a sealed reply carrying no data
                // bytes.
                case 0x10: s.powerSource = arg(1); return done();
                default: return none();
            }
        case 0xB1:
            // A battery initialisation starts a new maintenance record.
            s.batteryType = arg(0);
            s.cycleUnit = static_cast<char>(arg(2));
            s.maintenanceDuration = arg(3);
            s.installDay = arg(4);
            s.installMonth = arg(5);
            s.installYear = arg(6);
            s.daysInService = 0;
            s.ampHoursUsed = 0;
            return done();
        case 0xB2:
            s.buzzer = arg(0);
            // The controller reports a disabled buzzer in status word 2.
            if (arg(0)) s.status2 |= kBuzzerDisabledBit;
            else s.status2 &= static_cast<std::uint16_t>(~kBuzzerDisabledBit);
            return none();
        case 0xB3: {
            const std::size_t number = arg16(0);
            // Block 0 is the header and blocks 1 and up are event slots. Numbers past the events
            // fall back to any other stored block, then to an erased block.
            if (number == 0 && !s.eepromBlocks.empty()) block(s.eepromBlocks[0]);
            else if (number > 0 && number < s.events.size()) block(s.events[number].bytes);
            else if (number < s.eepromBlocks.size()) block(s.eepromBlocks[number]);
            else block(emptyBlock());
            return done();
        }
        case 0xB4: {
            if (s.eepromBlocks.empty()) s.eepromBlocks.resize(1);
            auto& header = s.eepromBlocks[0];
            header.fill(0);
            // Payload bytes are copied in, and the rest of the header stays 0.
            std::copy_n(frame.begin() + 2, std::min(payloadSize, header.size()), header.begin());
            return done();
        }
        case 0xB5:
            // Layout: unit, days (2 bytes), amp-hours as 24 bits (low word, then high byte), then
            // the install date.
            out.push_back(static_cast<std::uint8_t>(s.cycleUnit));
            put16(out, s.daysInService);
            put16(out, s.ampHoursUsed & 0xFFFF);
            out.push_back(static_cast<std::uint8_t>((s.ampHoursUsed >> 16) & 0xFF));
            out.insert(out.end(), {s.installDay, s.installMonth, s.installYear});
            return done();
        case 0xB6:
            out.push_back(s.boardRevision);
            return done();
        case 0xB7:
            s.voltsFactor = arg16(0);
            return done();
        case 0xB8:
            put16(out, s.voltsFactor);
            return done();
        case 0xBA:
            // A failing battery-type read sends no reply.
            if (s.batteryTypeFails) return none();
            out.push_back(s.batteryType);
            return done();
        case 0xBB:
            s.acModule = arg(0);
            // The setting also shows as bit 0 of status word 1.
            if (s.acModule) s.status1 |= kAcModuleBit;
            else s.status1 &= static_cast<std::uint16_t>(~kAcModuleBit);
            return none();
        case 0xBC:
            out.push_back(s.acModule ? 1 : 0);
            return done();
        case 0xBD:
            s.powerSave = arg(0);  // the controller keeps minutes in one byte
            return done();
        case 0xBE:
            out.push_back(s.powerSave);
            return done();
        // Unknown commands get no reply.
        default:
            return none();
    }
}

}  // namespace sim
