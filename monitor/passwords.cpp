#include "monitor/passwords.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/profile/profile.hpp"
#include "platform/system/guarded.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/secret_hash.hpp"

namespace {

constexpr const char* kSection = "ACCESS";
Guarded<std::string> g_defaults_file;
// The prompt and a password change may both create the file.
std::mutex g_create_mutex;

std::string EntryKey(int entry) { return "Entry" + std::to_string(entry); }

std::string DefaultsText() {
    const std::string path = g_defaults_file.get();
    if (path.empty()) return std::string(BuiltInAccessDefaults());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes through a temporary name that is renamed into place, so a
// half-written file is never taken as the real one.
bool CreateOwnerOnlyFile(const std::string& target, std::string_view content) {
    const std::string temp = target + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The file is only ours even when it was left behind with wider rights.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// "<length>:<salted hash>" split into its two parts.
bool ParseEntry(const std::string& value, std::size_t& length, std::string& hash) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) return false;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + colon, length);
    if (ec != std::errc{} || end != value.data() + colon || length == 0) return false;
    hash = value.substr(colon + 1);
    return !hash.empty();
}

}  // namespace

void SetAccessDefaultsFile(std::string path) { g_defaults_file.set(std::move(path)); }

bool EnsureAccessFile() {
    const std::string target = sys::ProgramFile(kAccessFileName);
    std::lock_guard lock(g_create_mutex);
    // Any regular file there is the owner's, even one we cannot read.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    const std::string defaults = DefaultsText();
    return !defaults.empty() && CreateOwnerOnlyFile(target, defaults);
}

int MatchAccessLevel(std::string_view typed) {
    const std::string file = sys::ProgramFile(kAccessFileName);
    std::optional<std::string> defaults;
    if (!EnsureAccessFile()) defaults = DefaultsText();
    for (int entry = 1; entry <= kAccessEntries; ++entry) {
        const std::string key = EntryKey(entry);
        const auto value = defaults ? profile::ReadProfileValueFromText(kSection, key, *defaults)
                                    : profile::ReadProfileValue(kSection, key, file);
        std::size_t length = 0;
        std::string hash;
        if (!value || !ParseEntry(*value, length, hash)) continue;
        if (typed.size() < length) continue;
        if (sys::CheckSaltedHash(typed.substr(0, length), hash)) return PASSWORDLEVEL[entry - 1];
    }
    return 0;
}

bool SetAccessPassword(int entry, std::string_view password) {
    if (entry < 1 || entry > kAccessEntries || password.empty()) return false;
    // A file begun with this one entry would drop the other five defaults.
    if (!EnsureAccessFile()) return false;
    const std::string value = std::to_string(password.size()) + ":" + sys::SaltedHash(password);
    return profile::WritePrivateProfileString(kSection, EntryKey(entry), value,
                                              sys::ProgramFile(kAccessFileName));
}

std::string DefaultTechnicianHash() {
    return profile::ReadProfileValueFromText(kSection, "Technician", DefaultsText()).value_or("");
}
