#include "platform/profile/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/system/own_file.hpp"

namespace profile {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNewFileEol = "\r\n";

// One read-modify-write at a time: both threads write the settings file.
std::mutex g_write_mutex;
unsigned g_temp_counter = 0;  // guarded by g_write_mutex
thread_local int t_write_error = 0;  // see LastWriteError

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Keeps errno: a failure's cause must survive the clean-up.
    ~Fd() {
        const int saved = errno;
        if (fd_ >= 0) ::close(fd_);
        errno = saved;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close (a late write error) can be seen.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes a temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        const int saved = errno;
        if (!committed_) ::unlink(path_.c_str());
        errno = saved;
    }
    const std::string& path() const { return path_; }
    void commit() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

struct LineView {
    std::string_view text;  // without its line end
    std::string_view eol;   // empty for a last line without one
};

// Takes the first line off rest. A line ends at LF, CR LF, CR CR LF (a file
// converted twice) or a lone CR (CR-only files, or a stray one at the end).
// Plain pointer work: a file may hold millions of empty lines.
LineView TakeLine(std::string_view& rest) {
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    const char* text = begin;
    while (text != end && *text != '\n' && *text != '\r') ++text;
    const char* next = text;
    if (next != end) {
        if (*next == '\r' && end - next >= 3 && next[1] == '\r' && next[2] == '\n') next += 3;
        else if (*next == '\r' && end - next >= 2 && next[1] == '\n') next += 2;
        else next += 1;
    }
    rest = std::string_view(next, static_cast<std::size_t>(end - next));
    return {std::string_view(begin, static_cast<std::size_t>(text - begin)),
            std::string_view(text, static_cast<std::size_t>(next - text))};
}

std::string_view WithoutBom(std::string_view content) {
    if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
    return content;
}

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

Parsed Classify(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    if (trimmed.starts_with('[')) {
        std::string_view name = trimmed.substr(1);
        if (const auto close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
        return {LineKind::Section, Trim(name), {}};
    }
    if (trimmed.starts_with(';')) return {};
    const auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return {};
    return {LineKind::Key, Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// Reads the whole file into content; st receives its attributes.
FileStatus LoadFile(const std::string& path, std::string& content, struct stat& st) {
    // A link in the file's place is not read (ELOOP), nor written through:
    // the write that follows a failed read is refused.
    Fd fd(sys::OpenOwnFile(path, O_RDONLY | O_NOCTTY));
    if (!fd.valid()) return errno == ENOENT ? FileStatus::Missing : FileStatus::Unreadable;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileStatus::Unreadable;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) return FileStatus::TooLarge;
    content.clear();
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileStatus::Unreadable;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while we read it; stay bounded all the same.
        if (content.size() > kMaxFileSize) return FileStatus::TooLarge;
    }
    return FileStatus::Ok;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}


bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool ValidSection(std::string_view section) {
    return !section.empty() && !HasLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view key) {
    return !key.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos && !key.starts_with('[') &&
           !key.starts_with(';');
}

// A value a read would change is quoted: the reader strips blanks at the ends
// and one pair of surrounding quotes.
std::string StoredValue(std::string_view value) {
    const bool blankEnd =
        !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                           kBlanks.find(value.back()) != std::string_view::npos);
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    std::string out;
    if (blankEnd || quoted) out.push_back('"');
    out.append(value);
    if (blankEnd || quoted) out.push_back('"');
    return out;
}

// content with key set to keyLine in section; every other byte stays as it
// was. One pass over the lines, nothing stored per line, whatever the size.
std::string WithKeyLine(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view keyLine) {
    const std::size_t bodyStart = content.size() - WithoutBom(content).size();
    std::string_view rest = content.substr(bodyStart);
    std::string_view eol;  // for lines we add: the file's own, that of its first line
    std::string_view lastEol;
    bool inSection = false;
    bool found = false;
    std::size_t insertAt = 0;    // just past the text of the section's last non-blank line
    std::string_view insertEol;  // that line's own line end
    while (!rest.empty()) {
        const std::size_t begin = content.size() - rest.size();
        const LineView line = TakeLine(rest);
        if (eol.empty()) eol = line.eol;
        lastEol = line.eol;
        const Parsed p = Classify(line.text);
        if (p.kind == LineKind::Section) {
            if (inSection) break;
            inSection = found = SameName(p.name, section);
        } else if (inSection && p.kind == LineKind::Key && SameName(p.name, key)) {
            std::string out(content.substr(0, begin));
            out.append(keyLine).append(content.substr(begin + line.text.size()));
            return out;
        }
        if (inSection && !Trim(line.text).empty()) {
            insertAt = begin + line.text.size();
            insertEol = line.eol;
        }
    }
    if (eol.empty()) eol = kNewFileEol;

    std::string out;
    if (found) {
        // After the section's last non-blank line, so a blank line that
        // separates it from the next section stays a separator.
        out.append(content.substr(0, insertAt)).append(insertEol.empty() ? eol : insertEol);
        out.append(keyLine).append(eol).append(content.substr(insertAt + insertEol.size()));
        return out;
    }
    out.append(content);
    // A last line without a line end must not run into the new section.
    if (content.size() > bodyStart && lastEol.empty()) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(keyLine).append(eol);
    return out;
}

}  // namespace

// Replaces path with content: temporary file beside it, flushed to disk, then
// renamed over, so the file is never seen half-written. mode: the old file's
// permissions, or 0 for a new file, which is made 0644 whatever the umask (a
// world-writable settings file would let anyone change the shutdown).
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;

    const std::string base = (dir == "/" ? "" : dir) + "/." + name + "." + std::to_string(::getpid()) + ".";
    int raw = -1;
    std::string tempPath;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        tempPath = base + std::to_string(++g_temp_counter) + ".tmp";
        raw = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (raw < 0 && errno != EEXIST) return false;
    }
    if (raw < 0) return false;
    Fd fd(raw);
    TempFile temp(tempPath);

    if (::fchmod(fd.get(), (mode != 0 ? mode : 0644) & 07777) != 0) return false;
    if (!WriteAll(fd.get(), content)) return false;
    if (::fsync(fd.get()) != 0) return false;
    if (!fd.close()) return false;
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return false;
    temp.commit();

    // Make the rename itself durable; the new file is in place either way.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) ::fsync(dirFd.get());
    return true;
}

struct IniFile::Index {
    // Views into content, in file order; lookups take the first match, as
    // only the first section of a name and its first line of a key count.
    // Plain vectors: cheap to build even from millions of lines.
    struct Entry {
        std::string_view name;
        std::string_view value;
    };
    struct Section {
        std::string_view name;
        std::size_t first;  // its entries: [first, end)
        std::size_t end;
    };

    Index(const Index&) = delete;  // the views point into this one's content
    Index& operator=(const Index&) = delete;

    explicit Index(std::string text) : content(std::move(text)) {
        std::string_view rest = WithoutBom(content);
        while (!rest.empty()) {
            const std::string_view line = TakeLine(rest).text;
            if (line.empty()) continue;
            const Parsed p = Classify(line);
            if (p.kind == LineKind::Section) {
                sections.push_back({p.name, entries.size(), entries.size()});
            } else if (p.kind == LineKind::Key && !sections.empty()) {
                entries.push_back({p.name, p.value});
                sections.back().end = entries.size();
            }
        }
    }

    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const {
        for (const Section& s : sections) {
            if (!SameName(s.name, section)) continue;
            for (std::size_t i = s.first; i < s.end; ++i) {
                if (SameName(entries[i].name, key)) return entries[i].value;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    const std::string content;
    std::vector<Section> sections;
    std::vector<Entry> entries;
};

IniFile::IniFile() = default;

IniFile IniFile::Read(const std::string& path) {
    std::string content;
    struct stat st {};
    IniFile file;
    file.status_ = LoadFile(path, content, st);
    if (file.status_ == FileStatus::Ok) file.index_ = std::make_shared<const Index>(std::move(content));
    return file;
}

IniFile IniFile::FromText(std::string_view content) {
    IniFile file;
    file.status_ = FileStatus::Ok;
    file.index_ = std::make_shared<const Index>(std::string(content));
    return file;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    if (!index_ || section.empty() || key.empty()) return std::nullopt;
    const auto value = index_->Find(section, key);
    if (!value) return std::nullopt;
    return std::string(Unquote(*value));
}

std::string IniFile::Get(std::string_view section, std::string_view key, std::string_view fallback) const {
    if (auto value = Value(section, key)) return std::move(*value);
    return std::string(fallback);
}

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            const std::string& path) {
    return IniFile::Read(path).Value(section, key);
}

std::optional<std::string> ReadProfileValueFromText(std::string_view section, std::string_view key,
                                                    std::string_view content) {
    return IniFile::FromText(content).Value(section, key);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& path) {
    return IniFile::Read(path).Get(section, key, fallback);
}

namespace {

// The write itself; errno tells why when it returns false (0: the names or
// the value would break the file's layout).
bool WriteKey(std::string_view section, std::string_view key, std::string_view value, const std::string& path) {
    section = Trim(section);
    key = Trim(key);
    errno = 0;
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return false;

    std::lock_guard lock(g_write_mutex);

    std::string content;
    struct stat st {};
    mode_t mode = 0;
    switch (LoadFile(path, content, st)) {
        case FileStatus::TooLarge:
            errno = EFBIG;
            return false;
        case FileStatus::Unreadable:
            // Not ours to rewrite; errno says why (a link, not a regular file).
            if (S_ISDIR(st.st_mode)) errno = EISDIR;
            return false;
        case FileStatus::Missing:
            break;
        case FileStatus::Ok:
            // A read-only settings file stays as it is, whoever runs us.
            if ((st.st_mode & 0222) == 0) {
                errno = EACCES;
                return false;
            }
            if (::access(path.c_str(), W_OK) != 0) return false;
            mode = st.st_mode;
            break;
    }

    const std::string keyLine = std::string(key) + "=" + StoredValue(value);
    return ReplaceFile(path, WithKeyLine(content, section, key, keyLine), mode);
}

}  // namespace

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path) {
    const bool written = WriteKey(section, key, value, path);
    t_write_error = written ? 0 : errno;
    return written;
}

int LastWriteError() { return t_write_error; }

}  // namespace profile
