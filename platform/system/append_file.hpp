#pragma once
// A text file kept open for appending records: each record goes out in one
// write, a record the disk could not take whole is cut off again (no half
// row stays behind), and sync() puts what was written on the disk.

#include <functional>
#include <string>
#include <string_view>

namespace sys {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it when missing) for appending; when the file is new or
    // empty, header is written first. False when it cannot be opened or the
    // header cannot be written.
    bool open(const std::string& path, std::string_view header);
    bool isOpen() const { return fd_ >= 0; }
    // Appends one record; false when it was not written whole.
    bool append(std::string_view record);
    // Flushes the file to the disk; false on failure.
    bool sync();
    void close();

private:
    int fd_ = -1;
};

#ifdef RORERU947_TEST_SEAMS
// Tests: called after every sync() that reached the disk (nullptr: none), so
// a test sees where in a sequence of steps the rows were made durable.
void SetSyncObserver(std::function<void()> observer);
// Tests: the next `count` calls of sync() report a failure (after the fsync),
// each first calling `lost` (if given), which may take back from the file
// what a disk that failed would have lost.
void FailNextSyncs(int count, std::function<void()> lost = {});
#endif

}  // namespace sys
