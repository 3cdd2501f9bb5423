#include "platform/system/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& directory, int* error) {
    const std::string path = directory + "/roreru947.lock";
    // Close-on-exec, so a viewer we start never inherits (and keeps) the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // flock, not fcntl locks: it belongs to this open file description, so
    // a second open in the same process is refused too, and it is not lost
    // when some other descriptor of the file gets closed.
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
