#pragma once
// The settings file "Roreru-947.ini" in the program directory: its new-file
// writer, the start-up reader and the battery-setup writer, and the settings
// that live nowhere else. The battery and maintenance settings, Buzzer and
// BaudRate are declared with the other shared globals (state/variables.hpp).
//
// Integer settings start at 0 and text settings empty; a key that is missing
// or holds no number leaves an integer setting as it was, while a missing text
// key empties its setting. A number outside its setting's range counts as a
// missing key and leaves a debug line. Texts lose their control characters
// and are cut to the limits below. A file too large to be ours is not read:
// every key counts as missing, and no write touches it.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile/profile.hpp"
#include "platform/system/guarded.hpp"
#include "state/variables.hpp"

inline constexpr const char* kSettingsFileName = "Roreru-947.ini";

// SYSTEM section.
extern std::atomic<int> giTemp_select_cel;  // CelcuisToFahen: 1 shows Fahrenheit
extern Guarded<std::string> Cart_Location;  // CartLocation
extern std::atomic<int> FleetActive;        // CartMangActive: 1 = cart reporting on
extern std::atomic<int> CartDataInterval;   // seconds between cart reports
extern Guarded<std::string> URLaddress;     // URLAddress: the cart service
extern std::atomic<int> URLDebugLink;
extern std::atomic<int> AutoDataLogger;     // 1 = start the data logger at start-up
extern std::atomic<int> StartBattPercent;   // charge percent that starts a wear run
extern std::atomic<int> StopBattPercent;    // charge percent that ends a wear run
extern std::atomic<int> SOHCalActive;
extern std::atomic<int> ShowSOHData;
extern std::atomic<int> ShowPowSavMenu;     // 1 = "Power Save Mode" menu item
extern std::atomic<int> giDistrActive;      // DistBoardActive
extern Guarded<std::string> NuresGUI;       // NurseGUI
extern std::atomic<int> LogTemp;            // 1 = temperature-rise log

// MAIL section.
extern Guarded<std::string> IPAddress;  // SMTP server
extern Guarded<std::string> MailTo;     // MailTO
extern Guarded<std::string> MailFrom;
extern Guarded<std::string> MailSubject;
extern std::atomic<int> giAutoShut_sw;       // AutoShutDown
extern std::atomic<int> giRecoverFlag_sw;    // RecoveryFlag
extern std::atomic<int> giBatteryFault_sw;   // BatteryFault
extern std::atomic<int> giBatteryFault_sw1;  // BatteryOverload
extern std::atomic<int> giBatteryFault_sw2;  // BatteryCycle
extern std::atomic<int> giBatteryMaint_sw;   // BatteryMaint
extern std::atomic<int> giBadBattery_sw;     // BadBattery
extern std::atomic<int> PortAddress;         // Port_Address
extern Guarded<std::string> MailStr1;
extern Guarded<std::string> MailStr2;
extern std::atomic<int> giEmailActive;       // EmailActive: master e-mail switch
extern std::atomic<int> giBatWarning_sw;     // BatWarning
extern std::atomic<int> giPasswordActive;    // PasswordActive
extern Guarded<std::string> IPPassword;

// USER section.
extern Guarded<std::string> ManualName;  // help document in the program directory

// Longest texts the settings hold.
inline constexpr std::size_t kCartLocationMax = 51;
inline constexpr std::size_t kURLaddressMax = 79;
inline constexpr std::size_t kNuresGUIMax = 19;
inline constexpr std::size_t kIPAddressMax = 79;
inline constexpr std::size_t kMailToMax = 255;
inline constexpr std::size_t kMailFromMax = 255;
inline constexpr std::size_t kMailSubjectMax = 255;
inline constexpr std::size_t kMailStrMax = 79;
inline constexpr std::size_t kIPPasswordMax = 79;
inline constexpr std::size_t kManualNameMax = 51;
inline constexpr std::size_t kApplicationItemMax = 99;

// Full path of the settings file, built anew on each call.
std::string SettingsFile();

// The settings file as it stands now: one parse, reused for as long as the
// file is unchanged (same file, size and modification time).
profile::IniFile ParsedSettings();

// Start-up: writes a new settings file when there is none, then reads it.
// False when the file is too large to be read (the defaults then apply and the
// file is left as it is).
bool InitSettingsFile();

// Writes every key of a new settings file with its default value.
void iniFile();

// Reads the SYSTEM, MAIL and USER settings into their globals.
void ReadSpectIni();

// The value of key in section APPLICATION, at most 99 characters; empty when
// the key is missing.
std::string GetApplicationIniLineItem(std::string_view key);

// Writes one key of the settings file; false when the file cannot be written.
bool WriteSetting(std::string_view section, std::string_view key, std::string_view value);

// Why the last WriteSetting on this thread failed, as the user is told: the
// settings file's path and the reason.
std::string SettingsWriteFailure();

// SOHCalculation as the settings file holds it.
std::string SOHCalculationText(float value);
