/*
 * Keeps one descriptor open in append mode for record files. open writes the header only into an
 * empty file, append cuts a partly written record back off, and sync flushes to disk. With the
 * test seams, sync can report failures after the fsync or notify an observer after each good one.
 * close runs before each open and in the destructor.
 */
#include "platform/system/append_file.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/guarded.hpp"
#include "platform/system/own_file.hpp"

namespace sys {

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, std::string_view header) {
    close();
    fd_ = OpenOwnFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || (st.st_size == 0 && !append(header))) {
        close();
        return false;
    }
    return true;
}

bool AppendFile::append(std::string_view record) {
    if (fd_ < 0) return false;
    struct stat st {};
    // The size is taken before the write so that a short write can be cut back to it.
    if (::fstat(fd_, &st) != 0) return false;
    ssize_t written;
    do {
        written = ::write(fd_, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(record.size())) return true;
    // A short write (disk full) leaves part of a record: take it back.
    if (written > 0 && ::ftruncate(fd_, st.st_size) != 0) return false;
    return false;
}

#ifdef RORERU947_TEST_SEAMS
namespace {
Guarded<std::function<void()>> g_syncObserver;
std::atomic<int> g_failingSyncs{0};
Guarded<std::function<void()>> g_syncLost;
}  // namespace

void SetSyncObserver(std::function<void()> observer) { g_syncObserver.set(std::move(observer)); }
void FailNextSyncs(int count, std::function<void()> lost) {
    g_syncLost.set(std::move(lost));
    g_failingSyncs.store(count);
}
#endif

bool AppendFile::sync() {
    if (fd_ < 0 || ::fsync(fd_) != 0) return false;
#ifdef RORERU947_TEST_SEAMS
    // As a disk that lost the data would say.
    for (int left = g_failingSyncs.load(); left > 0;)
        if (g_failingSyncs.compare_exchange_weak(left, left - 1)) {
            if (const auto lost = g_syncLost.get()) lost();
            return false;
        }
#endif
#ifdef RORERU947_TEST_SEAMS
    if (const auto observer = g_syncObserver.get()) observer();
#endif
    return true;
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace sys
