// One write of the profile layer and the reads around it. The input's pieces:
// the file as it was (no file when empty), section, key and value. What the
// layer promises is checked: every way of ending lines reads alike; a refused
// write leaves the file as it was; an accepted one reads back byte for byte,
// and writing the same again changes nothing.

#include <string>
#include <string_view>

#include "platform/profile/profile.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// The text with each CR CR LF, CR LF and lone CR turned into an LF.
std::string WithLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        if (text.substr(i + 1, 2) == "\r\n")
            i += 2;
        else if (text.substr(i + 1, 1) == "\n")
            i += 1;
        out.push_back('\n');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzzing::Pieces(fuzzing::Text(data, size));
    if (pieces.size() < 4) return 0;
    const std::string_view before = pieces[0];
    const std::string_view section = pieces[1];
    const std::string_view key = pieces[2];
    const std::string_view value = pieces[3];

    FUZZ_CHECK(profile::ReadProfileValueFromText(section, key, before) ==
               profile::ReadProfileValueFromText(section, key, WithLfLineEnds(before)));

    fuzzing::EmptyScratchDir();
    const std::string path = fuzzing::ScratchDir() + "/round.ini";
    if (!before.empty()) fuzzing::WriteFile(path, before);

    if (!profile::WritePrivateProfileString(section, key, value, path)) {
        FUZZ_CHECK(testing_support::ReadFile(path) == before);
        return 0;
    }
    const std::string written = testing_support::ReadFile(path);
    const auto read = profile::ReadProfileValue(section, key, path);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == value);
    FUZZ_CHECK(profile::GetPrivateProfileString(section, key, "", path) == *read);
    FUZZ_CHECK(profile::ReadProfileValueFromText(section, key, written) == read);
    FUZZ_CHECK(profile::IniFile::Read(path).Value(section, key) == read);

    // The key is there now: its line is replaced where it stands, by itself.
    FUZZ_CHECK(profile::WritePrivateProfileString(section, key, value, path));
    FUZZ_CHECK(testing_support::ReadFile(path) == written);
    return 0;
}
