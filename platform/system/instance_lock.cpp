#include "platform/system/instance_lock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace sys {

namespace {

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
    int failure = 0;
    std::optional<FileLock> lock = FileLock::TryAcquire(directory + "/roreru947.lock", &failure);
    // A read-only program directory still runs the program (on its built-in
    // defaults); its one instance is then kept by a lock elsewhere.
    if (!lock && (failure == EACCES || failure == EROFS || failure == EPERM)) {
        const std::string fallback = RuntimeLockPath(directory);
        if (!fallback.empty()) lock = FileLock::TryAcquire(fallback, &failure);
    }
    if (error) *error = lock ? 0 : failure;
    if (!lock) return std::nullopt;
    return InstanceLock(std::move(*lock));
}

}  // namespace sys
