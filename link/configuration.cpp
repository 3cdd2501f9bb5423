/*
 * Sends the controller's configuration, setup and diagnostic commands and stores the parsed
 * replies in the program's shared settings. Most calls go through Exchange with a reply buffer
 * whose data starts at index 1. The packed config string and the hardware record are text split on
 * ':' or ',' and are cut, range-checked or dropped before they reach a setting. Calls that change
 * controller values take a LinkHold for the whole exchange. A battery-type change that
 * GetBatteryType reads from the controller is passed to the handler installed with
 * SetBatteryTypeChangeHandler.
 */
#include "link/configuration.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/battery_catalogue.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/guarded.hpp"

namespace {

// Read anew on each change, so a handler set later takes effect at once; the reset hook clears it.
Guarded<std::function<void(int)>> g_typeChanged;
const ResetRegistration kReset([] { g_typeChanged.set(nullptr); });

constexpr unsigned kTimeoutMs = 2000;
// The switches and tests may keep the controller busy for a long while.
constexpr unsigned kDiagWriteMs = 1000;
constexpr unsigned kDiagReadMs = 50000;
// The technician panel's own switches write with a shorter time-out.
constexpr unsigned kPanelWriteMs = 500;

// Sized as one count byte, one command byte, up to 93 text bytes and a checksum byte.
constexpr std::size_t kConfigBuffer = 96;  // count, command, text, checksum
constexpr std::size_t kConfigTextMax = kConfigBuffer - 3;
// An EEPROM block holds 32 data bytes; its reply is read into 34 bytes, with the data starting at
// index 1.
constexpr std::size_t kBlockBytes = 32;

std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Passes a reply length of 0, with a one-byte buffer only so the pointer is valid.
int NoReply(std::uint8_t command, std::initializer_list<std::uint8_t> payload, unsigned writeMs, unsigned readMs) {
    std::uint8_t none[1] = {};
    return Exchange(command, payload, none, 0, writeMs, readMs);
}

// The text of a reply's data bytes, up to the first zero byte.
std::string DataText(const std::uint8_t* data, std::size_t count) {
    // With no zero byte, the whole count becomes text.
    const auto end = static_cast<std::size_t>(std::find(data, data + count, 0) - data);
    return std::string(reinterpret_cast<const char*>(data), end);
}

// Every separator ends a field, so empty fields stay in their place.
std::vector<std::string> Split(const std::string& text, char separator) {
    // For example, "a::b:" splits into "a", "", "b" and "", because a trailing separator leaves an
    // empty last field.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
}

// Runs f with the link held for it.
template <typename F>
int Halted(F&& f) {
    // The hold is released when f returns or throws.
    const LinkHold hold;
    return f();
}

}  // namespace

// Revision 0 gives "C" and 15 gives "S"; any revision outside 0..15 gives "*C".
std::string BoardLetter(int revision) {
    static constexpr const char* kLetters[] = {"C", "E", "F", "G", "H", "I", "J", "K",
                                               "L", "M", "N", "O", "P", "Q", "R", "S"};
    if (revision < 0 || revision >= 16) return "*C";
    return kLetters[revision];
}

int SendBattery_Init(int type, int unit, int duration, int day, int month, int year) {
    // Unit 'W' sends the duration as it is; any other unit sends it divided by 1000, e.g. 5000
    // becomes 5. Byte then keeps only the low 8 bits of every value.
    const int durationByte = unit == 'W' ? duration : duration / 1000;
    std::uint8_t reply[2] = {};
    return Exchange(0xB1, {Byte(type), 0x00, Byte(unit), Byte(durationByte), Byte(day), Byte(month), Byte(year)},
                    reply, sizeof reply, kTimeoutMs, kTimeoutMs);
}

// Six fields, each followed by ':', so the text carries the six colons ReadConfigString requires.
// For example, 20 characters give a count byte of 21 and a 22-byte packet.
int SendConfigString() {
    char text[256];
    const MeasurementRecord record = log_structure.get();
    std::snprintf(text, sizeof text, "%s:%s:%s:%d:%d:%s:", ServiceDate.get().c_str(), ModelType.get().c_str(),
                  CartID.get().c_str(), MaitCycle.load(), record.batteryType, Duration.get().c_str());
    // The request buffer has room for 93 characters of text; a longer text is cut.
    const std::size_t length = std::min(std::char_traits<char>::length(text), kConfigTextMax);
    std::array<std::uint8_t, kConfigBuffer> request{};
    request[0] = static_cast<std::uint8_t>(length + 1);
    request[1] = 0xB4;
    std::copy_n(text, length, request.begin() + 2);
    std::uint8_t reply[2] = {};
    return SendReceivePacket(request, static_cast<int>(length + 2), reply, sizeof reply, kTimeoutMs, kTimeoutMs);
}

int ReadConfigString() {
    std::uint8_t reply[34] = {};
    // The three zero fields address block 0, the same layout Read_EEPROM_Block sends.
    const int result = Exchange(0xB3, {0x00, 0x00, 0x00}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result != COM_OK) return result;

    // Only the block's 32 data bytes hold the text; the header and checksum do not.
    const std::uint8_t* data = reply + 1;
    // With fewer than six colons the block is taken as holding no config string; COM_OK comes back
    // with every setting unchanged.
    if (std::count(data, data + kBlockBytes, ':') < 6) return result;

    // An empty field (an empty cart id) stays empty instead of shifting the
    // rest; a damaged block (a stray CR or LF) puts no control character into
    // a setting.
    const std::vector<std::string> fields = Split(WithoutControlCharacters(DataText(data, kBlockBytes)), ':');

    if (fields.size() > 0) {
        std::string date = fields[0];
        // Spaces are removed from the date before it is cut to its maximum length.
        std::erase(date, ' ');
        ServiceDate.set(CutText(date, kServiceDateMax));
    }
    if (fields.size() > 1) ModelType.set(CutText(fields[1], kModelTypeMax));
    if (fields.size() > 2) CartID.set(CutText(fields[2], kCartIDMax));
    // A number out of its range counts as missing: the setting keeps its value.
    if (fields.size() > 3) {
        // A field without a leading number reads as 0, which falls outside the range and is logged
        // like any other bad value.
        const int cycle = LeadingInt(fields[3]).value_or(0);
        if (cycle == 2 || cycle == 3)
            MaitCycle.store(cycle);
        else
            System_Loggerf("Config string MaitCycle %s out of range", fields[3].c_str());
    }
    if (fields.size() > 4) {
        const int index = LeadingInt(fields[4]).value_or(0);
        if (IsBatteryType(index))
            log_structure.update([&](MeasurementRecord& r) { r.batteryType = index; });
        else
            System_Loggerf("Config string battery type %s out of range", fields[4].c_str());
    }
    if (fields.size() > 5) Duration.set(CutText(fields[5], kDurationMax));
    return result;
}

// Sends the block number low byte then high. bytes is filled from reply index 1 only on COM_OK and
// is left untouched otherwise.
int Read_EEPROM_Block(int block, std::array<std::uint8_t, 32>& bytes) {
    constexpr unsigned kBlockWriteMs = 1000;
    std::uint8_t reply[34] = {};
    const int result = Exchange(0xB3, {Byte(block), Byte(block >> 8), 0x00}, reply, sizeof reply, kBlockWriteMs,
                                kTimeoutMs);
    if (result == COM_OK) std::copy_n(reply + 1, kBlockBytes, bytes.begin());
    return result;
}

void SetBatteryTypeChangeHandler(std::function<void(int)> handler) { g_typeChanged.set(std::move(handler)); }

// reply[1] is zero-based and is stored plus one, so 2 becomes type 3. The handler runs only when
// the stored type differs, and only after update has returned. If the exchange fails, the type
// comes from the low 3 bits of status1 (1..8), stored without the catalogue check and without
// calling the handler.
int GetBatteryType() {
    std::uint8_t reply[3] = {};
    int result = Exchange(0xBA, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        const int index = reply[1] + 1;
        // A type beyond the catalogue would index past every table.
        if (!IsBatteryType(index)) return result;
        const bool changed = log_structure.update([&](MeasurementRecord& r) {
            const bool differs = r.batteryType - 1 != reply[1];
            r.batteryType = index;
            return differs;
        });
        if (changed) {
            if (const auto handler = g_typeChanged.get()) handler(index);
        }
        return result;
    }
    int status1 = 0;
    int status2 = 0;
    result = Read_Status(status1, status2);
    if (result == COM_OK) {
        const int index = (status1 & 7) + 1;
        log_structure.update([&](MeasurementRecord& r) { r.batteryType = index; });
    }
    return result;
}

int Get_Boad_Version() {
    std::uint8_t reply[3] = {};
    const int result = Exchange(0xB6, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    // Only reply[1] is used, mapped through BoardLetter.
    if (result == COM_OK) Board_Version.set(BoardLetter(reply[1]));
    return result;
}

int GetVoltsFactor() {
    std::uint8_t reply[4] = {};
    const int result = Exchange(0xB8, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    if (result == COM_OK) {
        // Little-endian: reply bytes 34 12 give 0x1234 = 4660.
        const int factor = reply[1] | (reply[2] << 8);
        iFactor.store(factor);
    }
    return result;
}

// The factor goes out low byte then high under a LinkHold, so no other exchange can fall between
// them.
int SetVoltsFactor(int factor) {
    return Halted([factor] {
        std::uint8_t reply[2] = {};
        return Exchange(0xB7, {Byte(factor), Byte(factor >> 8)}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    });
}

int GetPowerSave(int& minutes) {
    std::uint8_t reply[3] = {};
    const int result = Exchange(0xBE, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    // One byte, so up to 255 minutes; minutes stays unchanged on failure.
    if (result == COM_OK) minutes = reply[1];
    return result;
}

int SetPowerSave(int minutes) {
    return Halted([minutes] {
        std::uint8_t reply[2] = {};
        return Exchange(0xBD, {Byte(minutes), Byte(minutes >> 8)}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
    });
}

// Pauses 0.1 s while holding the link before it asks. 'W' sets "Weeks" and any other unit byte
// sets "AmpHours".
int GetSetupInfo() {
    return Halted([] {
        sys::Delay(0.1);
        std::uint8_t reply[11] = {};
        const int result = Exchange(0xB5, {}, reply, sizeof reply, kTimeoutMs, kTimeoutMs);
        if (result == COM_OK) CycleText.set(reply[1] == 'W' ? "Weeks" : "AmpHours");
        return result;
    });
}

// The first argument is unused; the read time-out is up to 50 s, since a test may keep the
// controller busy.
int Diag_Test(int, int subcode) {
    std::uint8_t reply[1] = {};
    const int result = Exchange(0xB0, {Byte(subcode)}, reply, sizeof reply, kDiagWriteMs, kDiagReadMs);
    // A test the controller never answered has not passed.
    if (result != COM_OK) return 1;
    return reply[0] == 1 ? 1 : 0;
}

int Buzzer_Cmd(int state) { return NoReply(0xB0, {0x02, Byte(state)}, kDiagWriteMs, kDiagReadMs); }

int Fan_Cmd(int state) { return NoReply(0xB0, {0x01, Byte(state)}, kDiagWriteMs, kDiagReadMs); }

int Sleep_Cmd() { return NoReply(0xB0, {0x07}, kDiagWriteMs, kDiagReadMs); }

// The exchange result is not checked; reply starts zeroed, and its first byte is returned either
// way.
int Switch_Cmd(int mode) {
    std::uint8_t reply[2] = {};
    Exchange(0xB0, {0x10, Byte(mode)}, reply, sizeof reply, kDiagWriteMs, kDiagReadMs);
    return reply[0];
}

// The reply is ignored, and the 1 s wait follows in every case.
void Set_sleep_cmd() {
    std::uint8_t reply[1] = {};
    Exchange(0xB0, {0x0C}, reply, sizeof reply, 1000, 1000);
    sys::Delay(1.0);
}

int LED_Test_Cmd() { return NoReply(0xB0, {0x03}, kPanelWriteMs, kDiagReadMs); }

int Buzzer_Enable_Cmd(int state) { return NoReply(0xB2, {Byte(state)}, kPanelWriteMs, kDiagReadMs); }

int AC_Moduel_ON_OFF(int on) { return NoReply(0xBB, {Byte(on)}, kPanelWriteMs, kDiagReadMs); }

int Get_AC_Moduel_ON_OFF() {
    std::uint8_t reply[3] = {};
    // -1 tells a failed exchange apart from the state byte, which runs 0..255.
    if (Exchange(0xBC, {}, reply, sizeof reply, kPanelWriteMs, kDiagReadMs) != COM_OK) return -1;
    return reply[1];
}

int SendDiag_Message(int subcode) { return NoReply(0xB0, {Byte(subcode)}, kTimeoutMs, kTimeoutMs); }

// Sent as command 0x00 with the two bytes as payload.
int SendSetup_Message(int byte1, int byte2) {
    return NoReply(0x00, {Byte(byte1), Byte(byte2)}, kTimeoutMs, kTimeoutMs);
}

// Both clear calls send the same 0xA8 command with no payload.
int ClearNewBatteryStatus() { return NoReply(0xA8, {}, kTimeoutMs, kTimeoutMs); }

int ClearNewBatteryType() { return NoReply(0xA8, {}, kTimeoutMs, kTimeoutMs); }

// For example, "W",52,1,2,24 gives "W,52,1,2,24", 11 characters, zero-padded to 16. Longer text is
// cut at 16 characters with no terminator. The read time-out is 5000 ms.
int Set_Hardware(std::string_view unit, int a, int b, int c, int d) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*s,%d,%d,%d,%d", static_cast<int>(unit.size()), unit.data(), a, b, c, d);
    // Exactly 16 bytes of text, zero-filled after a shorter one.
    std::array<std::uint8_t, 16> field{};
    std::copy_n(text, std::min(field.size(), std::char_traits<char>::length(text)), field.begin());
    Request request(0xA6, field);
    std::uint8_t reply[1] = {};
    const int result = SendReceivePacket(request.buffer(), request.length, reply, sizeof reply, 1000, 5000);
    if (result != COM_OK) System_Logger("Set Hardware  No Ack\n");
    return result;
}

int Get_Hardware() {
    std::uint8_t reply[17] = {};
    const int result = Exchange(0xA7, {}, reply, sizeof reply, 1000, 1000);
    if (result != COM_OK) return result;
    // The record is the text Set_Hardware wrote: unit, duration, day, month, year.
    const std::vector<std::string> fields = Split(DataText(reply + 1, 15), ',');
    if (fields.size() > 0) CycleText.set(CutText(fields[0], kCycleTextMax));
    if (fields.size() > 1) Duration.set(CutText(fields[1], kDurationMax));
    // The date is set only when all three numbers parse; for example, fields 1, 2 and 24 (day,
    // month, year) give "2/1/24".
    if (fields.size() > 4) {
        const auto day = LeadingInt(fields[2]);
        const auto month = LeadingInt(fields[3]);
        const auto year = LeadingInt(fields[4]);
        // An install date reads month first, as everywhere else the date is shown.
        if (day && month && year) {
            char date[48];
            std::snprintf(date, sizeof date, "%d/%d/%d", *month, *day, *year);
            ServiceDate.set(CutText(date, kServiceDateMax));
        }
    }
    return result;
}

// Sends the 0xB5 request expecting no reply, with 500 ms time-outs.
int RequestSetupRecord() {
    std::uint8_t none[1] = {};
    return Exchange(0xB5, {}, none, 0, 500, 500);
}

// Multi-byte fields are little-endian; for example, reply bytes 10 27 00 at index 4 give 10000
// amp-hours used. info changes only on COM_OK.
int ReadSetupRecord(SetupInfo& info) {
    std::uint8_t reply[11] = {};
    const int result = Exchange(0xB5, {}, reply, sizeof reply, 500, 500);
    if (result != COM_OK) return result;
    info.unit = static_cast<char>(reply[1]);
    info.daysInService = reply[2] | reply[3] << 8;
    info.ampHoursUsed = reply[4] | reply[5] << 8 | reply[6] << 16;
    info.installDay = reply[7];
    info.installMonth = reply[8];
    info.installYear = reply[9];
    return result;
}

void Get_SerialNumber() {}
