#include "state/debug_log.hpp"

#include <cstdarg>
#include <cstdio>

#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"

namespace {

// The whole line, line end included, fits 167 characters.
constexpr std::size_t kLineMax = 167;

}  // namespace

int System_Logger(std::string_view text) {
    if (DebugMode.load() == 0) return 0;

    const sys::CalendarTime now = sys::CalendarNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%d/%d %d:%d:%d ", now.month, now.day, now.year, now.hour, now.minute,
                  now.second);
    std::string line = stamp;
    line.append(text);
    // A cut line keeps its line end, so the next line never runs into it.
    if (line.size() > kLineMax - 1) line.resize(kLineMax - 1);
    line.push_back('\n');

    // The log is a text-mode file: every line end is written as CR LF.
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }

    switch (sys::AppendToProgramFile("System_Log.txt", out)) {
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
