// The controller's configuration string: the input's first 32 bytes (zero
// filled when shorter) as EEPROM block 0 in a well-formed reply, taken into
// the settings by the reader, then sent back as the settings now say. The
// texts come in cut to their limits and without control characters; a cycle
// or battery type out of range leaves its start-of-run 0.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "state/battery_catalogue.hpp"
#include "state/variables.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/reply_backend.hpp"

namespace {

constexpr std::size_t kBlockBytes = 32;
constexpr std::uint8_t kReadConfig = 0xB3;

// Header, data and the checksum that makes the whole reply sum to 0.
std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> reply = {kReplyHeader};
    reply.insert(reply.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : reply) sum += b;
    reply.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, kBlockBytes> block{};
    std::copy_n(data, std::min(size, block.size()), block.begin());

    fuzzing::ProgramRun run;
    DebugMode.store(1);
    fuzzing::OpenLink link([&](std::span<const std::uint8_t> request) {
        if (request.size() > 1 && request[1] == kReadConfig) return Reply(block);
        return Reply({});  // a bare acknowledgement
    });

    FUZZ_CHECK(ReadConfigString() == COM_OK);
    const struct {
        std::string text;
        std::size_t max;
    } texts[] = {{ServiceDate.get(), kServiceDateMax},
                 {ModelType.get(), kModelTypeMax},
                 {CartID.get(), kCartIDMax},
                 {Duration.get(), kDurationMax}};
    for (const auto& [text, max] : texts) {
        FUZZ_CHECK(text.size() <= max);
        FUZZ_CHECK(!fuzzing::HasControlCharacter(text));
    }
    const int cycle = MaitCycle.load();
    FUZZ_CHECK(cycle == 0 || cycle == 2 || cycle == 3);
    const int type = log_structure.get().batteryType;
    FUZZ_CHECK(type >= 0 && type <= kBatteryTypes);

    FUZZ_CHECK(SendConfigString() == COM_OK);
    FUZZ_CHECK(fuzzing::WellFramed(link.backend().requests().back()));
    return 0;
}
