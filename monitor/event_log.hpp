#pragma once
// The controller's event records as text: the event names, the time, date and
// time-remaining texts, the event-log file's header and rows, and the line
// that carries one event to the cart-management service.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One record of the controller's event memory, as read (low byte first).
using EventRecord = std::array<std::uint8_t, 32>;

inline constexpr const char* kEventLogFileName = "Log_file_940.csv";
inline constexpr std::uint16_t kEmptyEventDate = 0xFFFF;  // date word of an empty slot

// Names of the sixteen event types (bits 15 to 12 of the kind word).
extern const char* const EventNames[16];

// "%2d:%2d:%2d   " of the time word: seconds from firmware 3.05 on in units of 2.
std::string Get_ContollerTime(int versionNumber, std::uint16_t timeWord);
// "%2d/%2d/%d " of the date word: month, day, year.
std::string Get_ContollerDate(std::uint16_t dateWord);
// Minutes remaining as "%02d:%02d", or "--:--" from 72 hours on.
std::string TimeRemainingText(int minutes);

std::uint16_t EventWord(const EventRecord& record, std::size_t offset);
inline std::uint16_t EventDateWord(const EventRecord& record) { return EventWord(record, 2); }

// The header line of an event-log file, line feed included.
std::string EventLogHeader();
// One row of an event-log file for the record, line feed included; the serial
// number is the unit's, the texts follow the controller's firmware version.
std::string EventLogRow(const EventRecord& record);
// The event line for the cart-management service, line feed included.
std::string EventReportLine(const EventRecord& record);

// Removes commas and control characters (codes 0 to 31 and 127) in place and
// returns the text, so that a setting cannot add fields or lines to a
// comma-separated line.
std::string& CheckForComma(std::string& text);
