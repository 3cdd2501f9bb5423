#pragma once
// Keeps a second copy of the monitor from running beside the first: two copies
// would share the controller link and both run the low-battery shutdown.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/file_lock.hpp"

namespace sys {

class InstanceLock {
public:
    // A place where no lock could be made, and the errno why.
    struct NotMade {
        std::string path;
        int error;
    };

    // Takes an exclusive lock on "<directory>/roreru947.lock" (created when
    // missing) without waiting; a lock file this user may only read (another
    // user's copy made it, or the folder is on a read-only file system) is
    // locked read-only, so a copy running from it is still seen. Where that
    // file can only be read, the lock is kept on files of this user's as
    // well, and where it cannot be opened at all (missing in a read-only or
    // missing directory), on them instead: files named after the directory,
    // in $XDG_RUNTIME_DIR and in the system's temporary folder ($TMPDIR,
    // else /tmp), on every one of the two that can be had. A copy started
    // with the runtime folder and one started without it (a service) still
    // find each other, and so do a copy that found the folder's file and one
    // that did not (made or deleted while a copy runs).
    // Empty when another process, or another open of the same file in this
    // one, holds the lock anywhere (`error` receives EWOULDBLOCK), or when no
    // lock can be made at all (`error` receives the directory's errno): only
    // the first means another copy runs. `notMade` receives each place where
    // a lock was wanted and could not be made, with its errno.
    // The lock ends with the object or with the process.
    static std::optional<InstanceLock> Acquire(const std::string& directory, int* error = nullptr,
                                               std::vector<NotMade>* notMade = nullptr);

private:
    explicit InstanceLock(std::vector<FileLock> locks) : locks_(std::move(locks)) {}
    std::vector<FileLock> locks_;
};

}  // namespace sys
