#pragma once
// Keeps a second copy of the monitor from running beside the first: two copies
// would share the controller link and both run the low-battery shutdown.

#include <optional>
#include <string>
#include <utility>

#include "platform/system/file_lock.hpp"

namespace sys {

class InstanceLock {
public:
    // Takes an exclusive lock on "<directory>/roreru947.lock" (created when
    // missing) without waiting; where the directory allows no new file (read
    // only), on a lock file named after it in $XDG_RUNTIME_DIR instead.
    // Empty when another process, or another open of the same file in this
    // one, holds the lock, or when the file cannot be opened; `error` then
    // receives the errno (EWOULDBLOCK: held). The lock ends with the object
    // or with the process.
    static std::optional<InstanceLock> Acquire(const std::string& directory, int* error = nullptr);

private:
    explicit InstanceLock(FileLock lock) : lock_(std::move(lock)) {}
    FileLock lock_;
};

}  // namespace sys
