#include "platform/profile/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace profile {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNewFileEol = "\r\n";

// One read-modify-write at a time: both threads write the settings file.
std::mutex g_write_mutex;
unsigned g_temp_counter = 0;  // guarded by g_write_mutex

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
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
        if (!committed_) ::unlink(path_.c_str());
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

struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n", or empty for a last line without one
};

struct Document {
    std::string bom;  // kept as found, so an editor's byte-order mark survives a write
    std::vector<Line> lines;
    std::string eol{kNewFileEol};  // line end for lines we add: the file's own
};

Document Parse(std::string_view content) {
    Document doc;
    if (content.starts_with(kBom)) {
        doc.bom = kBom;
        content.remove_prefix(kBom.size());
    }
    bool eolSeen = false;
    while (!content.empty()) {
        const auto nl = content.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = content;
            content = {};
        } else {
            std::string_view text = content.substr(0, nl);
            if (text.ends_with('\r')) {
                text.remove_suffix(1);
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.text = text;
            content.remove_prefix(nl + 1);
            if (!eolSeen) {
                doc.eol = line.eol;
                eolSeen = true;
            }
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string out = doc.bom;
    for (const Line& line : doc.lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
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

struct SectionSpan {
    std::size_t header;
    std::size_t end;  // index of the next section's header, or the line count
};

std::optional<SectionSpan> FindSection(const Document& doc, std::string_view section) {
    const auto& lines = doc.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Classify(lines[i].text);
        if (p.kind != LineKind::Section || !SameName(p.name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && Classify(lines[end].text).kind != LineKind::Section) ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const Document& doc, const SectionSpan& span, std::string_view key) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        const Parsed p = Classify(doc.lines[i].text);
        if (p.kind == LineKind::Key && SameName(p.name, key)) return i;
    }
    return std::nullopt;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

enum class Load { Ok, Missing, Failed };

// Reads the whole file into content; st receives its attributes.
Load LoadFile(const std::string& path, std::string& content, struct stat& st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return errno == ENOENT ? Load::Missing : Load::Failed;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Load::Failed;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) return Load::Failed;
    content.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Load::Failed;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while we read it; stay bounded all the same.
        if (content.size() > kMaxFileSize) return Load::Failed;
    }
    return Load::Ok;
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

// Gives the line before index a line end, so that a line inserted there does
// not run into it.
void EndLineBefore(Document& doc, std::size_t index) {
    if (index > 0 && doc.lines[index - 1].eol.empty()) doc.lines[index - 1].eol = doc.eol;
}

}  // namespace

// Replaces path with content: temporary file beside it, flushed to disk, then
// renamed over, so the file is never seen half-written. mode: the old file's
// permissions, or 0 for a new file (which then gets the default ones).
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

    if (mode != 0 && ::fchmod(fd.get(), mode & 07777) != 0) return false;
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

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            const std::string& path) {
    std::string content;
    struct stat st {};
    if (LoadFile(path, content, st) != Load::Ok) return std::nullopt;
    return ReadProfileValueFromText(section, key, content);
}

std::optional<std::string> ReadProfileValueFromText(std::string_view section, std::string_view key,
                                                    std::string_view content) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty()) return std::nullopt;
    const Document doc = Parse(content);
    const auto span = FindSection(doc, section);
    if (!span) return std::nullopt;
    const auto index = FindKey(doc, *span, key);
    if (!index) return std::nullopt;
    return std::string(Unquote(Classify(doc.lines[*index].text).value));
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& path) {
    if (auto value = ReadProfileValue(section, key, path)) return std::move(*value);
    return std::string(fallback);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& path) {
    section = Trim(section);
    key = Trim(key);
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return false;

    std::lock_guard lock(g_write_mutex);

    std::string content;
    struct stat st {};
    mode_t mode = 0;
    switch (LoadFile(path, content, st)) {
        case Load::Failed:
            return false;
        case Load::Missing:
            break;
        case Load::Ok:
            // A read-only settings file stays as it is, whoever runs us.
            if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return false;
            mode = st.st_mode;
            break;
    }

    Document doc = Parse(content);
    std::string keyLine = std::string(key) + "=" + std::string(value);
    if (const auto span = FindSection(doc, section)) {
        if (const auto index = FindKey(doc, *span, key)) {
            doc.lines[*index].text = std::move(keyLine);
        } else {
            // After the section's last non-blank line, so a blank line that
            // separates it from the next section stays a separator.
            std::size_t at = span->end;
            while (at > span->header + 1 && Trim(doc.lines[at - 1].text).empty()) --at;
            EndLineBefore(doc, at);
            const auto pos = doc.lines.begin() + static_cast<std::ptrdiff_t>(at);
            doc.lines.insert(pos, Line{std::move(keyLine), doc.eol});
        }
    } else {
        EndLineBefore(doc, doc.lines.size());
        std::string header(1, '[');
        header.append(section).push_back(']');
        doc.lines.push_back(Line{std::move(header), doc.eol});
        doc.lines.push_back(Line{std::move(keyLine), doc.eol});
    }
    return ReplaceFile(path, Serialize(doc), mode);
}

}  // namespace profile
