#pragma once
// While it lives, no file of a process may grow past a few bytes, as on a
// full disk: a write past the limit fails with EFBIG instead of ending the
// process. By default the limit is this process's; given another process's
// id, it is that one's (which must ignore SIGXFSZ itself, as the monitor does).

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

namespace testing_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes, pid_t pid = 0) : pid_(pid) {
        if (pid_ == 0) oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        if (::prlimit(pid_, RLIMIT_FSIZE, nullptr, &old_) != 0) return;
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        ok_ = ::prlimit(pid_, RLIMIT_FSIZE, &small, nullptr) == 0;
    }
    ~FileSizeLimit() {
        if (ok_) ::prlimit(pid_, RLIMIT_FSIZE, &old_, nullptr);
        if (pid_ == 0) std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    pid_t pid_ = 0;
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace testing_support
