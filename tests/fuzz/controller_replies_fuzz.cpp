// Controller replies of any length and content through the driver layer, to a
// round of command routines. The input: one byte of switches (bit 0: old
// firmware's replies, bit 1: debug log on), then the replies, each a length
// byte and that many bytes; each request written takes the next one, and once
// they run out the controller is silent.

#include <array>
#include <string>
#include <vector>

#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/battery_catalogue.hpp"
#include "state/variables.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/reply_backend.hpp"

namespace {

// Board_Version's longest text.
constexpr std::size_t kBoardVersionMax = 7;

void RunCommands() {
    std::uint8_t kind = 0, major = 0, minor = 0;
    Read_USB_Version(kind, major, minor);
    std::array<std::int8_t, 6> temps{};
    Read_Temperature(temps);
    std::string time;
    Read_Device_Time(time);
    int status1 = 0, status2 = 0;
    Read_Status(status1, status2);
    int level = 0, hours = 0, minutes = 0;
    Read_Gauge(level, hours, minutes);
    std::array<std::int16_t, 13> words{};
    Get_AD_Reading(words);
    int count = -1;
    if (Read_Event_Count(count) != COM_OK) FUZZ_CHECK(count == 0);
    std::array<std::uint8_t, 32> record{};
    Read_Event(record, 1);
    GetSOHFromController();
    GetBatteryType();
    Get_Boad_Version();
    GetSetupInfo();
    Get_Hardware();
    Diag_Test(0, 0x05);
    Switch_Cmd(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzing::ProgramRun run;
    Major_Rev.store((data[0] & 1) != 0 ? 2 : 3);
    DebugMode.store((data[0] & 2) != 0 ? 1 : 0);

    std::size_t next = 1;
    fuzzing::OpenLink link([&](std::span<const std::uint8_t>) {
        if (next >= size) return std::vector<std::uint8_t>{};
        const std::size_t length = std::min<std::size_t>(data[next], size - next - 1);
        const auto reply = std::vector<std::uint8_t>(data + next + 1, data + next + 1 + length);
        next += 1 + length;
        return reply;
    });

    RunCommands();

    const int type = log_structure.get().batteryType;
    FUZZ_CHECK(type >= 0 && type <= kBatteryTypes);
    FUZZ_CHECK(Board_Version.get().size() <= kBoardVersionMax);
    FUZZ_CHECK(CycleText.get().size() <= kCycleTextMax);
    FUZZ_CHECK(Duration.get().size() <= kDurationMax);
    FUZZ_CHECK(ServiceDate.get().size() <= kServiceDateMax);
    FUZZ_CHECK(Halt_Flag.load() == 0);
    for (const auto& request : link.backend().requests()) FUZZ_CHECK(fuzzing::WellFramed(request));
    return 0;
}
