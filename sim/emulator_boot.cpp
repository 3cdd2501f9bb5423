// The emulator's side of its boot loader: the entry (a line break, or a NUL
// after a silence where the bridge sends breaks that way), the bytes of the
// framed protocol while it runs, and the packet reads it answers.

#include "sim/bootloader.hpp"
#include "sim/emulator.hpp"

namespace sim {

namespace {

// The host's break stands for a NUL byte on a line that cannot carry one only
// after this much silence: a request's own bytes come back to back.
constexpr double kBreakSilence = 0.05;

using Bytes = std::vector<std::uint8_t>;

}  // namespace

void Emulator::lineBreak() {
    std::lock_guard lock(mutex_);
    enterBootLoader();
}

void Emulator::runApplication() {
    std::lock_guard lock(mutex_);
    if (!inBoot_) return;
    inBoot_ = false;
    state_.firmwareKind = applicationKind_;
}

void Emulator::setNulIsBreak(bool on) {
    std::lock_guard lock(mutex_);
    nulIsBreak_ = on;
}

bool Emulator::inBootLoader() const {
    std::lock_guard lock(mutex_);
    return inBoot_;
}

void Emulator::enterBootLoader() {
    if (!inBoot_) applicationKind_ = state_.firmwareKind;
    inBoot_ = true;
    state_.firmwareKind = kBootFirmwareKind;
    inbox_.clear();  // a request cut by the break is lost
    boot_.restart();
}

bool Emulator::bootTakes(std::uint8_t byte, double now) {
    const bool silence = now - lastByteTime_ >= kBreakSilence;
    if (nulIsBreak_ && byte == 0x00 && silence && !(inBoot_ && boot_.inFrame())) {
        enterBootLoader();
        lastByteTime_ = now;
        return true;
    }
    // Idle, the boot loader takes only a sync; other bytes open a packet request.
    if (!inBoot_ || !inbox_.empty() || (!boot_.inFrame() && byte != BootLoader::kSync)) return false;
    lastByteTime_ = now;
    Bytes out;
    if (boot_.feed(byte, out)) {
        inBoot_ = false;
        state_.firmwareKind = applicationKind_;
    }
    queue(out, now + responseDelay_);
    return true;
}

std::vector<std::uint8_t> Emulator::bootReply(const std::vector<std::uint8_t>& frame, std::size_t& replyLength) {
    Bytes out = boot_.packetReply(frame);
    replyLength = out.size();
    return out;
}

}  // namespace sim
