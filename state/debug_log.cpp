#include "state/debug_log.hpp"

#include <cstdarg>
#include <cstdio>

#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"

namespace {

// The whole line, its line end (CR LF, as a text-mode file writes it)
// included, fits 167 characters.
constexpr std::size_t kLineMax = 167;
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

int System_Logger(std::string_view text) {
    if (DebugMode.load() == 0) return 0;

    const sys::CalendarTime now = sys::CalendarNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%d/%d %d:%d:%d ", now.month, now.day, now.year, now.hour, now.minute,
                  now.second);
    std::string line = stamp;
    // A caller's own line end gives way to the line's; breaks inside a text
    // are written as \n and \r, so one call stays one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    for (const char& c : text) {
        const std::string_view piece = c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string_view(&c, 1);
        // A cut line keeps its line end within the limit and never splits an escape.
        if (line.size() + piece.size() + kLineEnd.size() > kLineMax) break;
        line.append(piece);
    }
    line.append(kLineEnd);

    switch (sys::AppendToProgramFile("System_Log.txt", line)) {
        case sys::AppendResult::NotOpened: return 0;
        case sys::AppendResult::Incomplete: return -1;
        case sys::AppendResult::Written: return 0;
    }
    return -1;
}

int System_Loggerf(const char* format, ...) {
    if (DebugMode.load() == 0) return 0;
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return System_Logger(buffer);
}

void TextBox_Out(std::string_view) {}
