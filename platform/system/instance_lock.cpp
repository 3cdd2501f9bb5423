#include "platform/system/instance_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace sys {

namespace {

// FNV-1a of the program directory's canonical name: a stable file name for
// it, whatever characters it holds, so each program directory keeps one lock
// of its own wherever the lock has to live.
std::uint64_t DirectoryHash(const std::string& directory) {
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(directory, ec).string();
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : ec ? directory : canonical) hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// An absolute folder named by an environment variable, or empty.
std::string FolderFrom(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

// In the user's own runtime folder.
std::string RuntimeLockPath(const std::string& directory) {
    const std::string runtime = FolderFrom("XDG_RUNTIME_DIR");
    if (runtime.empty()) return {};
    char name[48];
    std::snprintf(name, sizeof name, "/roreru947-%016llx.lock",
                  static_cast<unsigned long long>(DirectoryHash(directory)));
    return runtime + name;
}

// In the temporary folder every user shares: the user's id in the name keeps
// one user from taking another's place.
std::string TempLockPath(const std::string& directory) {
    std::string temp = FolderFrom("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    char name[64];
    std::snprintf(name, sizeof name, "/roreru947-%lu-%016llx.lock", static_cast<unsigned long>(::geteuid()),
                  static_cast<unsigned long long>(DirectoryHash(directory)));
    return temp + name;
}

// How the program folder's lock file could be opened.
enum class FolderFile { Writable, ReadOnly, NotOpenable };

// Where a copy keeps its lock.
struct LockPlaces {
    bool folder;  // the program folder's lock file
    bool own;     // this user's own files, in the runtime and temporary folders
};

// The one rule for the places, from how the folder's lock file opened. One
// this user may write is where all of this user's copies meet. One it may
// only read is someone else's to delete or to make while a copy runs, and a
// copy that finds none would lock elsewhere than one that found it: so both
// lock this user's own files too, and the folder's file wherever it opens,
// for another user's copy to see.
constexpr LockPlaces PlacesToLock(FolderFile file) {
    return {file != FolderFile::NotOpenable, file != FolderFile::Writable};
}

}  // namespace

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& directory, int* error,
                                                  std::vector<NotMade>* notMade) {
    if (notMade) notMade->clear();
    const std::string folderPath = directory + "/roreru947.lock";
    int failure = 0;
    std::optional<FileLock> folder = FileLock::TryAcquire(folderPath, &failure);
    if (!folder && failure == EWOULDBLOCK) {
        if (error) *error = EWOULDBLOCK;
        return std::nullopt;
    }
    const int folderFailure = failure;
    const LockPlaces places = PlacesToLock(!folder             ? FolderFile::NotOpenable
                                           : folder->readOnly() ? FolderFile::ReadOnly
                                                                : FolderFile::Writable);
    std::vector<FileLock> locks;
    if (places.folder) {
        locks.push_back(std::move(*folder));
    } else if (notMade) {
        notMade->push_back({folderPath, folderFailure});
    }
    // A program run from a read-only folder without a lock file still starts
    // (on its built-in defaults) and is still alone.
    if (places.own) {
        for (const std::string& path : {RuntimeLockPath(directory), TempLockPath(directory)}) {
            if (path.empty()) continue;
            std::optional<FileLock> own = FileLock::TryAcquirePrivate(path, &failure);
            if (own) {
                locks.push_back(std::move(*own));
            } else if (failure == EWOULDBLOCK) {
                if (error) *error = EWOULDBLOCK;
                return std::nullopt;
            } else if (notMade) {
                notMade->push_back({path, failure});
            }
        }
    }
    if (error) *error = locks.empty() ? folderFailure : 0;
    if (locks.empty()) return std::nullopt;
    return InstanceLock(std::move(locks));
}

}  // namespace sys
