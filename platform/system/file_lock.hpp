#pragma once
// Files that several programs (or stations on a shared folder) may reach at
// once: a file made only when it is not there yet, and an exclusive lock
// kept on a lock file for as long as the object lives.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sys {

// Makes path as a new, empty file (mode 0644). False when it is there
// already or cannot be made; `error` then receives the errno (EEXIST: there).
bool CreateNewFile(const std::string& path, int* error = nullptr);

class FileLock {
public:
    // Takes an exclusive lock on path (created when missing) without
    // waiting; a file that may only be read (EACCES, EROFS for writing) is
    // locked read-only. Empty when someone else holds it or the file cannot
    // be opened; `error` then receives the errno (EWOULDBLOCK: held; the
    // errno of the open for writing when the file is not there).
    static std::optional<FileLock> TryAcquire(const std::string& path, int* error = nullptr);
    // The same for a lock file of this user's own in a folder others may
    // write to (the system's temporary folder): made 0600, and a file there
    // that is not this user's, or has another name too, is not used (EPERM),
    // so nobody else can hold it for us.
    static std::optional<FileLock> TryAcquirePrivate(const std::string& path, int* error = nullptr);

    // True when the file could only be opened for reading (EACCES, EROFS for
    // writing) and was locked read-only.
    bool readOnly() const { return readOnly_; }

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(int fd, bool readOnly) : fd_(fd), readOnly_(readOnly) {}
    // Opens path (made with mode when missing) and takes its lock; with
    // ownOnly, only a file of this user's with one name is used.
    static std::optional<FileLock> Acquire(const std::string& path, mode_t mode, bool ownOnly, int* error);
    int fd_ = -1;
    bool readOnly_ = false;
};

}  // namespace sys
