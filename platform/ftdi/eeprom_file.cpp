/*
 * Maps each ProgramData field to an INI key through kKeys, whose member pointers sit in a variant
 * so that one visiting lambda handles the string fields and every integer width. ReadEepromFile
 * starts from BlankEeprom, overwrites only the keys the file holds, and assigns to data only after
 * every present value has parsed, so a failed read leaves data as it was. WriteEepromFile builds
 * the whole text in memory in kKeys order and hands it to profile::ReplaceFile in one call, so a
 * field that cannot be written stops the write before the file is touched.
 */
#include "platform/ftdi/eeprom_file.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/profile/profile.hpp"

namespace ftdi {
namespace {

// The same name is written as the header and used for every lookup.
constexpr const char* kSection = "EEPROM";

using Field = std::variant<DWORD ProgramData::*, std::uint16_t ProgramData::*, std::uint8_t ProgramData::*,
                           std::string ProgramData::*>;
// Pairs the key text with the member it fills.
struct Key {
    const char* name;
    Field field;
};

// Every field of ProgramData, once: the file is the whole chip.
const Key kKeys[] = {
    {"signature1", &ProgramData::signature1},
    {"signature2", &ProgramData::signature2},
    {"version", &ProgramData::version},
    {"vendorId", &ProgramData::vendorId},
    {"productId", &ProgramData::productId},
    {"manufacturer", &ProgramData::manufacturer},
    {"manufacturerId", &ProgramData::manufacturerId},
    {"description", &ProgramData::description},
    {"serialNumber", &ProgramData::serialNumber},
    {"maxPower", &ProgramData::maxPower},
    {"pnp", &ProgramData::pnp},
    {"selfPowered", &ProgramData::selfPowered},
    {"remoteWakeup", &ProgramData::remoteWakeup},
    {"serNumEnable", &ProgramData::serNumEnable},
    {"rev5", &ProgramData::rev5},
    {"isoInA", &ProgramData::isoInA},
    {"isoInB", &ProgramData::isoInB},
    {"isoOutA", &ProgramData::isoOutA},
    {"isoOutB", &ProgramData::isoOutB},
    {"pullDownEnable5", &ProgramData::pullDownEnable5},
    {"serNumEnable5", &ProgramData::serNumEnable5},
    {"usbVersionEnable5", &ProgramData::usbVersionEnable5},
    {"usbVersion5", &ProgramData::usbVersion5},
    {"aIsHighCurrent", &ProgramData::aIsHighCurrent},
    {"bIsHighCurrent", &ProgramData::bIsHighCurrent},
    {"ifaIsFifo", &ProgramData::ifaIsFifo},
    {"ifaIsFifoTar", &ProgramData::ifaIsFifoTar},
    {"ifaIsFastSer", &ProgramData::ifaIsFastSer},
    {"aIsVcp", &ProgramData::aIsVcp},
    {"ifbIsFifo", &ProgramData::ifbIsFifo},
    {"ifbIsFifoTar", &ProgramData::ifbIsFifoTar},
    {"ifbIsFastSer", &ProgramData::ifbIsFastSer},
    {"bIsVcp", &ProgramData::bIsVcp},
    {"useExtOsc", &ProgramData::useExtOsc},
    {"highDriveIOs", &ProgramData::highDriveIOs},
    {"endpointSize", &ProgramData::endpointSize},
    {"pullDownEnableR", &ProgramData::pullDownEnableR},
    {"serNumEnableR", &ProgramData::serNumEnableR},
    {"invertTXD", &ProgramData::invertTXD},
    {"invertRXD", &ProgramData::invertRXD},
    {"invertRTS", &ProgramData::invertRTS},
    {"invertCTS", &ProgramData::invertCTS},
    {"invertDTR", &ProgramData::invertDTR},
    {"invertDSR", &ProgramData::invertDSR},
    {"invertDCD", &ProgramData::invertDCD},
    {"invertRI", &ProgramData::invertRI},
    {"cbus0", &ProgramData::cbus0},
    {"cbus1", &ProgramData::cbus1},
    {"cbus2", &ProgramData::cbus2},
    {"cbus3", &ProgramData::cbus3},
    {"cbus4", &ProgramData::cbus4},
    {"rIsD2XX", &ProgramData::rIsD2XX},
};

// A decimal number that fits the field's type.
template <typename T>
bool ParseNumber(const std::string& text, T& out) {
    // Parses into the widest unsigned type, then range-checks against T: for a uint8_t field "300"
    // gives 300 > 255 and fails, "12x" stops at 'x' so the end check fails, and "-1", "+1", " 1"
    // or an empty text fail in from_chars itself.
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<T>::max())
        return false;
    // The range check above guarantees this cast cannot truncate.
    out = static_cast<T>(value);
    return true;
}

}  // namespace

// Only the ids and the two strings are set; every other field keeps ProgramData's own default.
ProgramData BlankEeprom() {
    ProgramData data;
    data.vendorId = 0x0403;
    data.productId = 0x6001;
    data.manufacturer = "FTDI";
    data.description = "FT232R USB UART";
    return data;
}

FT_STATUS ReadEepromFile(const std::string& path, ProgramData& data) {
    const profile::IniFile file = profile::IniFile::Read(path);
    ProgramData read = BlankEeprom();
    // A missing file is not an error: data becomes the blank chip and FT_OK is returned.
    if (file.status() == profile::FileStatus::Missing) {
        data = read;
        return FT_OK;
    }
    // Any other status besides Ok fails the read.
    if (file.status() != profile::FileStatus::Ok) return FT_EEPROM_READ_FAILED;
    for (const Key& key : kKeys) {
        const auto value = file.Value(kSection, key.name);
        // An absent key leaves the blank chip's value in place.
        if (!value) continue;
        const bool ok = std::visit(
            [&](auto member) {
                auto& target = read.*member;
                // String fields take the text as IniFile returns it and cannot fail.
                if constexpr (std::is_same_v<std::remove_reference_t<decltype(target)>, std::string>) {
                    target = *value;
                    return true;
                } else {
                    return ParseNumber(*value, target);
                }
            },
            key.field);
        // The first bad number ends the read; data is untouched because only the local copy was
        // changed.
        if (!ok) return FT_EEPROM_READ_FAILED;
    }
    data = read;
    return FT_OK;
}

FT_STATUS WriteEepromFile(const std::string& path, const ProgramData& data) {
    // The text starts with the single "[EEPROM]" header.
    std::string text = std::string("[") + kSection + "]\n";
    for (const Key& key : kKeys) {
        text += key.name;
        text += '=';
        const bool ok = std::visit(
            [&](auto member) {
                const auto& value = data.*member;
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
                    // A CR or LF would split the value across lines, so the whole write fails
                    // here, before any file is touched.
                    if (value.find_first_of("\r\n") != std::string::npos) return false;
                    // Quoted, so blanks at its ends survive the read.
                    text += '"' + value + '"';
                } else {
                    // Widened to unsigned long, so a uint8_t is written as digits and every field
                    // width goes through one overload.
                    text += std::to_string(static_cast<unsigned long>(value));
                }
                return true;
            },
            key.field);
        if (!ok) return FT_EEPROM_WRITE_FAILED;
        text += '\n';
    }
    // The file is handed over only after every field was formatted, so a failed field leaves the
    // old file in place.
    return profile::ReplaceFile(path, text, 0) ? FT_OK : FT_EEPROM_WRITE_FAILED;
}

}  // namespace ftdi
