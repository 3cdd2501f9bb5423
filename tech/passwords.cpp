/*
 * Checks typed text against access-level entries stored as "<length>:<salted hash>" in the access
 * file, hashing only the first <length> characters. It also writes new entries and the technician
 * password file. DefaultsText supplies the built-in defaults, or a test file's contents after
 * SetAccessDefaultsFile. EnsureAccessFile writes them to the program directory under a mutex, and
 * only when no regular file is there. MatchAccessLevel reads from that file and falls back to the
 * defaults text only when the file cannot be ensured.
 */
#include "tech/passwords.hpp"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/profile/profile.hpp"
#include "platform/system/guarded.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/secret_hash.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"

namespace {

constexpr const char* kSection = "ACCESS";
Guarded<std::string> g_defaults_file;
// A registry reset drops any test path, so the built-in defaults answer again.
const ResetRegistration kReset([] { g_defaults_file.set(""); });
// The prompt and a password change may both create the file.
std::mutex g_create_mutex;

std::string EntryKey(int entry) { return "Entry" + std::to_string(entry); }

std::string DefaultsText() {
    const std::string path = g_defaults_file.get();
    if (path.empty()) return std::string(BuiltInAccessDefaults());
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A path that cannot be opened yields empty text, which EnsureAccessFile treats as no
    // defaults.
    if (in) text << in.rdbuf();
    return text.str();
}

// "<length>:<salted hash>" split into its two parts.
bool ParseEntry(const std::string& value, std::size_t& length, std::string& hash) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) return false;
    // "6:ab" gives length 6; "6x:ab" stops before the colon and "0:ab" is refused.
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
    // A directory of that name is not taken as the file, so the write below is still tried.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    const std::string defaults = DefaultsText();
    return !defaults.empty() && profile::ReplaceFile(target, defaults, 0600);
}

int MatchAccessLevel(std::string_view typed) {
    const std::string file = sys::ProgramFile(kAccessFileName);
    std::optional<std::string> defaults;
    // Defaults are read only when the file cannot be had; otherwise each entry comes from the
    // file.
    if (!EnsureAccessFile()) defaults = DefaultsText();
    for (int entry = 1; entry <= kAccessEntries; ++entry) {
        const std::string key = EntryKey(entry);
        const auto value = defaults ? profile::ReadProfileValueFromText(kSection, key, *defaults)
                                    : profile::ReadProfileValue(kSection, key, file);
        std::size_t length = 0;
        std::string hash;
        if (!value || !ParseEntry(*value, length, hash)) continue;
        // Refused before any work, so a hand-edited entry cannot stall the prompt.
        if (!sys::HashIterationsAccepted(hash)) {
            System_Loggerf("%s Entry%d ignored: no iteration count within %d to %d",
                           defaults ? "Access defaults" : kAccessFileName, entry, sys::kMinHashIterations,
                           sys::kMaxHashIterations);
            continue;
        }
        // With a stored length of 4, "abcdXY" is checked as "abcd" and "abc" is skipped.
        if (typed.size() < length) continue;
        // Entry n grants PASSWORDLEVEL[n - 1], so entries 3 and 5 both give level 3.
        if (sys::CheckSaltedHash(typed.substr(0, length), hash)) return PASSWORDLEVEL[entry - 1];
    }
    return 0;
}

bool SetAccessPassword(int entry, std::string_view password) {
    if (entry < 1 || entry > kAccessEntries || password.empty()) return false;
    // A file begun with this one entry would drop the other five defaults.
    if (!EnsureAccessFile()) return false;
    // A six-letter password is stored as "6:" followed by its salted hash.
    const std::string value = std::to_string(password.size()) + ":" + sys::SaltedHash(password);
    return profile::WritePrivateProfileString(kSection, EntryKey(entry), value,
                                              sys::ProgramFile(kAccessFileName));
}

std::string DefaultTechnicianHash() {
    return profile::ReadProfileValueFromText(kSection, "Technician", DefaultsText()).value_or("");
}

bool SetTechnicianPassword(std::string_view password, std::string& line) {
    if (password.empty()) return false;
    line = sys::SaltedHash(password);
    // line already holds the new hash when the replace fails.
    return profile::ReplaceFile(sys::ProgramFile(kPasswordFileName), line + "\n", 0600);
}
