#pragma once
// Private-profile (ini) files: "[section]" lines open sections, "key=value"
// lines hold the settings. Section and key names match without regard to
// case; keys and values are read with their surrounding blanks removed, and a
// value in double quotes loses its quotes.
//
// Every write rewrites the whole file through a temporary file in the same
// directory that is renamed into place, so a reader (or a crash) sees the old
// file or the new one, never half of one. Writes are serialised within the
// process. Nothing here throws.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace profile {

// Files bigger than this are not ours: reads treat them as missing, writes
// leave them alone.
inline constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;

// The value of key in section, or nothing when the file, the section or the
// key is missing (or the file cannot be read).
std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            const std::string& path);

// Replaces path with content: a temporary file beside it, flushed to disk,
// then renamed over, so the file is never seen half-written. mode: the new
// file's permissions, or 0 for the default ones. False when it cannot.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode);

// The same lookup in ini text held in memory (a file's whole content).
std::optional<std::string> ReadProfileValueFromText(std::string_view section, std::string_view key,
                                                    std::string_view content);

// The value of key in section, or fallback when it is missing. A key that is
// present with an empty value reads as the empty text.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, const std::string& path);

// Sets one key. An existing key's line is replaced where it stands; a new key
// goes after the last line of its section; a new section goes at the end of
// the file. A new file gets CRLF line ends, an existing one keeps its own.
// False when the file cannot be read or written (missing directory, read-only
// file or directory, not a regular file) or when a name or the value would
// break the file's layout (line breaks, '=' in a key, ']' in a section).
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path);

}  // namespace profile
