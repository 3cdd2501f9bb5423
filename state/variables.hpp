#pragma once
// Globals shared across the program and between its two threads. Single
// values are atomics; texts and records sit behind their own lock (Guarded).

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/guarded.hpp"

// The latest readings of the controller and the PC clock.
struct MeasurementRecord {
    std::string date;  // month/day/year of the PC clock, at most 23 characters
    std::string time;  // hours:minutes:seconds of the PC clock, at most 23 characters
    int status1 = 0;
    int status2 = 0;
    // degrees Celsius: controller 1, controller 2, AC, battery 1, 2, 3
    std::array<std::int8_t, 6> temps{};
    int loadAmpsX100 = 0;
    int battVoltsX100 = 0;
    int battAmpsX100 = 0;
    int watts = 0;
    int minutesLeft = 0;
    int batteryType = 0;  // battery type index 0..22
    int controllerSOH = 0;
    int sohFromController = 0;
};

extern Guarded<MeasurementRecord> log_structure;

// Sets the record's date to today's PC date, "M/D/YYYY", and returns the record.
MeasurementRecord StampRecordDate();

// Keeps the load amps, battery volts and battery amps of an A/D reading
// (13 words, hundredths) in log_structure.
void RecordPowerReadings(const std::array<std::int16_t, 13>& words);

// Which firmware answers the version request.
enum FirmwareKindValue : std::uint8_t {
    FIRMWARE_NONE = 0x00,        // before the first request
    FIRMWARE_APPLICATION = 0xA1,
    FIRMWARE_BOOTLOADER = 0x1A,
    FIRMWARE_NO_LINK = 0xFF,
};
extern std::atomic<std::uint8_t> FirmwareKind;
extern std::atomic<int> iVersion_number;  // major * 1000 + minor * 10

// 1 while a multi-step operation owns the controller link. Raised and
// cleared only by the link-hold guard (link/link_hold.hpp); everyone else reads.
extern std::atomic<std::uint8_t> Halt_Flag;
// 0 while no technician panel is open.
extern std::atomic<int> ActiveScreen;
// The Debug setting: non-zero enables the debug log and the link's popups.
extern std::atomic<int> DebugMode;

// The FTDI chip's stored identity, read when the link opens.
extern Guarded<std::string> ManufacturerBuf;    // at most 31 characters
extern Guarded<std::string> ManufacturerIdBuf;  // at most 15 characters
extern Guarded<std::string> DescriptionBuf;     // at most 63 characters
extern Guarded<std::string> SerialNumberBuf;    // at most 15 characters
constexpr std::size_t kManufacturerMax = 31;
constexpr std::size_t kManufacturerIdMax = 15;
constexpr std::size_t kDescriptionMax = 63;
constexpr std::size_t kSerialNumberMax = 15;

// Version texts.
extern Guarded<std::string> FirmVersion;    // "App" or "Boot" and the version
extern Guarded<std::string> Board_Version;  // board revision letter, at most 7 characters
extern const char* const VersionString;     // the program's own version

// Battery and maintenance settings.
extern Guarded<std::string> ServiceDate;  // at most 31 characters
extern Guarded<std::string> ModelType;    // at most 19
extern Guarded<std::string> CartID;       // at most 51
extern std::atomic<int> MaitCycle;        // 2 weeks, 3 amp-hours
extern Guarded<std::string> Duration;     // at most 19
extern Guarded<std::string> CycleText;    // "Weeks" or "AmpHours", at most 19
extern Guarded<std::string> BattText;     // battery name, at most 39
extern std::atomic<float> SOHCalculation;
extern std::atomic<int> SOHCycleCount;
extern std::atomic<int> PerLifeUsed;
extern std::atomic<int> Buzzer;
// Longest texts these settings hold; longer values are cut.
constexpr std::size_t kBattTextMax = 39;
constexpr std::size_t kServiceDateMax = 31;
constexpr std::size_t kModelTypeMax = 19;
constexpr std::size_t kCartIDMax = 51;
constexpr std::size_t kCycleTextMax = 19;
constexpr std::size_t kDurationMax = 19;

// Link settings.
extern std::atomic<int> BaudRate;  // as read from the settings; 0 when missing
// The rate the link actually uses: BaudRate, or 19200 when that is not a usable rate.
int LinkBaudRate();

// Last voltage calibration factor read from the controller.
extern std::atomic<int> iFactor;

// Handles of the panels the link routines write into; 0 while closed.
extern std::atomic<int> TechPanel;
extern std::atomic<int> MaintPanel;
extern std::atomic<int> gmenu_Unitinfo;
extern std::atomic<int> gmenu_PSave;

// Codes 0 to 31 and 127: a NUL, CR, LF or escape in a name, a path or a line
// of a file only does harm further on.
bool IsControlCharacter(char c);
// The text without its control characters.
std::string WithoutControlCharacters(std::string text);
// Cuts a text to at most max characters.
std::string CutText(std::string text, std::size_t max);
// The decimal integer at the start of text (leading blanks skipped), if any.
std::optional<int> LeadingInt(std::string_view text);
// The same for a finite decimal fraction.
std::optional<float> LeadingFloat(std::string_view text);

// Status words of the last status read (0 after a failed one) and the flags
// derived from the last successful one.
extern std::atomic<int> status;
extern std::atomic<int> status2;
extern std::atomic<char> AC_Mod_status;  // AC module on
extern std::atomic<char> AC_Status;      // 1 while the cart runs on battery
extern std::atomic<char> charging;       // 1 while the battery charges
extern std::atomic<char> StatusFlag;     // 1 in recovery (deep discharge)

// Gauge figures of the last good gauge read, read by the logger and the cart report.
extern std::atomic<int> ghours;
extern std::atomic<int> gminutes;
extern std::atomic<int> LED_level;  // charge level shown, 0..16

// Handle of the gauge window; 0 once it is discarded at exit.
extern std::atomic<int> GaugePanel;
// 1 while the data logger runs.
extern std::atomic<std::uint8_t> logger;
// Technician panel meters: 0 watts, 1 volts and amps.
extern std::atomic<int> MeterMode;
// LED test state of the technician panel.
extern std::atomic<int> LED_Display;
// The wear tracker's switch: starts at 1 and nothing changes it.
extern std::atomic<int> BatteryWearActive;
// Windows user and host name, read once at start-up.
extern Guarded<std::string> UserName;  // at most 79 characters
extern Guarded<std::string> HostName;  // at most 49 characters
constexpr std::size_t kUserNameMax = 79;
constexpr std::size_t kHostNameMax = 49;

// printf into a string of whatever length the result needs (nothing is cut).
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
