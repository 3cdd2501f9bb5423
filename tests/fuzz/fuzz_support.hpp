#pragma once
// What the fuzz targets share: the entry point libFuzzer (or the corpus
// replay) calls, inputs split into pieces, a check that stops the run, and a
// program at its start-of-run state in a scratch program directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "state/reset_registry.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzing {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(data), size);
}

// A structured input holds its pieces one after the other, each ended by a
// line of its own holding "%%" (the last one needs none). Keeps the corpus
// files readable and lets the fuzzer move the borders freely.
inline constexpr std::string_view kPieceEnd = "\n%%\n";

inline std::vector<std::string_view> Pieces(std::string_view input) {
    std::vector<std::string_view> pieces;
    for (std::size_t at; (at = input.find(kPieceEnd)) != std::string_view::npos;) {
        pieces.push_back(input.substr(0, at));
        input.remove_prefix(at + kPieceEnd.size());
    }
    pieces.push_back(input);
    return pieces;
}

// NUL, CR, LF and the rest below 0x20, and DEL.
inline bool HasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return true;
    return false;
}

// A broken promise: the fuzzer records the input that led here.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzzing::Fail(#condition, __FILE__, __LINE__))

// One scratch folder for the whole run, removed at exit.
inline const std::string& ScratchDir() {
    static const testing_support::TempDir dir("roreru-fuzz");
    if (dir.path().empty()) {
        std::fprintf(stderr, "no scratch folder\n");
        std::abort();
    }
    return dir.path();
}

inline void EmptyScratchDir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

inline void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
}

// One input's run of the program: every module's globals at their
// start-of-run values, a virtual clock (no wait costs real time) and an empty
// scratch program directory; all of it put back afterwards, so no input sees
// what an earlier one left.
class ProgramRun {
public:
    ProgramRun() {
        ResetAllForTests();
        EmptyScratchDir();
        sys::SetClock(&clock_);
        sys::SetProgramDir(ScratchDir());
    }
    ~ProgramRun() {
        sys::SetClock(nullptr);
        ResetAllForTests();
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    static std::string File(const std::string& name) { return ScratchDir() + "/" + name; }

private:
    sys::VirtualClock clock_;
};

}  // namespace fuzzing
