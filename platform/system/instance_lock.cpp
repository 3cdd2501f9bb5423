#include "platform/system/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace sys {

namespace {

// Opens and locks one lock file: the descriptor, or -1 with errno set.
int LockFile(const std::string& path) {
    // Close-on-exec, so a viewer we start never inherits (and keeps) the lock;
    // no link followed, so nobody can point the lock at a file of theirs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    // flock, not fcntl locks: it belongs to this open file description, so
    // a second open in the same process is refused too, and it is not lost
    // when some other descriptor of the file gets closed.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The lock of a program directory where no file can be made: in the user's
// runtime directory, named after the program directory, so each program
// directory still has one lock of its own.
std::string RuntimeLockPath(const std::string& directory) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(directory, ec).string();
    // FNV-1a: a stable name for the directory, whatever characters it holds.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : ec ? directory : canonical) hash = (hash ^ c) * 1099511628211ULL;
    char name[48];
    std::snprintf(name, sizeof name, "/roreru947-%016llx.lock", static_cast<unsigned long long>(hash));
    return runtime + std::string(name);
}

}  // namespace

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& directory, int* error) {
    int fd = LockFile(directory + "/roreru947.lock");
    // A read-only program directory still runs the program (on its built-in
    // defaults); its one instance is then kept by a lock elsewhere.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int first = errno;
        const std::string fallback = RuntimeLockPath(directory);
        fd = fallback.empty() ? -1 : LockFile(fallback);
        if (fd < 0 && fallback.empty()) errno = first;
    }
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    if (error) *error = 0;
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The file stays: removing it would let a third instance lock a fresh file
// while a second still holds the old one.
InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sys
