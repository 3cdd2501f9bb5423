/*
 * Wraps each controller command in one exchange with a fixed reply length, then decodes the reply
 * from index 1, after the header byte. Every reply length counts the header and a trailing
 * checksum byte, so a one-word reply takes 4 bytes. Words are low byte first, except in the status
 * reply. The version read goes through GetContollerVersion and can switch the link to the revision
 * 2 reply handling that later reads use; the gauge and state-of-health reads also store their
 * figures in log_structure.
 */
#include "link/readings.hpp"

#include <algorithm>
#include <cstdio>

#include "link/packet.hpp"
#include "state/debug_log.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"

namespace {

// Both the write and the read timeout are 2 s for every command here except the clock write, which
// uses 3 s.
constexpr unsigned kTimeoutMs = 2000;

// Low byte first: bytes 0x34, 0x12 give 0x1234, that is 4660.
int Word(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

// A reading with a level above 16 and more than an hour left (other than the
// controller's 9999 "no estimate") is a garbled packet.
bool Implausible(int level, int minutes) { return level > 16 && minutes > 60 && minutes != 9999; }

// The event counts: one word, 0 after a failed exchange.
int ReadCount(std::uint8_t command, int& count) {
    // The count is cleared first, so a failed exchange leaves it at 0.
    count = 0;
    std::uint8_t reply[4] = {};
    const int result = Exchange(command, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) count = Word(reply + 1);
    return result;
}

}  // namespace

int Read_USB_Version(std::uint8_t& kind, std::uint8_t& major, std::uint8_t& minor) {
    Request request(0x90);
    // The reply is laid out as header, kind, minor, major and checksum: minor comes before major.
    std::uint8_t reply[5] = {};
    const int result = GetContollerVersion(request.buffer(), request.length, reply, sizeof reply);
    if (result == COM_OK) {
        kind = reply[1];
        minor = reply[2];
        major = reply[3];
    }
    return result;
}

int Read_Temperature(std::array<std::int8_t, 6>& temps) {
    std::uint8_t reply[8] = {};
    const int result = Exchange(0x91, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        // Each byte is read as signed, so 0xFB becomes -5 degrees.
        for (std::size_t i = 0; i < temps.size(); ++i) temps[i] = static_cast<std::int8_t>(reply[i + 1]);
    }
    return result;
}

int Write_device_time() {
    const sys::CalendarTime now = sys::CalendarNow();
    const auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
    std::uint8_t none[1] = {};
    // The payload runs from seconds to months, with the year sent as its offset from 2000 cut to
    // one byte.
    const int result = Exchange(0x92,
                                {byte(now.second), byte(now.minute), byte(now.hour), byte(now.day), byte(now.month),
                                 byte(now.year - 2000)},
                                none, 0, 3000, 3000);
    // The 2 s pause runs only after a successful write, with the link's lock already released.
    if (result == COM_OK) sys::Delay(2.0);
    return result;
}

int Read_Device_Time(std::string& text) {
    std::uint8_t reply[8] = {};
    const int result = Exchange(0x93, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        char buffer[32];
        // The controller returns seconds, minutes, hours at indexes 1 to 3; they are printed hour
        // first, unpadded, for example " 9:5:7".
        std::snprintf(buffer, sizeof buffer, " %d:%d:%d", reply[3], reply[2], reply[1]);
        text = buffer;
    }
    return result;
}

int Read_Status(int& status1, int& status2) {
    status1 = 0;
    status2 = 0;
    std::uint8_t reply[6] = {};
    const int result = Exchange(0x94, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        // The status words come high byte first.
        status1 = reply[1] * 256 + reply[2];
        status2 = reply[3] * 256 + reply[4];
    }
    return result;
}

int Read_Gauge(int& levelOut, int& hoursOut, int& minutesOut) {
    // Level and minutes are kept in locals, so a failed exchange writes a level of 0 and leaves
    // the hours and minutes outputs as they were.
    int level = 0;
    int minutes = 0;
    std::uint8_t reply[8] = {};
    const int result = Exchange(0x95, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        level = Word(reply + 1);
        minutes = Word(reply + 3);
        // Integer division: a raw 1234 gives 123 watts.
        const int watts = Word(reply + 5) / 10;
        if (Implausible(level, minutes)) {
            // Keep the last good figures everywhere, log_structure included.
            if (DebugMode.load() != 0) System_Logger("Guage Message Thrown away\n");
            // This returns before the level output is written, so a discarded reading also leaves
            // the caller's level unchanged.
            return COM_GAUGE_DISCARDED;
        }
        log_structure.update([&](MeasurementRecord& r) {
            r.watts = watts;
            r.minutesLeft = minutes;
        });
        // For example, 135 minutes give 2 hours and 15 minutes.
        hoursOut = minutes / 60;
        minutesOut = minutes % 60;
    }
    if (DebugMode.load() != 0) System_Loggerf("Read Guage %i ComStatus %i", level, result);
    levelOut = level;
    return result;
}

int Get_AD_Reading(std::array<std::int16_t, 13>& words) {
    // The reply is the header, 13 words in 26 bytes, and the checksum.
    std::uint8_t reply[28] = {};
    const int result = Exchange(0x96, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::int16_t>(Word(reply + 1 + 2 * i));
    }
    return result;
}

int Get_Coulumb_Count(std::array<std::uint8_t, 7>& reply) {
    // The whole 7-byte reply, header and checksum included, is handed back undecoded.
    return Exchange(0x97, {}, reply, static_cast<int>(reply.size()), kTimeoutMs, kTimeoutMs);
}

int Read_Event_Count(int& count) { return ReadCount(0xA1, count); }

int Read_Num_Events(int& count) { return ReadCount(0xAA, count); }

int Read_Event(std::array<std::uint8_t, 32>& record, int eventNumber) {
    std::uint8_t reply[34] = {};
    // Only the low 16 bits of the event number are sent, low byte first: event 300 goes out as
    // 0x20, 0x2C, 0x01.
    const int result = Exchange(0xA2,
                                {0x20, static_cast<std::uint8_t>(eventNumber & 0xFF),
                                 static_cast<std::uint8_t>((eventNumber >> 8) & 0xFF)},
                                reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    // The 32 bytes between the header and the checksum are copied.
    if (result == COM_OK) std::copy_n(reply + 1, record.size(), record.begin());
    return result;
}

int Clear_Event_Counter() {
    std::uint8_t none[1] = {};
    // With a reply length of 0 nothing is read; success means only that the write completed.
    return Exchange(0xA3, {}, none, 0, kTimeoutMs, kTimeoutMs);
}

int GetSOHFromController() {
    std::uint8_t reply[3] = {};
    const int result = Exchange(0xA9, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        // The reply is the header, one state-of-health byte, and the checksum.
        const int soh = reply[1];
        log_structure.update([&](MeasurementRecord& r) { r.controllerSOH = soh; });
    }
    return result;
}
