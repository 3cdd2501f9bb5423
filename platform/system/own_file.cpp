/*
 * Opens, reads, checks and truncates files only when the path names a regular file itself, never a
 * link, fifo, device or directory. OpenOwnFile does the opening and the type check for the other
 * functions, which report failure as an errno value. OwnFileErrorText turns those values into
 * text, with its own wording for the link and non-regular cases.
 */
#include "platform/system/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace sys {

int OpenOwnFile(const std::string& path, int flags, mode_t mode) {
    // Opened without waiting: a fifo in the file's place would otherwise hold
    // this thread until someone opens its other end.
    int fd;
    do {
        // O_NOFOLLOW makes a symbolic link at the path fail with ELOOP, the case OwnFileErrorText
        // names.
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A fifo nobody reads, opened for writing, or a device or socket.
        if (errno == ENXIO) errno = kNotRegularFile;
        return -1;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (S_ISDIR(st.st_mode)) error = EISDIR;
    else if (!S_ISREG(st.st_mode)) error = kNotRegularFile;
    else if ((flags & O_NONBLOCK) == 0) {
        // The non-blocking flag added above is taken back off unless the caller asked for it, so
        // later reads and writes block normally.
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        // Set after close, so close cannot overwrite the reason.
        errno = error;
        return -1;
    }
    return fd;
}

int ReadOwnFile(const std::string& path, std::size_t maxBytes, std::string& text) {
    text.clear();
    const int fd = OpenOwnFile(path, O_RDONLY);
    if (fd < 0) return errno;
    int error = 0;
    char buffer[8192];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        // text never exceeds maxBytes: with maxBytes 10 and a first read of 8192 bytes, room is
        // 10, ten bytes are kept, and EFBIG ends the loop.
        const std::size_t room = maxBytes - text.size();
        text.append(buffer, std::min(static_cast<std::size_t>(n), room));
        if (static_cast<std::size_t>(n) > room) error = EFBIG;
    }
    ::close(fd);
    return error;
}

int CanOpenOwnFile(const std::string& path, int flags) {
    const int fd = OpenOwnFile(path, flags);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int EmptyOwnFile(const std::string& path) {
    const int fd = OpenOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return errno;
    // Truncation is done once open succeeds; only close can still fail.
    return ::close(fd) == 0 ? 0 : errno;
}

std::string OwnFileErrorText(int error) {
    if (error == ELOOP) return "the file is a symbolic link; not opened";
    if (error == EISDIR || error == kNotRegularFile) return "the file is not a regular file; not opened";
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace sys
