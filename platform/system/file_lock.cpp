#include "platform/system/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system/own_file.hpp"

namespace sys {

bool CreateNewFile(const std::string& path, int* error) {
    const int fd = OpenOwnFile(path, O_WRONLY | O_CREAT | O_EXCL);
    if (error) *error = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<FileLock> FileLock::Acquire(const std::string& path, mode_t mode, bool ownOnly, int* error) {
    // Close-on-exec, so a program we start never keeps the lock; no link
    // followed, so nobody can point the lock at a file of theirs.
    int fd = OpenOwnFile(path, O_RDWR | O_CREAT, mode);
    const bool readOnly = fd < 0 && (errno == EACCES || errno == EROFS);
    if (readOnly) {
        // A lock file we may only read (another user's, or on a read-only
        // file system) still excludes: flock needs no write access, and a
        // copy that holds it must be seen.
        const int writeError = errno;
        fd = OpenOwnFile(path, O_RDONLY);
        // Not there: why it could not be made says more than "missing".
        if (fd < 0 && errno == ENOENT) errno = writeError;
    }
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // Checked before the lock is tried: a file someone else put there must
    // never pass for another running copy.
    struct stat st {};
    if (ownOnly && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
        if (error) *error = EPERM;
        ::close(fd);
        return std::nullopt;
    }
    // flock belongs to this open file description: a second open in the same
    // process waits too.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (error) *error = errno;
        ::close(fd);
        return std::nullopt;
    }
    if (error) *error = 0;
    return FileLock(fd, readOnly);
}

std::optional<FileLock> FileLock::TryAcquire(const std::string& path, int* error) {
    return Acquire(path, 0644, false, error);
}

std::optional<FileLock> FileLock::TryAcquirePrivate(const std::string& path, int* error) {
    return Acquire(path, 0600, true, error);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), readOnly_(other.readOnly_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        readOnly_ = other.readOnly_;
    }
    return *this;
}

// The file stays: removing it would let a third holder lock a fresh file
// while a second still waits on the old one.
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sys
