// Times a 64 KiB firmware upgrade (erase, write, read-back) against
// roreru947-sim on a pseudo-terminal whose bytes take their time on the line
// at the boot baud rate, next to the floor the protocol sets at that rate:
// the pauses it always takes plus the bytes' time on the wire (10 bits a
// byte). A reply is looked for only after whole poll pauses, so a frame's
// wire time counts as the whole poll pauses that cover it.
//
//   firmware_bench

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "bench/sim_link.hpp"
#include "link/bootloader.hpp"
#include "service/firmware_loader.hpp"
#include "state/variables.hpp"
#include "tests/support/intel_hex.hpp"

namespace {

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Timed(const std::function<int()>& step, int& result) {
    const double t0 = WallSeconds();
    result = step();
    return WallSeconds() - t0;
}

// The pauses of the boot-loader protocol and the packet exchange.
constexpr double kSync = 0.001 + 0.010;  // lead and settle of a sync answered at the first try
constexpr double kEraseSettle = 0.05;
constexpr double kWriteSettle = 0.002;   // after the frame and before reading its reply
constexpr double kBootBlockSettle = 0.05;
constexpr double kReadSettle = 0.005;    // the packet exchange's settle before its first poll
constexpr int kEraseSteps = 33;
constexpr int kSyncReply = 1, kAck = 1, kReadRequest = 6, kReadReply = 21;

struct Floors {
    double erase, write, verify;
};

Floors FloorsAt(int baud, double pause, double eraseDelay) {
    const double byte = 10.0 / baud;
    auto polls = [&](double wire) { return std::max(1.0, std::ceil(wire / pause)) * pause; };
    Floors f{};
    // 34 syncs (one closes the erase), 33 frames of 9 or 10 bytes each answered after one poll.
    f.erase = (kEraseSteps + 1) * (kSync + 2 * byte) +
              kEraseSteps * (10 * byte + kEraseSettle + pause + eraseDelay + kAck * byte);
    for (int a = 0; a <= EndAddress; a += kImageFrameBytes) {
        const auto frame = WriteFrame(a, kImageFrameBlocks,
                                      std::span<const std::uint8_t>(CodeBuffer).subspan(static_cast<std::size_t>(a),
                                                                                        kImageFrameBytes));
        f.write += kSync + (1 + kSyncReply) * byte + kWriteSettle +
                   polls(static_cast<double>(frame.size() + kAck) * byte) + kWriteSettle;
    }
    f.write += kSync + (1 + kSyncReply) * byte + kBootBlockSettle + polls(140 * byte) + kBootBlockSettle;
    const int reads = std::min((EndAddress / kImageFrameBytes + 1) * kImageFrameBytes, 0x10000) / 16;
    f.verify = reads * std::max(kReadSettle, (kReadRequest + kReadReply) * byte);
    return f;
}

}  // namespace

int main() {
    testing_support::SimProcess sim(SIM_PROGRAM, {"--pace"});
    if (!OpenSimLink(sim)) return 1;

    const HexImage hex = ParseHexFile(testing_support::HexFile(testing_support::SampleImage(0x10000)));
    if (!hex.ok) return 1;

    std::printf("64 KiB image, 19 frames; floor = pauses + wire time at 10 bits a byte\n");
    std::printf("%-8s %-7s %9s %9s %8s\n", "baud", "step", "seconds", "floor", "over");
    const struct {
        int baud;
        double delay;
    } rates[] = {{115200, 0.005}, {230400, 0.002}};
    int failures = 0;
    for (const auto& rate : rates) {
        Boot_baud.store(rate.baud);
        boot_delay.store(rate.delay);
        std::copy(hex.image.begin(), hex.image.end(), CodeBuffer.begin());
        EndAddress = hex.endAddress;
        BootloaderInfo info;
        if (SelectBootMode(&info) == 0) {
            std::fprintf(stderr, "no boot loader at %d baud\n", rate.baud);
            return 1;
        }
        int ok = 0;
        const double erase = Timed([] { EraseFlashCode(0, kEraseTop); return 1; }, ok);
        const double write = Timed(WriteImage, ok);
        failures += ok == 0;
        const double verify = Timed(VerifyImage, ok);
        failures += ok == 0;
        const Floors floor = FloorsAt(rate.baud, BootPollPause(), rate.delay);
        const struct {
            const char* name;
            double seconds, floor;
        } rows[] = {{"erase", erase, floor.erase},
                    {"write", write, floor.write},
                    {"verify", verify, floor.verify},
                    {"total", erase + write + verify, floor.erase + floor.write + floor.verify}};
        for (const auto& r : rows)
            std::printf("%-8d %-7s %9.3f %9.3f %7.1f%%\n", rate.baud, r.name, r.seconds, r.floor,
                        100.0 * (r.seconds / r.floor - 1.0));
    }
    if (failures != 0) std::printf("%d steps failed\n", failures);
    CloseSimLink();
    return failures == 0 ? 0 : 1;
}
