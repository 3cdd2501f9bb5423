/*
 * Keeps the SMTP password in its own owner-only file instead of the settings file.
 * SaveSmtpPassword checks the text, and WriteSecretFile writes it to a temporary file beside the
 * target, syncs it and renames it over the target, so a reader sees either the old file or the new
 * one whole. LoadSmtpPassword first moves a password still found under MAIL IPPassword into that
 * file and empties the key. It then reads the file through ReadSecretFile, which refuses anything
 * but a regular file of the effective user with no group or other permission bits. Each path ends
 * by setting IPPassword.
 */
#include "notify/smtp_password.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "state/settings.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "state/debug_log.hpp"
#include "state/variables.hpp"

namespace {

// Anything longer is not a password of ours.
constexpr std::size_t kMaxFileBytes = 4096;

// Closes the descriptor when the scope ends, so every early return in the reader and the writer
// releases it. Copying is deleted so that no two owners close the same number.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    // Closes now, to learn whether the data reached the file.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// Loops because write may take only part of the data; EINTR retries the same bytes. An error or a
// zero-byte write gives false and leaves the file partly written, for the caller to remove.
bool Writes(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// mkstemp makes the temporary file 0600 from its first moment, whatever the
// umask, so the secret is never readable by others, not even half-written.
bool WriteSecretFile(const std::string& path, std::string_view content) {
    // The temporary name lies in the program directory beside the target, so the final rename
    // stays within one file system and replaces the target in one step. mkostemp fills in the six
    // X's in temp's own buffer, which the unlink and rename below then use.
    std::string temp = sys::ProgramFile("." + std::string(kSmtpPasswordFileName) + ".XXXXXX");
    OwnedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    // Each step runs only if the one before it succeeded. fsync comes before the rename, so the
    // name never points at data not yet on disk. close is checked because a delayed write error
    // may show only there. rename comes last, so the target is replaced only by a complete file.
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && Writes(fd.get(), content) &&
                         ::fsync(fd.get()) == 0 && fd.close() && ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file goes away and an existing password file stays as it was.
    // After a successful rename the temporary name no longer exists, so nothing is removed.
    if (!written) ::unlink(temp.c_str());
    return written;
}

// The file's password, or empty when there is none or it may not be used.
std::string ReadSecretFile(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO placed under this name does not wait for a writer; the
    // S_ISREG check below then refuses it.
    OwnedFd fd(sys::OpenOwnFile(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // A missing file is the usual case of no password and is not logged; any other open error
        // is.
        if (errno != ENOENT)
            System_Logger(std::string(kSmtpPasswordFileName) + " cannot be read (" + sys::OwnFileErrorText(errno) +
                          "): not used");
        return {};
    }
    struct stat st {};
    // fstat works on the open descriptor, so the checks apply to the very file about to be read.
    // For example, mode 0640 has a group bit set and is refused, as is a file of 4097 bytes or
    // more.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        System_Logger(std::string(kSmtpPasswordFileName) +
                      " not used: it must be a file of our own that only we can read (mode 0600)");
        return {};
    }
    // Reads up to the size fstat reported. If the file shrank meanwhile, the loop ends early and
    // resize keeps only the bytes read; if it grew, the extra bytes are not read.
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    // The same cleaning and cap are applied as to a password moved from the settings file, so both
    // sources give IPPassword the same form.
    return CutText(WithoutControlCharacters(std::move(content)), kIPPasswordMax);
}

}  // namespace

bool SaveSmtpPassword(std::string_view password) {
    // Refuses rather than cleans. Nothing is written and IPPassword keeps its old value.
    if (password.size() > kIPPasswordMax || std::any_of(password.begin(), password.end(), IsControlCharacter))
        return false;
    if (!WriteSecretFile(sys::ProgramFile(kSmtpPasswordFileName), password)) {
        System_Logger(std::string(kSmtpPasswordFileName) + " cannot be written");
        return false;
    }
    // IPPassword changes only after the file is in place, so memory and file agree.
    IPPassword.set(std::string(password));
    return true;
}

void LoadSmtpPassword() {
    // A non-empty value here is a password still stored the old way, in the settings file.
    const auto old = profile::ReadProfileValue("MAIL", "IPPassword", SettingsFile());
    if (old && !old->empty()) {
        // Cleaned and cut first, because SaveSmtpPassword refuses a value with control characters
        // or one longer than kIPPasswordMax.
        const std::string password = CutText(WithoutControlCharacters(*old), kIPPasswordMax);
        // The key is emptied only after the file write succeeded, so the password is never gone
        // from both places. If only the emptying fails, the file already holds the password and
        // the next start repeats the move.
        if (SaveSmtpPassword(password) && WriteSetting("MAIL", "IPPassword", "")) {
            System_Logger(std::string("The SMTP password moved from ") + kSettingsFileName + " to " +
                          kSmtpPasswordFileName);
        } else {
            // Kept for this run; the move is tried again at the next start.
            IPPassword.set(password);
            // Returns without reading the file, so the value from the settings file is the one
            // used for this run.
            return;
        }
    }
    // Reached when there was no old value or after a successful move. The file is read again
    // rather than reusing the saved text, and a file refused by ReadSecretFile gives an empty
    // IPPassword.
    IPPassword.set(ReadSecretFile(sys::ProgramFile(kSmtpPasswordFileName)));
}
