/*
 * Defines the shared globals: the measurement record in log_structure, firmware and device
 * identity, the battery and maintenance settings, and status, panel and display values.
 * RecordPowerReadings and StampRecordDate write into the record. LinkBaudRate, StringPrintf and
 * the text and number helpers serve the settings reader and other callers. A reset registration
 * puts the values back to their start values for tests.
 */
#include "state/variables.hpp"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cmath>

#include "state/reset_registry.hpp"
#include "platform/system/clock.hpp"

Guarded<MeasurementRecord> log_structure;

// Takes three of the 13 words: word 2 into battery volts, word 3 into battery amps and word 4 into
// load amps, in one update; the other ten words are not used here.
void RecordPowerReadings(const std::array<std::int16_t, 13>& words) {
    log_structure.update([&](MeasurementRecord& r) {
        r.loadAmpsX100 = words[4];
        r.battVoltsX100 = words[2];
        r.battAmpsX100 = words[3];
    });
}

std::atomic<std::uint8_t> FirmwareKind{FIRMWARE_NONE};
std::atomic<int> iVersion_number{0};
std::atomic<std::uint8_t> Halt_Flag{0};
std::atomic<int> ActiveScreen{0};
std::atomic<int> DebugMode{0};

Guarded<std::string> ManufacturerBuf;
Guarded<std::string> ManufacturerIdBuf;
Guarded<std::string> DescriptionBuf;
Guarded<std::string> SerialNumberBuf;

Guarded<std::string> FirmVersion;
Guarded<std::string> Board_Version;
const char* const VersionString = "947 V1.13.2";

Guarded<std::string> ServiceDate;
Guarded<std::string> ModelType;
Guarded<std::string> CartID;
std::atomic<int> MaitCycle{0};
Guarded<std::string> Duration;
Guarded<std::string> CycleText;
Guarded<std::string> BattText;
std::atomic<float> SOHCalculation{0.0f};
std::atomic<int> SOHCycleCount{0};
std::atomic<int> PerLifeUsed{0};
std::atomic<int> Buzzer{1};

std::atomic<int> BaudRate{0};

// A setting of 0 or below, as at start or when BaudRate is missing from the file, gives 19200;
// 9600 gives 9600.
int LinkBaudRate() {
    const int rate = BaudRate.load();
    return rate > 0 ? rate : 19200;
}

std::atomic<int> iFactor{0};

std::atomic<int> TechPanel{0};
std::atomic<int> MaintPanel{0};
std::atomic<int> gmenu_Unitinfo{0};
std::atomic<int> gmenu_PSave{0};

std::string StringPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This call only measures: with a null buffer and size 0 it returns the length without the
    // NUL, so "%d" with 42 gives 2. It uses up args, hence the copy in again.
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        // One extra byte for the NUL that vsnprintf writes, then trimmed, so "42" ends as a
        // 2-character string; a size of 0 or below leaves out empty.
        out.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(size));
    }
    va_end(again);
    return out;
}

// Month, day and year without zero padding, as System_Logger stamps its lines; the returned record
// is the one the update left, date included.
MeasurementRecord StampRecordDate() {
    const sys::CalendarTime t = sys::CalendarNow();
    const std::string date = StringPrintf("%d/%d/%d", t.month, t.day, t.year);
    return log_structure.update([&](MeasurementRecord& r) {
        r.date = date;
        return r;
    });
}

bool IsControlCharacter(char c) {
    const auto code = static_cast<unsigned char>(c);
    // The cast keeps bytes 0x80 and up, which are parts of UTF-8 characters and would be negative,
    // so below 0x20, as a signed char; only 0x00 to 0x1F and DEL count.
    return code < 0x20 || code == 0x7F;
}

std::string WithoutControlCharacters(std::string text) {
    std::erase_if(text, IsControlCharacter);
    return text;
}

std::string CutText(std::string text, std::size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

namespace {

std::string_view SkipBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// The number at the start of text, leading blanks skipped; none when the
// text does not begin with one or it is out of range.
template <typename Number>
std::optional<Number> LeadingNumber(std::string_view text) {
    text = SkipBlanks(text);
    // from_chars takes no leading plus, so one '+' is dropped: "+42" gives 42, while "+-5" keeps
    // its '+' and fails instead of reading -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    Number value{};
    // Text after the number is ignored, so "12abc" gives 12; a text with no number, or with one
    // too large for Number, fails.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> LeadingInt(std::string_view text) { return LeadingNumber<int>(text); }

// from_chars for float also reads "inf" and "nan"; those and any infinite result count as no
// number.
std::optional<float> LeadingFloat(std::string_view text) {
    const auto value = LeadingNumber<float>(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::atomic<int> status{0};
std::atomic<int> status2{0};
std::atomic<char> AC_Mod_status{0};
std::atomic<char> AC_Status{0};
std::atomic<char> charging{0};
std::atomic<char> StatusFlag{0};

std::atomic<int> ghours{0};
std::atomic<int> gminutes{0};
std::atomic<int> LED_level{0};

std::atomic<int> GaugePanel{0};
std::atomic<std::uint8_t> logger{0};
std::atomic<int> MeterMode{0};
std::atomic<int> LED_Display{0};
std::atomic<int> BatteryWearActive{1};
Guarded<std::string> UserName;
Guarded<std::string> HostName;

namespace {

// Every global above, back to its start-of-run value.
const ResetRegistration kReset([] {
    // Buzzer and BatteryWearActive go back to 1, matching their initialisers; the other values
    // here go back to 0 or empty.
    log_structure.set(MeasurementRecord{});
    FirmwareKind.store(FIRMWARE_NONE);
    iVersion_number.store(0);
    ActiveScreen.store(0);
    DebugMode.store(0);
    for (auto* text : {&ManufacturerBuf, &ManufacturerIdBuf, &DescriptionBuf, &SerialNumberBuf, &FirmVersion,
                       &Board_Version, &ServiceDate, &ModelType, &CartID, &Duration, &CycleText, &BattText, &UserName,
                       &HostName})
        text->set("");
    MaitCycle.store(0);
    SOHCalculation.store(0.0f);
    SOHCycleCount.store(0);
    PerLifeUsed.store(0);
    Buzzer.store(1);
    BaudRate.store(0);
    iFactor.store(0);
    for (auto* handle : {&TechPanel, &MaintPanel, &gmenu_Unitinfo, &gmenu_PSave, &GaugePanel}) handle->store(0);
    status.store(0);
    status2.store(0);
    for (auto* flag : {&AC_Mod_status, &AC_Status, &charging, &StatusFlag}) flag->store(0);
    ghours.store(0);
    gminutes.store(0);
    LED_level.store(0);
    logger.store(0);
    MeterMode.store(0);
    LED_Display.store(0);
    BatteryWearActive.store(1);
});

}  // namespace
