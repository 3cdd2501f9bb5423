/*
 * Maps the settings file onto globals. kStored lists each key with its kind, its target and its
 * limits, and ReadSettings walks that list in file order over one parse taken from ParsedSettings.
 * ParsedSettings keeps that parse under g_parseMutex and parses again only when stat reports a
 * different device, inode, size or modification time, so start-up and GetApplicationIniLineItem
 * share one read. InitSettingsFile writes the kNewFile defaults through iniFile when the file's
 * size cannot be read, then reads. Single keys are written through WriteSetting, and
 * SettingsWriteFailure explains the thread's last failed write.
 */
#include "state/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <system_error>

#include "state/battery_catalogue.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/text_encoding.hpp"

std::atomic<int> giTemp_select_cel{0};
Guarded<std::string> Cart_Location;
std::atomic<int> FleetActive{0};
std::atomic<int> CartDataInterval{0};
Guarded<std::string> URLaddress;
std::atomic<int> URLDebugLink{0};
std::atomic<int> AutoDataLogger{0};
std::atomic<int> StartBattPercent{0};
std::atomic<int> StopBattPercent{0};
std::atomic<int> SOHCalActive{0};
std::atomic<int> ShowSOHData{0};
std::atomic<int> ShowPowSavMenu{0};
std::atomic<int> giDistrActive{0};
Guarded<std::string> NuresGUI;
std::atomic<int> LogTemp{0};

Guarded<std::string> IPAddress;
Guarded<std::string> MailTo;
Guarded<std::string> MailFrom;
Guarded<std::string> MailSubject;
std::atomic<int> giAutoShut_sw{0};
std::atomic<int> giRecoverFlag_sw{0};
std::atomic<int> giBatteryFault_sw{0};
std::atomic<int> giBatteryFault_sw1{0};
std::atomic<int> giBatteryFault_sw2{0};
std::atomic<int> giBatteryMaint_sw{0};
std::atomic<int> giBadBattery_sw{0};
std::atomic<int> PortAddress{0};
Guarded<std::string> MailStr1;
Guarded<std::string> MailStr2;
std::atomic<int> giEmailActive{0};
std::atomic<int> giBatWarning_sw{0};
std::atomic<int> giPasswordActive{0};
Guarded<std::string> IPPassword;

Guarded<std::string> ManualName;


namespace {

// Puts all 23 integer and 11 text settings defined above back to 0 and empty, the values a run
// starts with; a setting added above needs its entry in one of these lists.
const ResetRegistration kReset([] {
    for (auto* setting : {&giTemp_select_cel, &FleetActive, &CartDataInterval, &URLDebugLink, &AutoDataLogger,
                          &StartBattPercent, &StopBattPercent, &SOHCalActive, &ShowSOHData, &ShowPowSavMenu,
                          &giDistrActive, &LogTemp, &giAutoShut_sw, &giRecoverFlag_sw, &giBatteryFault_sw,
                          &giBatteryFault_sw1, &giBatteryFault_sw2, &giBatteryMaint_sw, &giBadBattery_sw, &PortAddress,
                          &giEmailActive, &giBatWarning_sw, &giPasswordActive})
        setting->store(0);
    for (auto* text : {&Cart_Location, &URLaddress, &NuresGUI, &IPAddress, &MailTo, &MailFrom, &MailSubject, &MailStr1,
                       &MailStr2, &IPPassword, &ManualName})
        text->set("");
});

// The settings file as last parsed, with what identified the file then:
// start-up reads every setting, the APPLICATION items included, from one
// parse, and parses again only when the file has changed in between.
struct SettingsParse {
    // False at start and after the test reset, so the next ParsedSettings call reads the file
    // whatever stat returned.
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;  // -1: there was no file
    long long modifiedNs = 0;
    profile::IniFile file;
};
// ParsedSettings holds this across the comparison, the read and the copy, so no two threads parse
// into g_parse at once.
std::mutex g_parseMutex;
SettingsParse g_parse;

const ResetRegistration kResetParse([] {
    std::lock_guard lock(g_parseMutex);
    g_parse = SettingsParse{};
});

}  // namespace

profile::IniFile ParsedSettings() {
    const std::string path = sys::ProgramFile(kSettingsFileName);
    SettingsParse now;
    struct stat st {};
    // When stat fails, now keeps device 0, inode 0, size -1 and time 0, so a missing file matches
    // a cached parse of a missing file and is not read again until it appears.
    if (::stat(path.c_str(), &st) == 0) {
        now.device = st.st_dev;
        now.inode = st.st_ino;
        now.size = st.st_size;
        // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
        now.modifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    std::lock_guard lock(g_parseMutex);
    // Any field that differs forces a new parse, even a rewrite that changes only the nanoseconds
    // of the modification time.
    if (g_parse.valid && g_parse.device == now.device && g_parse.inode == now.inode && g_parse.size == now.size &&
        g_parse.modifiedNs == now.modifiedNs)
        return g_parse.file;
    // The cache keeps whatever status the read gave, TooLarge and Unreadable included, and returns
    // it until the file changes.
    now.file = profile::IniFile::Read(path);
    now.valid = true;
    g_parse = now;
    // Returned by value, so each caller keeps its own copy after the lock is released.
    return g_parse.file;
}

namespace {

constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kMail = "MAIL";
constexpr std::string_view kUser = "USER";
constexpr std::string_view kApplication = "APPLICATION";

// Room a value gets when read, before it is cut to its setting's own limit;
// the mail address lists and the subject get more.
constexpr std::size_t kReadRoom = 79;
// With room and limit both 255, TextValue keeps up to 255 bytes of MailTO, MailFrom and
// MailSubject, where the default 79 would cut them.
constexpr std::size_t kMailListRoom = 255;

struct NewFileKey {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// A new settings file, key by key in file order. The alert switches are
// written empty on purpose: they hold no number, so every alert stays off
// until the message options are saved. Port_Address is written a second time;
// that write finds the key and leaves it where the first one put it.
constexpr NewFileKey kNewFile[] = {
    {kSystem, "Battery_type", "0"},
    {kSystem, "Batt_text", "35 Amp Hr"},
    {kSystem, "Service_date", "1/12/2007"},
    {kSystem, "Model_Type", "PS-07731 KX"},
    {kSystem, "Cart_ID", ""},
    {kSystem, "Mait_Cycle", "0"},
    {kSystem, "Cycle_text", "In Cycles"},
    {kSystem, "Duration", "20 weeks"},
    {kSystem, "CelcuisToFahen", "0"},
    {kSystem, "ShutDownPeriod", "100"},
    {kSystem, "Buzzer", "0"},
    {kSystem, "BaudRate", "19200"},
    {kSystem, "CartLocation", ""},
    {kSystem, "CartMangActive", "0"},
    {kSystem, "CartDataInterval", "200"},
    {kSystem, "URLAddress", ""},
    {kSystem, "URLDebugLink", "0"},
    {kSystem, "AutoDataLogger", "0"},
    {kSystem, "StartBattPercent", "90"},
    {kSystem, "StopBattPercent", "50"},
    {kSystem, "SOHCalculation", "100"},
    {kSystem, "SOHCalActive", "1"},
    {kSystem, "ShowSOHData", "0"},
    {kSystem, "SOHCycleCount", "1"},
    {kSystem, "ShowPowSavMenu", "1"},
    {kMail, "IPAddress", ""},
    {kMail, "MailTO", ""},
    {kMail, "MailFrom", ""},
    {kMail, "MailSubject", ""},
    {kMail, "AutoShutDown", ""},
    {kMail, "RecoveryFlag", ""},
    {kMail, "BatteryFault", ""},
    {kMail, "BatteryOverload", ""},
    {kMail, "BatteryCycle", ""},
    {kMail, "BatteryMaint", ""},
    {kMail, "BadBattery", ""},
    {kMail, "Port_Address", "25"},
    {kMail, "MailStr1", ""},
    {kMail, "MailStr2", ""},
    {kMail, "Port_Address", "25"},
    {kMail, "EmailActive", "1"},
    {kMail, "BatWarning", ""},
    {kMail, "PasswordActive", "0"},
    {kUser, "ManualName", "Roreru 953 Manual.pdf"},
    {kApplication, "Debug", "0"},
    {kApplication, "Verify", "1"},
    {kApplication, "HideNurseGuage", "1"},
    {kApplication, "NursePanelTitle", "KRV power Monitor"},
    {kApplication, "TrayIcon", "Series863.ico"},
    {kApplication, "Logo", ".\\Logos\\GUI_KRV.jpg"},
};

// Chooses how ReadSettings turns a value into a number or a text and where it goes; BatteryType
// writes into log_structure.
enum class Kind { Integer, Float, Text, BatteryType };

// One row of kStored: each Integer row sets integer, the Float row real, each Text row text, and
// the BatteryType row none of them; room bounds the raw value before parsing.
struct StoredSetting {
    std::string_view section;
    std::string_view key;
    Kind kind;
    std::atomic<int>* integer = nullptr;
    std::atomic<float>* real = nullptr;
    Guarded<std::string>* text = nullptr;
    std::size_t room = kReadRoom;
    // Used only for texts; ReadSettings applies the smaller of room and limit, so CartLocation
    // keeps 51 of the 79 bytes read.
    std::size_t limit = 0;
    // A number outside these counts as a missing key.
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
};

constexpr StoredSetting Int(std::string_view section, std::string_view key, std::atomic<int>& setting) {
    return {section, key, Kind::Integer, &setting};
}

// The two nullptr fill integer and real by position, so this list must follow StoredSetting's
// field order.
constexpr StoredSetting Text(std::string_view section, std::string_view key, Guarded<std::string>& setting,
                             std::size_t limit, std::size_t room = kReadRoom) {
    return {section, key, Kind::Text, nullptr, nullptr, &setting, room, limit};
}

// Works on a copy, so it wraps both Int rows and brace-built rows such as Battery_type and
// SOHCalculation.
constexpr StoredSetting Ranged(StoredSetting setting, int min, int max) {
    setting.min = min;
    setting.max = max;
    return setting;
}

// Top of the range for both wear-run percents and SOHCalculation: a file value of 101 in any of
// them is logged and ignored.
constexpr int kPercentMax = 100;

// What ReadSpectIni reads, in file order. ShutDownPeriod and the production
// test's keys are not settings of ours.
const StoredSetting kStored[] = {
    Ranged({kSystem, "Battery_type", Kind::BatteryType}, 1, kBatteryTypes),
    Text(kSystem, "Batt_text", BattText, kBattTextMax),
    Text(kSystem, "Service_date", ServiceDate, kServiceDateMax),
    Text(kSystem, "Model_Type", ModelType, kModelTypeMax),
    Text(kSystem, "Cart_ID", CartID, kCartIDMax),
    Ranged(Int(kSystem, "Mait_Cycle", MaitCycle), 2, 3),  // 2 weeks, 3 amp-hours
    Text(kSystem, "Cycle_text", CycleText, kCycleTextMax),
    Text(kSystem, "Duration", Duration, kDurationMax),
    Int(kSystem, "CelcuisToFahen", giTemp_select_cel),
    Int(kSystem, "Buzzer", Buzzer),
    Int(kSystem, "BaudRate", BaudRate),
    Text(kSystem, "CartLocation", Cart_Location, kCartLocationMax),
    Int(kSystem, "CartMangActive", FleetActive),
    Int(kSystem, "CartDataInterval", CartDataInterval),
    Text(kSystem, "URLAddress", URLaddress, kURLaddressMax),
    Int(kSystem, "URLDebugLink", URLDebugLink),
    Int(kSystem, "AutoDataLogger", AutoDataLogger),
    Ranged(Int(kSystem, "StartBattPercent", StartBattPercent), 0, kPercentMax),
    Ranged(Int(kSystem, "StopBattPercent", StopBattPercent), 0, kPercentMax),
    Ranged({kSystem, "SOHCalculation", Kind::Float, nullptr, &SOHCalculation}, 0, kPercentMax),
    Int(kSystem, "SOHCalActive", SOHCalActive),
    Int(kSystem, "ShowSOHData", ShowSOHData),
    Ranged(Int(kSystem, "SOHCycleCount", SOHCycleCount), 1, std::numeric_limits<int>::max()),
    Int(kSystem, "ShowPowSavMenu", ShowPowSavMenu),
    Int(kSystem, "DistBoardActive", giDistrActive),
    Text(kSystem, "NurseGUI", NuresGUI, kNuresGUIMax),
    Int(kSystem, "LogTemp", LogTemp),
    Text(kMail, "IPAddress", IPAddress, kIPAddressMax),
    Text(kMail, "MailTO", MailTo, kMailToMax, kMailListRoom),
    Text(kMail, "MailFrom", MailFrom, kMailFromMax, kMailListRoom),
    Text(kMail, "MailSubject", MailSubject, kMailSubjectMax, kMailListRoom),
    Int(kMail, "AutoShutDown", giAutoShut_sw),
    Int(kMail, "RecoveryFlag", giRecoverFlag_sw),
    Int(kMail, "BatteryFault", giBatteryFault_sw),
    Int(kMail, "BatteryOverload", giBatteryFault_sw1),
    Int(kMail, "BatteryCycle", giBatteryFault_sw2),
    Int(kMail, "BatteryMaint", giBatteryMaint_sw),
    Int(kMail, "BadBattery", giBadBattery_sw),
    Int(kMail, "Port_Address", PortAddress),
    Text(kMail, "MailStr1", MailStr1, kMailStrMax),
    Text(kMail, "MailStr2", MailStr2, kMailStrMax),
    Int(kMail, "EmailActive", giEmailActive),
    Int(kMail, "BatWarning", giBatWarning_sw),
    Int(kMail, "PasswordActive", giPasswordActive),
    Text(kUser, "ManualName", ManualName, kManualNameMax),
};

// A text setting as read: UTF-8 (a file from an older version or another
// editor may hold windows-1252), without control characters (a NUL, CR or
// escape in a name or path would only do harm further on), cut to limit
// bytes and never inside a character.
std::string TextValue(std::string value, std::size_t limit) {
    // Conversion to UTF-8 comes first, so the control-character filter and the byte limit both
    // work on UTF-8 text.
    std::string text = CutText(WithoutControlCharacters(sys::Utf8FromLegacy(value)), limit);
    // Keeps whole characters only: the walk stops where Utf8Length gives 0 and the rest is
    // dropped. With limit 51 and a 3-byte character at bytes 49 to 51, counting from 0, the cut
    // leaves two of its bytes and the result is 49 bytes long.
    std::size_t whole = 0;
    while (whole < text.size()) {
        const std::size_t n = sys::Utf8Length(text, whole);
        if (n == 0) break;
        whole += n;
    }
    text.resize(whole);
    return text;
}

template <typename Number>
std::string NumberText(Number number) {
    // Only for log lines: to_chars gives the shortest form, such as 120 or 100.5, and a failure
    // gives "?".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// A number outside its setting's range is dropped, as if the key were missing.
template <typename Number>
std::optional<Number> InRange(const StoredSetting& s, std::optional<Number> number) {
    // min and max are converted to Number, so SOHCalculation's 0..100 is compared as floats: 100
    // passes, 100.25 is dropped. StartBattPercent 120 leaves "Roreru-947.ini: StartBattPercent 120
    // is out of range, ignored". An empty number passes through without a line.
    if (!number || (*number >= static_cast<Number>(s.min) && *number <= static_cast<Number>(s.max))) return number;
    System_Logger(std::string(kSettingsFileName) + ": " + std::string(s.key) + " " + NumberText(*number) +
                  " is out of range, ignored");
    return std::nullopt;
}

// Fills the settings from one parse of the file; returns how the file read.
profile::FileStatus ReadSettings() {
    // One parse serves every key; a too-large or unreadable file still runs the loop below, with
    // every key missing.
    const profile::IniFile file = ParsedSettings();
    if (file.status() == profile::FileStatus::TooLarge)
        System_Logger(std::string(kSettingsFileName) + " is larger than " + std::to_string(profile::kMaxFileSize) +
                      " bytes: not read, default settings used");
    if (file.status() == profile::FileStatus::Unreadable) {
        // Unreadable is logged only when opening the file for reading also fails now, and the line
        // gives that open's error.
        if (const int error = sys::CanOpenOwnFile(SettingsFile(), O_RDONLY); error != 0)
            System_Logger(std::string(kSettingsFileName) + " cannot be read: " + sys::OwnFileErrorText(error) +
                          "; default settings used");
    }
    for (const StoredSetting& s : kStored) {
        const std::string value = file.Get(s.section, s.key, "");
        switch (s.kind) {
            case Kind::Text:
                // MailTO keeps min(255, 255) = 255 bytes, NurseGUI min(79, 19) = 19.
                s.text->set(TextValue(value, std::min(s.room, s.limit)));
                break;
            case Kind::Integer:
                // LeadingInt reads only the leading number, so "25 port" stores 25, while "abc"
                // leaves the setting as it was.
                if (const auto number = InRange(s, LeadingInt(CutText(value, s.room)))) s.integer->store(*number);
                break;
            case Kind::BatteryType:
                // The battery type goes into the measurement record, not a settings global; only
                // 1..22 reach it, so the new file's 0 is logged and leaves the record's type
                // unchanged.
                if (const auto number = InRange(s, LeadingInt(CutText(value, s.room)))) {
                    log_structure.update([&](MeasurementRecord& r) { r.batteryType = *number; });
                }
                break;
            case Kind::Float:
                // LeadingFloat also refuses inf and nan, so only a finite value in 0..100 is
                // stored.
                if (const auto number = InRange(s, LeadingFloat(CutText(value, s.room)))) s.real->store(*number);
                break;
        }
    }
    // ReadSpectIni drops this status; InitSettingsFile looks only for TooLarge.
    return file.status();
}

}  // namespace

std::string SettingsFile() { return sys::ProgramFile(kSettingsFileName); }

// Fixed notation with six decimals, so 100 becomes "100.000000" and 87.5 becomes "87.500000"; if
// to_chars fails, the zero text is returned.
std::string SOHCalculationText(float value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc{}) return "0.000000";
    return std::string(buffer, end);
}

// The cached parse is not updated here; ParsedSettings sees the change only through what stat
// reports for the file.
bool WriteSetting(std::string_view section, std::string_view key, std::string_view value) {
    return profile::WritePrivateProfileString(section, key, value, SettingsFile());
}

// An error of 0 means profile recorded no system error, and the general reason is used. The text
// reads " <path> cannot be written...\n <reason>\n The change is not saved.", with its leading
// spaces and line breaks.
std::string SettingsWriteFailure() {
    const int error = profile::LastWriteError();
    const std::string reason =
        error != 0 ? sys::OwnFileErrorText(error) : "the file could not be written";
    return " " + SettingsFile() + " cannot be written...\n " + reason + "\n The change is not saved.";
}

bool InitSettingsFile() {
    // A file whose size cannot be read counts as missing.
    std::error_code ec;
    // Only the error counts: a missing file, or a path that is not a regular file, sets ec and
    // gets the defaults, while an existing empty file does not and is read as it is, with every
    // key missing.
    static_cast<void>(std::filesystem::file_size(SettingsFile(), ec));
    if (ec) iniFile();
    // Read even a file just written, so the first run starts from the same
    // values as every later one.
    return ReadSettings() != profile::FileStatus::TooLarge;
}

// Writes every kNewFile key in table order over whatever file is there; a key already present
// keeps its place and takes the default value.
void iniFile() {
    const std::string path = SettingsFile();
    for (const NewFileKey& entry : kNewFile) {
        profile::WritePrivateProfileString(entry.section, entry.key, entry.value, path);
    }
}

void ReadSpectIni() { ReadSettings(); }

// Reads from the cached parse, so lookups after start-up do not re-read an unchanged file; the
// value is cleaned like other texts and cut to 99 bytes.
std::string GetApplicationIniLineItem(std::string_view key) {
    return TextValue(ParsedSettings().Get(kApplication, key, ""), kApplicationItemMax);
}
