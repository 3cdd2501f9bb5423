#pragma once
// The data logger: a CSV file with a header block (battery setup, maintenance
// state, state of health and the technician's note) and one row of readings a
// minute, written by the poll thread while `logger` is 1. Started from the
// technician panel's "Data Logger" toggle into a file of the technician's
// choice, or at start-up with AutoDataLogger 1 into Log/Log-MM-DD-YYYY.csv.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system/guarded.hpp"

extern std::atomic<int> LoggerToggle;     // 1 after a click that started the file selection
// The logger's own file, full path; kept whole, as a cut path would name another file.
extern Guarded<std::string> DataLogFile;
extern std::atomic<int> msg_loop;         // 1 while a header waits for its note
inline constexpr std::size_t kLoggerNoteMax = 80;
// Seconds between two rows.
inline constexpr long long kLoggerRowSpacing = 60;

// The technician panel's "Data Logger" toggle: a click while logging stops it,
// else the file selection starts.
int Logger_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);
void Logger_call();
// Opens the file (emptying a file the technician chose; the logger's own dated
// file keeps its rows), asks for the note and writes the header block. 1 when
// the header was written, 0 when the file cannot be opened.
int CreateLoggerHeader();
// "__Continue" of the notes prompt.
int OKCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// Appends one row of the latest readings (only while logging).
void CreateLogFile();

// Start-up with AutoDataLogger 1: opens today's file in the Log folder and
// asks for the note without holding the caller; the answer writes a new header
// block after whatever the file already holds and starts the rows.
void StartAutoDataLogger();

// Installs the logger's callbacks.
void RegisterDataLoggerCallbacks();
