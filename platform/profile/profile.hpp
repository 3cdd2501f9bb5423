#pragma once
// Private-profile (ini) files: "[section]" lines open sections, "key=value"
// lines hold the settings. Section and key names match without regard to
// case; keys and values are read with their surrounding blanks removed, and a
// value in double quotes loses its quotes. Only the first section of a name
// counts, and in it the first line of a key. A line ends at LF, CR LF,
// CR CR LF or a lone CR, so files from any system read alike and no name or
// value keeps a CR.
//
// Every write rewrites the whole file through a temporary file in the same
// directory that is renamed into place, so a reader (or a crash) sees the old
// file or the new one, never half of one. Writes are serialised within the
// process. Nothing here throws.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace profile {

// Files bigger than this are not ours: reads treat them as missing, writes
// leave them alone.
inline constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;

enum class FileStatus {
    Ok,
    Missing,     // no such file
    TooLarge,    // bigger than kMaxFileSize: not read
    Unreadable,  // not a regular file, or a read failed
};

// A file read and parsed once, for reading many keys from it. A file that is
// not Ok reads as if it had no keys.
class IniFile {
public:
    IniFile();
    static IniFile Read(const std::string& path);
    // The same rules applied to ini text held in memory.
    static IniFile FromText(std::string_view content);

    FileStatus status() const { return status_; }
    // The value of key in section, or nothing when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // The value, or fallback when it is missing.
    std::string Get(std::string_view section, std::string_view key, std::string_view fallback) const;

private:
    struct Index;
    FileStatus status_ = FileStatus::Missing;
    std::shared_ptr<const Index> index_;  // immutable, so copies may share it
};

// The value of key in section, or nothing when the file, the section or the
// key is missing (or the file cannot be read). Each call reads and parses the
// whole file: to read many keys, read an IniFile once.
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
// A value that a read would change (a blank at either end, or double quotes
// around it) is written in double quotes, so it reads back byte for byte.
// False when the file cannot be read or written (missing directory, read-only
// file or directory, not a regular file) or when a name or the value would
// break the file's layout (line breaks, '=' in a key, ']' in a section).
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path);

// Why the last WritePrivateProfileString on this thread failed: its errno
// value, or 0 when it succeeded or when the layout rule refused it.
int LastWriteError();

}  // namespace profile
