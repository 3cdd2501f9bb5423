#include "monitor/passwords.hpp"

#include <charconv>
#include <filesystem>

#include "platform/system/guarded.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/secret_hash.hpp"

namespace {

constexpr const char* kSection = "ACCESS";
Guarded<std::string> g_defaults;

std::string EntryKey(int entry) { return "Entry" + std::to_string(entry); }

// The folder of the running program, for the defaults shipped beside it.
std::string ProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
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

void SetAccessDefaultsFile(std::string path) { g_defaults.set(std::move(path)); }

std::string AccessDefaultsFile() {
    std::string path = g_defaults.get();
    return path.empty() ? ProgramFolder() + "/" + kAccessDefaultsName : path;
}

bool EnsureAccessFile() {
    const std::string target = sys::ProgramFile(kAccessFileName);
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) return true;
    const std::string defaults = AccessDefaultsFile();
    if (!std::filesystem::exists(defaults, ec)) return false;
    // Copy through a temporary name so a half-written file is never taken as the real one.
    const std::string temp = target + ".new";
    std::filesystem::copy_file(defaults, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    std::filesystem::rename(temp, target, ec);
    return !ec;
}

int MatchAccessLevel(std::string_view typed) {
    EnsureAccessFile();
    const std::string file = sys::ProgramFile(kAccessFileName);
    for (int entry = 1; entry <= kAccessEntries; ++entry) {
        std::size_t length = 0;
        std::string hash;
        if (!ParseEntry(profile::GetPrivateProfileString(kSection, EntryKey(entry), "", file), length, hash)) continue;
        if (typed.size() < length) continue;
        if (sys::CheckSaltedHash(typed.substr(0, length), hash)) return PASSWORDLEVEL[entry - 1];
    }
    return 0;
}

bool SetAccessPassword(int entry, std::string_view password) {
    if (entry < 1 || entry > kAccessEntries || password.empty()) return false;
    EnsureAccessFile();
    const std::string value = std::to_string(password.size()) + ":" + sys::SaltedHash(password);
    return profile::WritePrivateProfileString(kSection, EntryKey(entry), value,
                                              sys::ProgramFile(kAccessFileName));
}

std::string DefaultTechnicianHash() {
    return profile::GetPrivateProfileString(kSection, "Technician", "", AccessDefaultsFile());
}
