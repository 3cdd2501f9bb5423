/*
 * Keeps the program directory in a guarded string that is filled from the environment the first
 * time it is asked for while empty, and builds paths inside it. ProgramFile, AppendToProgramFile
 * and EnsureProgramDir all go through ProgramDir, so a SetProgramDir made before them decides
 * where files land. An empty string set later makes the next call fall back to the default.
 */
#include "platform/system/program_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/system/guarded.hpp"
#include "platform/system/own_file.hpp"

namespace sys {
namespace {

Guarded<std::string> g_dir;

std::string DefaultDir() {
    // An empty XDG_DATA_HOME counts as unset, as does an empty HOME. With neither, the relative
    // name is resolved against the current working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/roreru947";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/roreru947";
    return "roreru947";
}

}  // namespace

std::string ProgramDir() {
    return g_dir.update([](std::string& dir) {
        // Filled and returned in one update, so the default is worked out only while the stored
        // value is empty.
        if (dir.empty()) dir = DefaultDir();
        return dir;
    });
}

void SetProgramDir(std::string dir) { g_dir.set(std::move(dir)); }

std::string ProgramFile(const std::string& name) { return ProgramDir() + "/" + name; }

AppendResult AppendToProgramFile(const std::string& name, std::string_view data) {
    const std::string path = ProgramFile(name);
    const int fd = OpenOwnFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return AppendResult::NotOpened;
    // A single write call: a short write or a failed close gives Incomplete, and the rest is not
    // retried.
    const ssize_t written = ::write(fd, data.data(), data.size());
    const int closed = ::close(fd);
    return written == static_cast<ssize_t>(data.size()) && closed == 0 ? AppendResult::Written
                                                                       : AppendResult::Incomplete;
}

bool EnsureProgramDir() {
    std::error_code ec;
    const std::string dir = ProgramDir();
    std::filesystem::create_directories(dir, ec);
    // The error from create_directories is dropped into ec. is_directory decides, so a directory
    // made by someone else in between still counts.
    return std::filesystem::is_directory(dir, ec);
}

}  // namespace sys
