// The password files as the start-up and a technician's prompt meet them.
// The input's pieces: the text typed, "CUSTDAT.PSW" and "Access.ini"; a
// missing piece means no such file, which the program then makes from its
// defaults. The check of a typed text is left out when the entries it would
// hash ask for more work than kIterationBudget: a slow hash is slow on
// purpose, and a fuzzer that waits on it learns nothing.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "tech/access.hpp"
#include "tech/passwords.hpp"
#include "platform/profile/profile.hpp"
#include "state/variables.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// About one entry of the shipped strength.
constexpr long long kIterationBudget = 20000;
constexpr long long kTooMany = kIterationBudget + 1;

// The iteration count of "pbkdf2-sha256$<count>$<salt>$<hash>", read more
// willingly than the hash reader does (blanks, a sign and trailing junk are
// let through), so the budget never counts low.
long long IterationCount(std::string_view hash) {
    const auto dollar = hash.find('$');
    if (dollar == std::string_view::npos) return 0;
    std::string_view count = hash.substr(dollar + 1);
    count.remove_prefix(std::min(count.size(), count.find_first_not_of(" \t+")));
    long long n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec == std::errc::result_out_of_range) return kTooMany;
    return ec == std::errc{} ? std::max(n, 0LL) : 0;
}

// The hashing a check of typed against accessText's entries may cost.
long long IterationsToCheck(std::string_view typed, std::string_view accessText) {
    long long total = 0;
    for (int entry = 1; entry <= kAccessEntries; ++entry) {
        const auto value =
            profile::ReadProfileValueFromText("ACCESS", "Entry" + std::to_string(entry), accessText);
        if (!value) continue;
        // "<length>:<hash>": a typed text shorter than the length is never hashed.
        const auto colon = value->find(':');
        if (colon == std::string::npos) continue;
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value->data(), value->data() + colon, length);
        if (ec == std::errc{} && end == value->data() + colon && typed.size() < length) continue;
        total += std::min(IterationCount(std::string_view(*value).substr(colon + 1)), kTooMany);
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzzing::Pieces(fuzzing::Text(data, size));
    // The prompt takes no more than this of what was typed.
    const std::string_view typed = pieces[0].substr(0, kPasswordNameMax);

    fuzzing::ProgramRun run;
    DebugMode.store(1);
    if (pieces.size() > 1) fuzzing::WriteFile(fuzzing::ProgramRun::File(kPasswordFileName), pieces[1]);
    if (pieces.size() > 2) fuzzing::WriteFile(fuzzing::ProgramRun::File(kAccessFileName), pieces[2]);

    ReadPassword();
    FUZZ_CHECK(Password_name.get().size() <= kPasswordNameMax);

    const std::string_view accessText = pieces.size() > 2 ? pieces[2] : BuiltInAccessDefaults();
    if (IterationsToCheck(typed, accessText) <= kIterationBudget) {
        const int level = MatchAccessLevel(typed);
        FUZZ_CHECK(level == 0 || std::find(PASSWORDLEVEL.begin(), PASSWORDLEVEL.end(), level) != PASSWORDLEVEL.end());
    }
    return 0;
}
