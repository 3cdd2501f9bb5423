/*
 * Turns a 32-byte controller event record into text. EventWord joins two bytes into a word, Decode
 * reads every field once through it, and the time, date and remaining-time helpers format those
 * words. EventLogRow and EventReportLine share Decode and differ only in their columns. The report
 * line also passes each settings text through CheckForComma first.
 */
#include "monitor/event_log.hpp"

#include <algorithm>

#include "state/settings.hpp"
#include "state/variables.hpp"

const char* const EventNames[16] = {
    "No Event", "On Batt",  "On AC",      "Batt Low",  "DD",        "Bad Batt",   "Batt Chr",  "Shut Down",
    "power-up", "Full Char.", "Over-Load", "OverTemp.", "Full Batt", "Chg. T-out", "Maint Due", "Chg. Warn.",
};

namespace {

// Firmware 3.05 and later count the time of day in units of 2 seconds.
constexpr int kTwoSecondTimeFrom = 3050;

// Offsets of the record's fields.
constexpr std::size_t kTime = 0, kDate = 2, kKind = 4, kStatus = 8, kMinutesLeft = 10, kCharge = 12, kTemps = 14,
                      kBattVolts = 24, kBattAmps = 26, kLoadAmps = 28;

// The fields both texts share.
struct EventTexts {
    std::string date, time, remaining;
    const char* name;
    unsigned status;
    int charge;
    double loadAmps, battVolts, battAmps;
    std::array<int, 6> temps;
};

EventTexts Decode(const EventRecord& r) {
    EventTexts t;
    t.date = Get_ContollerDate(EventWord(r, kDate));
    t.time = Get_ContollerTime(iVersion_number.load(), EventWord(r, kTime));
    t.remaining = TimeRemainingText(EventWord(r, kMinutesLeft));
    // The top four bits pick the name, so any 16-bit word gives an index from 0 to 15.
    t.name = EventNames[EventWord(r, kKind) >> 12];
    t.status = EventWord(r, kStatus);
    t.charge = EventWord(r, kCharge);
    t.loadAmps = EventWord(r, kLoadAmps) / 100.0;
    t.battVolts = EventWord(r, kBattVolts) / 100.0;
    t.battAmps = EventWord(r, kBattAmps) / 100.0;
    // The temperatures are single bytes at offsets 14 to 19, not two-byte words.
    for (std::size_t i = 0; i < t.temps.size(); ++i) t.temps[i] = r[kTemps + i];
    return t;
}

// A settings or identity text as it goes into the event line.
std::string LineField(std::string text) { return CheckForComma(text); }

}  // namespace

// Low byte first: bytes 0x34 then 0x12 give 0x1234; offset + 1 must still lie within the 32 bytes.
std::uint16_t EventWord(const EventRecord& record, std::size_t offset) {
    return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

// With version 3050 or above and word 1850: 3700 seconds, hours 1, rest 100, so " 1: 1:40   ". The
// fields are padded with spaces, not zeros.
std::string Get_ContollerTime(int versionNumber, std::uint16_t timeWord) {
    const long seconds = versionNumber >= kTwoSecondTimeFrom ? 2L * timeWord : long{timeWord};
    const long rest = seconds % 3600;
    return StringPrintf("%2ld:%2ld:%2ld   ", seconds / 3600, rest / 60, rest % 60);
}

// Bits 0 to 6 hold the year after 2000, bits 7 to 10 the month and bits 11 to 15 the day. Nothing
// checks the ranges, so an empty slot's 0xFFFF prints month 15, day 31.
std::string Get_ContollerDate(std::uint16_t dateWord) {
    const unsigned month = (dateWord >> 7) & 0x0F;
    const unsigned day = (dateWord >> 11) & 0x1F;
    const unsigned year = (dateWord & 0x7F) + 2000u;
    return StringPrintf("%2u/%2u/%u ", month, day, year);
}

// 130 minutes gives "02:10"; 4320 minutes (72 hours) or more gives the placeholder.
std::string TimeRemainingText(int minutes) {
    const int hours = minutes / 60;
    if (hours >= 72) return "--:--";
    return StringPrintf("%02d:%02d", hours, minutes % 60);
}

std::string EventLogHeader() {
    return "Serial Number, Date, Time, Type, Status, Charge, Time Remaining, Rail Amps, Batt Volt, Batt Amps,"
           "Tempc#1, Tempc#2, TempAC, Temp#1, Temp#2, Temp#3\n";
}

std::string EventLogRow(const EventRecord& record) {
    const EventTexts t = Decode(record);
    return StringPrintf(
        "%13s, %10s, %9s,  %10s, 0x%04x,  %5d%% ,%7s,   %5.2f, %5.2f, %5.2f,  %5d, %5d,%5d,%5d,%5d,%5d\n",
        SerialNumberBuf.get().c_str(), t.date.c_str(), t.time.c_str(), t.name, t.status, t.charge,
        t.remaining.c_str(), t.loadAmps, t.battVolts, t.battAmps, t.temps[0], t.temps[1], t.temps[2], t.temps[3],
        t.temps[4], t.temps[5]);
}

// Nine identity and settings texts go through CheckForComma. A fixed 0.00 fills the column after
// the remaining time, and only the larger of the first two temperatures, then the fourth and
// fifth, go out.
std::string EventReportLine(const EventRecord& record) {
    const EventTexts t = Decode(record);
    const std::string serial = LineField(SerialNumberBuf.get()), host = LineField(HostName.get()),
                      location = LineField(Cart_Location.get()), user = LineField(UserName.get()),
                      board = LineField(Board_Version.get()), version = LineField(VersionString),
                      firmware = LineField(FirmVersion.get()), battery = LineField(BattText.get()),
                      cart = LineField(CartID.get());
    return StringPrintf(
        "%s,%s,%s,%s,%s,%s,%s,%s,%s,%10s,%9s,%10s,0x%04x,%5d%% ,%7s,%5.2f,%5.2f, %5.2f, %5.2f,%5d,%5d,%5d\n",
        serial.c_str(), host.c_str(), location.c_str(), user.c_str(), board.c_str(), version.c_str(),
        firmware.c_str(), battery.c_str(), cart.c_str(), t.date.c_str(), t.time.c_str(), t.name, t.status, t.charge,
        t.remaining.c_str(), 0.0, t.loadAmps, t.battVolts, t.battAmps, std::max(t.temps[0], t.temps[1]), t.temps[3],
        t.temps[4]);
}

std::string& CheckForComma(std::string& text) {
    std::erase_if(text, [](char c) { return c == ',' || IsControlCharacter(c); });
    return text;
}
