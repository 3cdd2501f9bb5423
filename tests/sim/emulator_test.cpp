/*
 * Tests of the emulated controller's application side, driven through the same byte interface a
 * host uses: frame() builds a request with its count byte and checksum, receive() hands it over at
 * a chosen time, and exchange() reads the reply one second later. The cases pin the exact reply
 * bytes for each command, the injected faults that reshape or withhold replies, the revision-2
 * reply form, reply timing, unplugging, malformed-request counting, failing event reads and
 * event-counter surprises, generated event records, the running clock, the A/D words each switch
 * setting gives, and discharge runs. Each test or case builds its own Emulator, so nothing carries
 * between them; the steps of one case share one emulator and one clock.
 */
#include "sim/emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using sim::ControllerState;
using sim::Emulator;
using sim::EventRecord;
using sim::Fault;
using Bytes = std::vector<std::uint8_t>;

// count byte, command and payload, checksum
Bytes frame(const Bytes& body) {
    // The checksum negates the body's sum alone, leaving out the count byte: frame({0x95}) is
    // 0x02, 0x95, 0x6B, the gauge request the table spells out.
    Bytes out(body.size() + 2);
    out[0] = static_cast<std::uint8_t>(body.size() + 1);
    std::copy(body.begin(), body.end(), out.begin() + 1);
    const unsigned sum = std::accumulate(body.begin(), body.end(), 0u);
    out.back() = static_cast<std::uint8_t>(-sum & 0xFF);
    return out;
}

// Sends a request at `t` and takes whatever is readable one second later.
Bytes exchange(Emulator& e, const Bytes& request, double& t) {
    // t is taken by reference and moved two seconds in all, so the steps of one case fall two
    // seconds apart; that is why the clock set to 30 s reads back 32 (0x20).
    e.receive(request.data(), request.size(), t);
    t += 1.0;
    // Up to 64 bytes per read; the longest reply here, a 34-byte block, fits.
    Bytes out(64);
    out.resize(e.read(out.data(), out.size(), t));
    t += 1.0;
    return out;
}

// 0x20, a 32-byte block, then a checksum the caller supplies rather than one computed here, so
// each table entry states the exact byte it expects.
Bytes block34(const std::array<std::uint8_t, 32>& bytes, std::uint8_t checksum) {
    Bytes out(34);
    out[0] = 0x20;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    out[33] = checksum;
    return out;
}

// Copies at most 32 characters and leaves the rest zero, the padding the configuration reads are
// expected to show.
std::array<std::uint8_t, 32> textBlock(const std::string& text) {
    std::array<std::uint8_t, 32> b{};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 32), b.begin());
    return b;
}

EventRecord countingRecord() {
    EventRecord r;
    // 0 + 1 + ... + 31 = 496 = 0x1F0; with the leading 0x20 a block holding it sums to 0x210, so
    // its checksum is 0xF0.
    std::iota(r.bytes.begin(), r.bytes.end(), std::uint8_t{0});  // sums to 0x1F0
    return r;
}

// After 0x20 the words run low byte first: 0x0010 level, 0x0078 = 120 minutes, 0x125C = 4700
// tenths of a watt; 0xEA brings the sum to 0x200.
const Bytes kGauge{0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xEA};  // level 16, 120 min, 470.0 W
const Bytes kNone{};
// The reply with no payload: 0x20 + 0xE0 = 0x100.
const Bytes kDone{0x20, 0xE0};

struct Step {
    Bytes request;
    Bytes reply;
};

// setup and check may be null; the steps run in order on one emulator.
struct Case {
    const char* name;
    std::function<void(Emulator&)> setup;
    std::vector<Step> steps;
    std::function<void(const ControllerState&)> check;
};

TEST(Emulator, AnswersEveryCommandWithItsExactReply) {
    // 32 bytes of 0xFF plus 0x20 sum to 0x2000, hence the checksum 0x00 for erased blocks.
    std::array<std::uint8_t, 32> erased;
    erased.fill(0xFF);
    const Case cases[] = {
        {"version", nullptr, {{frame({0x90}), {0x20, 0xA1, 0x05, 0x03, 0x37}}}, nullptr},
        {"temperatures", nullptr, {{frame({0x91}), {0x20, 0x19, 0x1A, 0x1B, 0x18, 0x18, 0x18, 0x4A}}}, nullptr},
        {"status words high byte first", [](Emulator& e) { e.setStatus(0x4001, 0x0020); },
         {{frame({0x94}), {0x20, 0x40, 0x01, 0x00, 0x20, 0x7F}}}, nullptr},
        {"gauge", nullptr, {{{0x02, 0x95, 0x6B}, kGauge}}, nullptr},
        {"a/d words", [](Emulator& e) { e.modify([](ControllerState& s) { s.ad = {1380, -250}; }); },
         {{frame({0x96}), [] {
               // 1380 = 0x0564 and -250 = 0xFF06 go low byte first, then zeros fill 26 data bytes,
               // thirteen words, and 0x72 closes the sum.
               Bytes r{0x20, 0x64, 0x05, 0x06, 0xFF};
               r.resize(27, 0);
               r.push_back(0x72);
               return r;
           }()}},
         nullptr},
        {"coulomb count", nullptr, {{frame({0x97}), {0x20, 0, 0, 0, 0, 0, 0xE0}}}, nullptr},
        {"clock set then read two seconds later", nullptr,
         {{frame({0x92, 30, 45, 13, 15, 3, 12}), kNone},
          {frame({0x93}), {0x20, 0x20, 0x2D, 0x0D, 0x0F, 0x03, 0x0C, 0x68}}},
         nullptr},
        {"stopped clock set then read", [](Emulator& e) { e.modify([](ControllerState& s) { s.clockRuns = false; }); },
         {{frame({0x92, 30, 45, 13, 15, 3, 12}), kNone},
          {frame({0x93}), {0x20, 0x1E, 0x2D, 0x0D, 0x0F, 0x03, 0x0C, 0x6A}}},
         nullptr},
        {"event log",
         [](Emulator& e) {
             // Two events, so both the new-event count (0xA1) and the stored count (0xAA) start at
             // 2.
             e.addEvent(countingRecord());
             e.addEvent(EventRecord{});
         },
         {{frame({0xA1}), {0x20, 0x02, 0x00, 0xDE}},
          {frame({0xAA}), {0x20, 0x02, 0x00, 0xDE}},
          {frame({0xA2, 0x20, 0x01, 0x00}), block34(countingRecord().bytes, 0xF0)},
          {frame({0xB3, 0x01, 0x00, 0x00}), block34(countingRecord().bytes, 0xF0)},
          {frame({0xA2, 0x20, 0x2C, 0x01}), block34(erased, 0x00)},
          {frame({0xA3}), kNone},
          {frame({0xA1}), {0x20, 0x00, 0x00, 0xE0}},
          {frame({0xAA}), {0x20, 0x02, 0x00, 0xDE}}},
         [](const ControllerState& s) {
             // The clear (0xA3) zeroes only the new-event count and status bit 0x0100; 0xAA still
             // reports both stored events.
             EXPECT_EQ(s.newEvents, 0);
             EXPECT_EQ(s.status1 & 0x0100, 0);
         }},
        {"state of health", nullptr, {{frame({0xA9}), {0x20, 0x64, 0x7C}}}, nullptr},
        {"hardware record", nullptr,
         {{frame({0xA6, 'C', 'A', 'R', 'T', '-', '7', ',', '1', ',', '2', ',', '3', ',', '4', 0, 0}), {0x06}},
          {frame({0xA7}),
           {0x20, 0x43, 0x41, 0x52, 0x54, 0x2D, 0x37, 0x2C, 0x31, 0x2C, 0x32, 0x2C, 0x33, 0x2C, 0x34, 0x00, 0xD8}}},
         nullptr},
        {"switches and tests",
         [](Emulator& e) { e.modify([](ControllerState& s) { s.dacTestFails = true; }); },
         {{frame({0xB0, 0x01, 0x01}), kNone},
          {frame({0xB0, 0x02, 0x01}), kNone},
          {frame({0xB0, 0x03}), kNone},
          {frame({0xB0, 0x05}), {0x00}},
          {frame({0xB0, 0x06}), {0x01}},
          {frame({0xB0, 0x07}), kNone},
          {frame({0xB0, 0x08}), kNone},
          {frame({0xB0, 0x0A}), kNone},
          {frame({0xB0, 0x0C}), {0x06}},
          {frame({0xB0, 0x10, 0x01}), kDone},
          {frame({0xB0, 0x09}), kNone},
          {frame({0xB2, 0x01}), kNone},
          {frame({0xB2, 0x00}), kNone},
          {frame({0xBB, 0x00}), kNone},
          {frame({0xBC}), {0x20, 0x00, 0xE0}},
          {frame({0xBB, 0x01}), kNone},
          {frame({0xBC}), {0x20, 0x01, 0xDF}},
          {frame({0xBB, 0x00}), kNone}},
         [](const ControllerState& s) {
             EXPECT_EQ(s.fan, 1);
             EXPECT_EQ(s.buzzer, 0);
             EXPECT_EQ(s.ledTests, 1);
             EXPECT_EQ(s.sleeps, 1);
             EXPECT_EQ(s.alarmOffs, 1);
             EXPECT_EQ(s.amp20Toggles, 1);
             EXPECT_EQ(s.immediateSleeps, 1);
             EXPECT_EQ(s.powerSource, 1);
             EXPECT_EQ(s.acModule, 0);
             EXPECT_EQ(s.status1 & 0x0001, 0);
         }},
        {"a disabled buzzer shows in status word 2", nullptr,
         {{frame({0xB2, 0x01}), kNone},
          {frame({0x94}), {0x20, 0x00, 0x01, 0x00, 0x40, 0x9F}},
          {frame({0xB2, 0x00}), kNone},
          {frame({0x94}), {0x20, 0x00, 0x01, 0x00, 0x00, 0xDF}}},
         nullptr},
        {"battery initialisation and maintenance record",
         [](Emulator& e) { e.modify([](ControllerState& s) { s.daysInService = 40, s.ampHoursUsed = 0x123456; }); },
         {{frame({0xB5}), {0x20, 0x57, 0x28, 0x00, 0x56, 0x34, 0x12, 0x01, 0x01, 0x0B, 0xB8}},
          {frame({0xB1, 0x04, 0x00, 0x57, 0x1A, 0x0F, 0x03, 0x0B}), kDone},
          {frame({0xB5}), {0x20, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x03, 0x0B, 0x6C}},
          {frame({0xBA}), {0x20, 0x04, 0xDC}}},
         [](const ControllerState& s) {
             // Before the 0xB1 write, 0xB5 shows 40 days (0x28) and 0x123456 amp-hours low byte
             // first; after it, those read zero, and the type, duration and date 15, 3, 11 come
             // from the write's payload.
             EXPECT_EQ(s.batteryType, 4);
             EXPECT_EQ(s.maintenanceDuration, 0x1A);
         }},
        {"battery type read fails", [](Emulator& e) { e.modify([](ControllerState& s) { s.batteryTypeFails = true; }); },
         {{frame({0xBA}), kNone}}, nullptr},
        {"configuration string written and read back", nullptr,
         {{frame([] {
               // 0xB4 followed by the configuration text as bytes.
               Bytes b{0xB4};
               for (char c : std::string("01/02/2012:M1:C1:2:5:26:")) b.push_back(static_cast<std::uint8_t>(c));
               return b;
           }()),
           kDone},
          {frame({0xB3, 0x00, 0x00, 0x00}), block34(textBlock("01/02/2012:M1:C1:2:5:26:"), 0xDD)}},
         nullptr},
        {"configuration text cut to one block",
         [](Emulator& e) { e.setConfigString("0123456789abcdefghijklmnopqrstuvwxyzABCD"); },
         {{frame({0xB3, 0x00, 0x00, 0x00}), block34(textBlock("0123456789abcdefghijklmnopqrstuv"), 0x96)},
          {frame({0xB3, 0xE0, 0x07, 0x00}), block34(erased, 0x00)}},
         nullptr},
        {"board, factor and power saver", nullptr,
         {{frame({0xB6}), {0x20, 0x02, 0xDE}},
          {frame({0xB8}), {0x20, 0xE8, 0x03, 0xF5}},
          {frame({0xB7, 0x4C, 0x04}), kDone},
          {frame({0xB8}), {0x20, 0x4C, 0x04, 0x90}},
          {frame({0xBE}), {0x20, 0xB4, 0x2C}},
          {frame({0xBD, 0x0A, 0x00}), kDone},
          {frame({0xBE}), {0x20, 0x0A, 0xD6}}},
         nullptr},
        {"commands without a reply", nullptr,
         {{frame({0x00, 0x01, 0x02}), kNone}, {frame({0xA8}), kNone}, {frame({0x42}), kNone}}, nullptr},
    };
    // A fresh emulator per case with its clock at 10 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e;
        if (c.setup) c.setup(e);
        double t = 10.0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(exchange(e, c.steps[i].request, t), c.steps[i].reply);
        }
        if (c.check) c.check(e.state());
        // Unanswered commands such as 0xA3 or 0x42 are still well-formed requests, so every case
        // must end with no malformed count.
        EXPECT_EQ(e.malformedRequests(), 0);
    }
}

TEST(Emulator, FaultsShapeTheNextReplies) {
    const struct {
        Fault fault;
        Bytes reply;
    } shapes[] = {
        {Fault::Silent, {}},
        {Fault::WrongChecksum, {0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xEB}},
        {Fault::WrongFirstByte, {0x21, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xE9}},
        {Fault::ShortReply, {0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12}},
        {Fault::ExtraBytes, {0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xEA, 0x00, 0x00}},
    };
    // WrongChecksum adds one to the checksum (0xEA to 0xEB); WrongFirstByte sends 0x21 and lowers
    // the checksum to 0xE9, so the sum still comes to 0x200; ShortReply drops the checksum;
    // ExtraBytes appends two zeros.
    for (const auto& s : shapes) {
        Emulator e;
        double t = 0;
        // A count of 2 shapes the next two replies, after which kGauge returns.
        e.injectFault(s.fault, 2);
        EXPECT_EQ(exchange(e, frame({0xA3}), t), kNone);  // no reply: does not use up the fault
        EXPECT_EQ(exchange(e, frame({0x95}), t), s.reply);
        EXPECT_EQ(exchange(e, frame({0x95}), t), s.reply);
        EXPECT_EQ(exchange(e, frame({0x95}), t), kGauge);
    }

    Emulator e;
    double t = 0;
    // A count of -1 keeps the fault until Fault::None replaces it.
    e.injectFault(Fault::Silent, -1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(e, frame({0x95}), t), kNone);
    e.injectFault(Fault::None);
    EXPECT_EQ(exchange(e, frame({0x95}), t), kGauge);

    // A delayed reply holds back the one behind it: bytes leave in order.
    e.injectFault(Fault::Delay, 1, 0.5);
    const Bytes gauge = frame({0x95});
    e.receive(gauge.data(), gauge.size(), 100.0);
    e.receive(gauge.data(), gauge.size(), 100.1);
    // The first reply is due at 100.5; the second, received 0.1 s later, waits behind it, so
    // nothing is readable at 100.45 and both 8-byte replies, 16 bytes, at 100.5.
    EXPECT_EQ(e.available(100.45), 0u);
    EXPECT_DOUBLE_EQ(e.readyTime(8), 100.5);
    EXPECT_DOUBLE_EQ(e.readyTime(16), 100.5);
    EXPECT_EQ(e.available(100.5), 16u);
}

TEST(Emulator, AFaultCanHitOneCommandOnlyAndAStatusBitCanFlap) {
    Emulator e;
    double t = 0;
    e.setStatus(0x4208, 0);
    // The fourth argument limits the fault to command 0x94.
    e.injectFault(Fault::WrongChecksum, 1, 0, 0x94);
    EXPECT_EQ(exchange(e, frame({0x95}), t), kGauge);  // other commands untouched, fault not used up
    const Bytes status = exchange(e, frame({0x94}), t);
    ASSERT_EQ(status.size(), 6u);
    EXPECT_EQ(status[1], 0x42);
    // The faulted status reply's bytes no longer sum to 0 mod 256.
    EXPECT_NE(std::accumulate(status.begin(), status.end(), 0) % 256, 0);
    const Bytes next = exchange(e, frame({0x94}), t);  // the one fault is used up
    EXPECT_EQ(std::accumulate(next.begin(), next.end(), 0) % 256, 0);

    // Bit 0x0200 is the 0x02 in the high byte 0x42 of 0x4208; with the flap set it alternates on
    // each status read, first set, then clear.
    e.setStatusFlap(0x0200);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(exchange(e, frame({0x94}), t)[1]);
    EXPECT_EQ(seen, (std::vector<int>{0x42, 0x40, 0x42, 0x40}));
    e.setStatusFlap(0);
    // With the flap off, the bit stays as setStatus left it, set on every read.
    EXPECT_EQ(exchange(e, frame({0x94}), t)[1], 0x42);
    EXPECT_EQ(exchange(e, frame({0x94}), t)[1], 0x42);
}

TEST(Emulator, Revision2RepliesStartWith06AndCarryNoChecksum) {
    Emulator e;
    e.setRevision2(true);
    double t = 0;
    // In revision 2 the reply opens with 0x06 and ends in 0x00 where the checksum stood; one-byte
    // answers such as 0xB0 0x05 are unchanged.
    EXPECT_EQ(exchange(e, frame({0x95}), t), (Bytes{0x06, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0x00}));
    EXPECT_EQ(exchange(e, frame({0xB7, 0xE8, 0x03}), t), (Bytes{0x06, 0x00}));
    EXPECT_EQ(exchange(e, frame({0xB0, 0x05}), t), (Bytes{0x00}));
    e.setRevision2(false);
    EXPECT_EQ(exchange(e, frame({0x95}), t), kGauge);
}

TEST(Emulator, RepliesBecomeReadableAfterTheResponseDelay) {
    Emulator e;
    e.setResponseDelay(0.01);
    const Bytes gauge = frame({0x95});
    // readyTime(n) is when n bytes are readable: 0 for none, infinity while fewer than n are
    // queued.
    EXPECT_EQ(e.readyTime(0), 0.0);
    EXPECT_EQ(e.readyTime(1), std::numeric_limits<double>::infinity());

    // The clock starts at the request's last byte.
    e.receive(gauge.data(), 1, 5.0);
    // The first byte at 5.0 and the rest 0.2 s later still form one request, and the 0.01 s delay
    // runs from 5.2.
    e.receive(gauge.data() + 1, 2, 5.2);
    EXPECT_EQ(e.available(5.2), 0u);
    EXPECT_DOUBLE_EQ(e.readyTime(8), 5.21);
    // The 8-byte gauge reply is all that is queued, so a ninth byte never becomes readable.
    EXPECT_EQ(e.readyTime(9), std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.available(5.21), 8u);

    std::uint8_t buf[8];
    // read takes bytes off the queue: 8 − 3 leaves 5.
    EXPECT_EQ(e.read(buf, 3, 5.21), 3u);
    EXPECT_EQ(e.available(5.21), 5u);
    e.purgeReplies();
    EXPECT_EQ(e.available(6.0), 0u);

    const auto log = e.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].frame, gauge);
    // The logged time is that of the request's last byte, 5.2.
    EXPECT_DOUBLE_EQ(log[0].time, 5.2);
}

TEST(Emulator, UnpluggedItHearsNothingAndSaysNothing) {
    Emulator e;
    const Bytes gauge = frame({0x95});
    e.receive(gauge.data(), gauge.size(), 1.0);
    // Unplugging drops what is queued, and nothing is readable while unplugged.
    e.setPlugged(false);
    EXPECT_FALSE(e.plugged());
    EXPECT_EQ(e.available(10.0), 0u);
    EXPECT_EQ(e.readyTime(1), std::numeric_limits<double>::infinity());
    e.receive(gauge.data(), gauge.size(), 11.0);
    // The request received while unplugged is not logged; only the one at 1.0 is.
    EXPECT_EQ(e.requests().size(), 1u);

    e.setPlugged(true);
    EXPECT_EQ(e.available(20.0), 0u);  // the reply queued before the unplug is gone
    double t = 30.0;
    EXPECT_EQ(exchange(e, gauge, t), kGauge);
}

TEST(Emulator, CountsMalformedRequestsAndLogsOnlyGoodOnes) {
    Emulator e;
    double t = 0;
    EXPECT_EQ(exchange(e, {0x02, 0x95, 0x6C}, t), kNone);  // bad checksum
    // A count of 0 leaves no room for a command byte.
    EXPECT_EQ(exchange(e, {0x00}, t), kNone);               // no room for a command
    EXPECT_EQ(e.malformedRequests(), 2);

    // A request cut short is abandoned when the next bytes come much later.
    const Bytes gauge = frame({0x95});
    // Two bytes at 50 s, then a whole request a second later: the stale half is counted malformed
    // and the new request answered with 8 bytes, whereas the 0.2 s gap in the delay test joined
    // its halves.
    e.receive(gauge.data(), 2, 50.0);
    e.receive(gauge.data(), gauge.size(), 51.0);
    EXPECT_EQ(e.malformedRequests(), 3);
    EXPECT_EQ(e.available(52.0), 8u);
    e.purgeReplies();

    // A purge drops a half-received request without counting it.
    e.receive(gauge.data(), 2, 60.0);
    // The two bytes are dropped, so the version request at 60.1 is read afresh and nothing more is
    // counted.
    e.purgeRequests();
    t = 60.1;
    EXPECT_EQ(exchange(e, frame({0x90}), t), (Bytes{0x20, 0xA1, 0x05, 0x03, 0x37}));
    EXPECT_EQ(e.malformedRequests(), 3);

    // Two requests in one write are both answered, in order.
    Bytes both = frame({0xB6});
    const Bytes second = frame({0xA9});
    both.insert(both.end(), second.begin(), second.end());
    t = 70.0;
    EXPECT_EQ(exchange(e, both, t), (Bytes{0x20, 0x02, 0xDE, 0x20, 0x64, 0x7C}));

    // One command byte per good request, in order; the malformed and purged ones are absent.
    EXPECT_EQ(e.commands(), (Bytes{0x95, 0x90, 0xB6, 0xA9}));
    e.clearLog();
    EXPECT_TRUE(e.requests().empty());
    EXPECT_EQ(e.malformedRequests(), 0);
}

// An answered event read: 0x20, the record, and the byte that makes the sum 0.
Bytes eventReply(const EventRecord& r) {
    // Unlike block34, the checksum is computed here, over the 0x20 and the 32 record bytes.
    Bytes out{0x20};
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    out.push_back(static_cast<std::uint8_t>(-std::accumulate(out.begin(), out.end(), 0u) & 0xFF));
    return out;
}

// 0xA2, 0x20, then the event number low byte first.
Bytes eventRead(int number) {
    return frame({0xA2, 0x20, static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
}

TEST(Emulator, AChosenEventReadGoesUnansweredForItsCount) {
    struct Read {
        int number;
        bool answered;
    };
    const struct {
        const char* name;
        int number, count;
        std::vector<Read> reads;
    } cases[] = {
        {"once by default", 2, 1, {{2, false}, {2, true}}},
        {"other numbers answered meanwhile", 2, 2, {{1, true}, {2, false}, {3, true}, {2, false}, {2, true}}},
        {"always", 3, -1, {{3, false}, {1, true}, {3, false}, {3, false}, {3, false}}},
        {"number 0 sets nothing", 0, 5, {{0, true}, {1, true}, {2, true}, {3, true}}},
        {"count 0 sets nothing", 2, 0, {{2, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator e;
        // Index n of records is event n; events 1 to 3 are added, each filled with its number.
        std::vector<EventRecord> records(4);
        records[0].bytes.fill(0xFF);  // no event has number 0: it reads as erased
        for (std::size_t n = 1; n < records.size(); ++n) {
            records[n].bytes.fill(static_cast<std::uint8_t>(n));
            e.addEvent(records[n]);
        }
        // The cases show count -1 failing every read of that number, and number 0 or count 0
        // failing none.
        e.failEventRead(c.number, c.count);
        double t = 0;
        for (const Read& r : c.reads) {
            SCOPED_TRACE("event " + std::to_string(r.number));
            EXPECT_EQ(exchange(e, eventRead(r.number), t), r.answered ? eventReply(records[r.number]) : kNone);
        }
        // Other commands are never touched.
        EXPECT_EQ(exchange(e, frame({0x95}), t), kGauge);
    }

    Emulator e;
    e.addEvent(countingRecord());
    double t = 0;
    e.failEventRead(1, -1);
    EXPECT_EQ(exchange(e, eventRead(1), t), kNone);
    // Number 0 clears an earlier setting whatever the count.
    e.failEventRead(0, -1);  // cleared
    EXPECT_EQ(exchange(e, eventRead(1), t), eventReply(countingRecord()));
    EXPECT_EQ(exchange(e, eventRead(1), t), eventReply(countingRecord()));
}

// The count may go without the host's clear (another program, a reset), or
// a clear be taken while the host is told its write failed. Until the host
// has seen a status word saying no new events wait, an event equal to one it
// read and the events at its next count are ones it could not tell apart.
TEST(Emulator, TheCountGoesBehindTheHostsBackAndAClearIsTakenThoughReportedFailed) {
    EventRecord a = countingRecord();
    EventRecord b = countingRecord();
    b.bytes[31] = 0x55;
    // Bit 0x0100 of status word 1, the new-events bit, or -1 when no 6-byte status reply came.
    const auto status = [](Emulator& e, double& t) {
        const Bytes reply = exchange(e, frame({0x94}), t);
        return reply.size() == 6 ? (reply[1] << 8 | reply[2]) & 0x0100 : -1;
    };
    // How many events the emulator lists as ones the host could not tell apart.
    const auto excused = [](const Emulator& e) { return e.eventsClearedUnread().size(); };
    for (const bool seen : {false, true}) {
        SCOPED_TRACE(seen ? "the host saw that no events wait" : "the host saw nothing");
        Emulator e;
        double t = 0;
        e.addEvent(a);
        e.addEvent(b);
        EXPECT_EQ(status(e, t), 0x0100);
        // The new-event count drops to 0 behind the host's back, yet both records stay stored.
        e.resetEventCounter();
        EXPECT_EQ(e.newEventCount(), 0);
        EXPECT_EQ(e.state().storedEvents(), 2u);
        if (seen) {
            EXPECT_EQ(status(e, t), 0);
        }
        e.addEvent(a);
        EXPECT_EQ(excused(e), seen ? 0u : 1u) << "equal to one the reset dropped";
        // The count read reports the one new event and, while the host has not seen the bit clear,
        // lists it too.
        EXPECT_EQ(exchange(e, frame({0xA1}), t), (Bytes{0x20, 0x01, 0x00, 0xDF}));
        EXPECT_EQ(excused(e), seen ? 0u : 2u) << "and new at the first count after it";
    }

    Emulator e;
    double t = 0;
    e.addEvent(a);
    // The next two clears are taken but reported as failed writes; takeWriteFailure reports each
    // one once.
    e.takeClearsReportingFailure(2);
    for (const bool failed : {true, true, false}) {
        EXPECT_EQ(exchange(e, frame({0xA3}), t), kNone);
        EXPECT_EQ(e.takeWriteFailure(), failed);
        EXPECT_FALSE(e.takeWriteFailure()) << "once a write";
        EXPECT_EQ(e.newEventCount(), 0) << "taken all the same";
    }
    e.addEvent(a);
    EXPECT_EQ(excused(e), 1u) << "equal to one the clear took";
    EXPECT_FALSE(e.takeWriteFailure()) << "no other request's write fails";
}

TEST(Emulator, SampleEventsCycleThroughTheKindsAndStrayLittleFromTheGauge) {
    const struct {
        std::uint16_t level, minutes;
        int charge;  // of the gauge, in percent
    } gauges[] = {{16, 0, 100}, {8, 95, 50}, {7, 300, 43}, {0, 0xFFFF, 0}};
    // Expected charges per level: 16 gives 100, 8 gives 50, 7 gives 43, 0 gives 0, the last with
    // 0xFFFF minutes.
    for (const auto& g : gauges) {
        SCOPED_TRACE("level " + std::to_string(g.level));
        Emulator e;
        e.setStatus(0x4000, 0);
        e.setGauge(g.level, g.minutes, 1000);
        // An ordinary kind-1 event at the same time, the reference for every byte outside words 4,
        // 10 and 12.
        const EventRecord plain = e.makeEvent(1, 50.0);
        std::vector<int> charges;
        for (int i = 0; i < 31; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const EventRecord r = e.makeSampleEvent(i, 50.0);
            // The kind sits in the top four bits of word 4 and cycles 1 to 15, so sample 15 is
            // kind 1 again.
            EXPECT_EQ(r.word(4) >> 12, 1 + i % 15);
            EXPECT_EQ(r.word(4) & 0x0FFF, 0);
            // word(n) reads the 16-bit word at byte offset n: 12 holds the charge and 10 the
            // minutes.
            const int charge = r.word(12), minutes = r.word(10);
            EXPECT_GE(charge, 0);
            EXPECT_LE(charge, 100);
            EXPECT_LE(std::abs(charge - g.charge), 15);
            EXPECT_LE(std::abs(minutes - g.minutes), 40);
            charges.push_back(charge);
            // Everything else is the plain event's.
            EventRecord rest = r;
            rest.setWord(4, plain.word(4));
            rest.setWord(10, plain.word(10));
            rest.setWord(12, plain.word(12));
            EXPECT_EQ(rest.bytes, plain.bytes);
        }
        // The first eight samples must each differ in charge.
        std::sort(charges.begin(), charges.begin() + 8);
        EXPECT_EQ(std::unique(charges.begin(), charges.begin() + 8), charges.begin() + 8);
    }
}

TEST(Emulator, EventsCarryTheRunningControllerClock) {
    struct {
        Bytes setClock;  // second, minute, hour, day, month, year - 2000
        double elapsed;
        int kind;
        std::uint16_t timeWord, dateWord;
    } const cases[] = {
        {{30, 45, 13, 15, 3, 12}, 3601.4, 3, 26565, 0x798C},  // 14:45:31 in 2 s units
        {{50, 59, 23, 31, 12, 11}, 20.0, 15, 5, 0x088C},      // over midnight into 1 Jan 2012
    };
    // Case 1: set to 13:45:30 at t = 100, the event comes 3601.4 s later at 14:45:31, 53131 s past
    // midnight, halved 26565. The date words fit day << 11 | month << 7 | (year − 2000): 15 << 11
    // | 3 << 7 | 12 = 0x798C. Case 2: 23:59:50 plus 20 s is 00:00:10, 5 units, on 1 Jan 2012,
    // 0x088C.
    for (const auto& c : cases) {
        Emulator e;
        e.setStatus(0x4000, 0);
        e.setGauge(8, 95, 1000);
        e.setTemperatures({31, 32, 33, 34, 35, -20});
        // Thirteen A/D words; the event takes the third, fourth and fifth (2567, −340, 5) as words
        // 24, 26 and 28.
        e.modify([](ControllerState& s) { s.ad = {1380, 250, 2567, -340, 5, 7, 7, 7, 7, 7, 7, 7, 7}; });
        Bytes set{0x92};
        set.insert(set.end(), c.setClock.begin(), c.setClock.end());
        double t = 100.0;
        exchange(e, frame(set), t);
        const EventRecord r = e.makeEvent(c.kind, 100.0 + c.elapsed);
        EXPECT_EQ(r.word(0), c.timeWord);
        EXPECT_EQ(r.word(2), c.dateWord);
        EXPECT_EQ(r.word(4), c.kind << 12);
        EXPECT_EQ(r.word(8), 0x4000);
        EXPECT_EQ(r.word(10), 95);
        EXPECT_EQ(r.word(12), 50);
        // The six temperatures as single bytes, -20 stored as 236.
        EXPECT_EQ((std::vector<int>(r.bytes.begin() + 14, r.bytes.begin() + 20)),
                  (std::vector<int>{31, 32, 33, 34, 35, 236}));
        EXPECT_EQ(r.word(24), 2567);  // battery volts
        EXPECT_EQ(r.word(26), 0x10000 - 340);  // battery amps
        EXPECT_EQ(r.word(28), 5);  // load amps
        // Unused fields stay 0.
        EXPECT_EQ(r.word(6) | r.word(20) | r.word(22) | r.word(30), 0);
    }
}

// The five A/D words a host reads (0x96), in hundredths.
std::vector<int> AdWords(Emulator& e, double& t) {
    // Words are signed and low byte first; the size bound stops at a short or missing reply, which
    // yields fewer words or none.
    const Bytes r = exchange(e, frame({0x96}), t);
    std::vector<int> words;
    for (std::size_t i = 0; i < 5 && r.size() >= 3 + 2 * i; ++i)
        words.push_back(static_cast<std::int16_t>(r[1 + 2 * i] | r[2 + 2 * i] << 8));
    return words;
}

int StatusWord1(Emulator& e, double& t) {
    const Bytes r = exchange(e, frame({0x94}), t);
    // High byte first; -1 when no 6-byte reply came.
    return r.size() == 6 ? r[1] << 8 | r[2] : -1;
}

// Out of the box the emulator is a healthy 12 V cart with a 35 Ah pack, and
// it answers the power switch and the pack setting as such a cart does: on
// battery it reports so and its rail follows the pack; with the load off the
// rail is dead; set for the 70 Ah pack it charges that one harder.
TEST(Emulator, AFreshEmulatorIsAHealthyTwelveVoltCartInEveryStateTheSwitchesSet) {
    Emulator e;
    double t = 0;
    const ControllerState fresh = e.state();
    EXPECT_EQ(fresh.status1 & 0x4000, 0) << "on AC";
    EXPECT_EQ(fresh.batteryType, 0) << "the 35 Ah pack";
    for (const auto temp : fresh.temps) {
        EXPECT_GE(temp, 10);
        EXPECT_LE(temp, 40);
    }
    struct State {
        const char* name;
        Bytes command;  // what puts the controller into the state
        std::vector<int> words;
        int onBattery;  // status word 1's bit 0x4000
    };
    // Each command acts on the state the one before left, so "back to the 35 Ah pack" is still on
    // battery and shows the battery words.
    const State states[] = {
        {"normal, on AC", {}, {1380, 450, 1360, 50, 400}, 0},
        {"on battery", {0xB0, 0x10, 0x01}, {1240, 400, 1250, 420, 400}, 0x4000},
        {"load off", {0xB0, 0x10, 0x02}, {0, 0, 1270, 10, 0}, 0},
        {"normal again", {0xB0, 0x10, 0x00}, {1380, 450, 1360, 50, 400}, 0},
        {"set for the 70 Ah pack", {0xB1, 0x02, 0x00, 'W', 26, 1, 1, 11}, {1380, 700, 1370, 1300, 400}, 0},
        {"70 Ah pack on battery", {0xB0, 0x10, 0x01}, {1240, 400, 1250, 420, 400}, 0x4000},
        {"back to the 35 Ah pack", {0xB1, 0x00, 0x00, 'W', 26, 1, 1, 11}, {1240, 400, 1250, 420, 400}, 0x4000},
        {"and to normal", {0xB0, 0x10, 0x00}, {1380, 450, 1360, 50, 400}, 0},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        // The first state sends nothing: its words are the fresh ones.
        if (!st.command.empty()) exchange(e, frame(st.command), t);
        EXPECT_EQ(AdWords(e, t), st.words);
        EXPECT_EQ(StatusWord1(e, t) & 0x4000, st.onBattery);
        // The battery volts stay on the DC Volts meter's scale (0 to 16 V).
        EXPECT_GE(st.words[2], 1100);
        EXPECT_LE(st.words[2], 1600);
    }

    // Held on battery, a charging cart stops charging; let go, it charges again.
    e.setStatus(0x1001, 0);
    exchange(e, frame({0xB0, 0x10, 0x01}), t);
    EXPECT_EQ(StatusWord1(e, t), 0x4001);
    exchange(e, frame({0xB0, 0x10, 0x00}), t);
    EXPECT_EQ(StatusWord1(e, t), 0x1001);

    // Words left unset answer with the plain ones.
    e.modify([](ControllerState& s) {
        // With the switched and double-pack words gone, every switch and pack setting falls back
        // to the plain words.
        s.adSwitched = {};
        s.adDoublePack.reset();
        s.ad = {1300, 1, 1301, 2, 3};
    });
    for (const Bytes& command : {Bytes{0xB0, 0x10, 0x01}, Bytes{0xB0, 0x10, 0x02}, Bytes{0xB0, 0x10, 0x00},
                                 Bytes{0xB1, 0x02, 0x00, 'W', 26, 1, 1, 11}}) {
        exchange(e, frame(command), t);
        EXPECT_EQ(AdWords(e, t), (std::vector<int>{1300, 1, 1301, 2, 3}));
    }
}

// From its setting on the clock runs on the caller's time: read ten seconds
// later it is ten seconds on, and a read ahead adds to that.
TEST(Emulator, TheClockRunsOnFromItsSetting) {
    struct Case {
        bool runs;
        int ahead;
        Bytes reading;  // second, minute, hour, day, month, year - 2000
    };
    const Case cases[] = {
        {true, 0, {5, 0, 10, 28, 2, 12}},   // 09:59:55 + 10 s
        {true, 5, {10, 0, 10, 28, 2, 12}},  // and 5 s ahead
        {false, 0, {55, 59, 9, 28, 2, 12}},
        {false, 5, {0, 0, 10, 28, 2, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runs) + " " + std::to_string(c.ahead));
        Emulator e;
        e.modify([&](ControllerState& s) {
            s.clockRuns = c.runs;
            s.clockReadAhead = c.ahead;
        });
        // Nine bytes: count, command, six clock bytes, checksum, sent at 100 s; the temporary
        // frame lives to the end of the statement.
        e.receive(frame({0x92, 55, 59, 9, 28, 2, 12}).data(), 9, 100.0);
        const Bytes read = frame({0x93});
        // 10.4 s after the set; the fraction is dropped, so a running clock shows 10 seconds on,
        // not 11.
        e.receive(read.data(), read.size(), 110.4);
        Bytes out(16);
        out.resize(e.read(out.data(), out.size(), 111.0));
        // 0x20, the six clock bytes, then the checksum.
        ASSERT_EQ(out.size(), 8u);
        EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 7), c.reading);
    }
}

// The charge percent a host makes of a gauge reply: 100 x watts / full-charge
// watts, both whole numbers.
int HostPercent(const Bytes& gauge, int fullWattsX10) {
    // Both steps divide whole numbers: 4230 tenths gives 423 W, a 4700 pack gives 470, and 100 ×
    // 423 / 470 = 90.
    const int watts = (gauge.at(5) | gauge.at(6) << 8) / 10;
    return 100 * watts / (fullWattsX10 / 10);
}

// Battery amps are the fourth A/D word, at bytes 7 and 8, signed.
int BatteryAmpsX100(const Bytes& ad) { return static_cast<std::int16_t>(ad.at(7) | ad.at(8) << 8); }

TEST(Emulator, ADischargeDrainsTheChargeInWholePointsOnTheCallersClock) {
    Emulator e;
    // 45 points over 2700 s is one a minute: at 1350 s in, 22 whole minutes give 90 − 22 = 68; at
    // 2699 s, 44 minutes give 46.
    e.startDischarge({.fromPercent = 90, .toPercent = 45, .seconds = 45 * 60.0, .ampsX100 = 1000}, 100.0);
    // One point a minute from the start at 100 s; then it stays at 45.
    for (const auto& [at, percent] : {std::pair{100.0, 90}, std::pair{159.9, 90}, std::pair{160.0, 89},
                                      std::pair{100.0 + 1350, 68}, std::pair{100.0 + 2699, 46},
                                      std::pair{100.0 + 2700, 45}, std::pair{100.0 + 9000, 45}}) {
        // exchange moves only this copy, so both reads of a pair start at the listed time.
        double t = at;
        EXPECT_EQ(HostPercent(exchange(e, frame({0x95}), t), 4700), percent) << at;
        EXPECT_EQ(BatteryAmpsX100(exchange(e, frame({0x96}), t)), 1000) << at;
    }
    // The charge stays where the run left it and the amps drop to 0.
    e.stopDischarge();
    double t = 20000;
    EXPECT_EQ(HostPercent(exchange(e, frame({0x95}), t), 4700), 45) << "the charge stays";
    EXPECT_EQ(BatteryAmpsX100(exchange(e, frame({0x96}), t)), 0);
}

TEST(Emulator, EveryDischargePercentReadsBackExactlyForEveryPackSize) {
    // Pack sizes in tenths of a watt; seconds 0 holds the charge at the start, so each percent
    // from 0 to 100 must survive the host's integer division.
    for (const int full : {2350, 4700, 6350, 12300}) {
        for (int percent = 0; percent <= 100; ++percent) {
            Emulator e;
            e.startDischarge({.fromPercent = percent, .toPercent = percent, .seconds = 0, .ampsX100 = -250,
                              .fullWattsX10 = static_cast<std::uint16_t>(full)},
                             0.0);
            double t = 0;
            ASSERT_EQ(HostPercent(exchange(e, frame({0x95}), t), full), percent) << full;
        }
    }
}

TEST(Emulator, APacedDischargeMovesOnlyWithTheHostsGaugeReads) {
    Emulator e;
    // Each gauge read moves the run 2 s on, so 30 reads make the minute that costs one point.
    e.startDischarge({.fromPercent = 90, .toPercent = 45, .seconds = 45 * 60.0, .ampsX100 = 1000,
                      .secondsPerGaugeRead = 2.0},
                     0.0);
    std::vector<int> seen;
    double t = 0;
    for (int read = 0; read < 62; ++read) {
        seen.push_back(HostPercent(exchange(e, frame({0x95}), t), 4700));
        exchange(e, frame({0x96}), t);  // other requests do not move it
        t = 0;                          // nor does the caller's clock
    }
    // Reads 0 to 29 cover the first minute, 30 to 59 the second.
    EXPECT_EQ(seen[29], 90);
    EXPECT_EQ(seen[30], 89);
    EXPECT_EQ(seen[60], 88);
}

}  // namespace
