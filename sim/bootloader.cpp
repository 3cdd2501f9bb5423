#include "sim/bootloader.hpp"

#include <algorithm>
#include <fstream>


namespace sim {

namespace {

constexpr std::uint8_t kEnd = 0x04;
constexpr std::uint8_t kEsc = 0x05;
constexpr std::uint8_t kInfo = 0x00;
constexpr std::uint8_t kErase = 0x03;
constexpr std::uint8_t kWrite = 0x04;
constexpr std::uint8_t kRun = 0x08;
constexpr std::size_t kWriteBlock = 128;
constexpr std::size_t kEraseBlock = 1024;
// The longest frame: command, address, reserved, count, 255 write blocks, CRC.
constexpr std::size_t kMaxFrame = 6 + 255 * kWriteBlock + 2;

constexpr std::uint8_t kReadFlash = 0x40;
constexpr std::uint8_t kReadEeprom = 0x42;
constexpr std::size_t kReadBytes = 16;

using Bytes = std::vector<std::uint8_t>;

std::uint16_t Crc16(const std::uint8_t* data, std::size_t count) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<unsigned>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<std::uint16_t>(crc);
}

std::size_t Address24(const std::vector<std::uint8_t>& frame) {
    return static_cast<std::size_t>(frame[1] | frame[2] << 8 | frame[3] << 16);
}

}  // namespace

BootLoader::BootLoader() : flash_(kFlashSize, 0xFF) { eeprom_.fill(0xFF); }

void BootLoader::restart() {
    frame_.clear();
    inFrame_ = false;
    escaped_ = false;
    overflow_ = false;
}

bool BootLoader::feed(std::uint8_t byte, Bytes& out) {
    if (!escaped_ && byte == kSync) {
        // A sync also abandons a frame half received: the host starts over.
        ++counts_.syncs;
        restart();
        inFrame_ = true;
        if (failSyncs_ > 0) {
            --failSyncs_;
            if (syncAnswer_ >= 0) out.push_back(static_cast<std::uint8_t>(syncAnswer_));
        } else {
            out.push_back(kSync);
        }
        return false;
    }
    if (!inFrame_) return false;
    if (!escaped_ && byte == kEsc) {
        escaped_ = true;
        return false;
    }
    if (!escaped_ && byte == kEnd) {
        bool run = false;
        if (!overflow_) handle(out, run);
        restart();
        return run;
    }
    escaped_ = false;
    if (frame_.size() < kMaxFrame) frame_.push_back(byte);
    else overflow_ = true;
    return false;
}

void BootLoader::handle(Bytes& out, bool& run) {
    const Bytes& f = frame_;
    if (f.size() < 3 || Crc16(f.data(), f.size() - 2) != (f[f.size() - 2] | f[f.size() - 1] << 8)) {
        ++counts_.badFrames;
        return;
    }
    const std::size_t payload = f.size() - 3;  // between the command and the CRC
    switch (f[0]) {
        case kInfo: {
            ++counts_.infos;
            const std::uint32_t start = kStartAddress;
            out.insert(out.end(), {static_cast<std::uint8_t>(kSize & 0xFF), static_cast<std::uint8_t>(kSize >> 8),
                                   kMajor, kMinor, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(start & 0xFF),
                                   static_cast<std::uint8_t>((start >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((start >> 16) & 0xFF)});
            return;
        }
        case kErase: {
            if (payload != 5) break;
            ++counts_.erases;
            // count write blocks below the address, widened to the whole 1 KiB
            // erase blocks they touch (the flash erases nothing smaller): so
            // the whole-flash erase, whose steps leave its lowest 0x300 bytes
            // out, still makes address 0 writable.
            const std::size_t top = std::min(Address24(f), kFlashSize);
            const std::size_t bytes = std::min<std::size_t>(f[5] * kWriteBlock, top);
            const std::size_t from = bytes == 0 ? top : (top - bytes) / kEraseBlock * kEraseBlock;
            const std::size_t to = bytes == 0 ? top : std::min((top + kEraseBlock - 1) / kEraseBlock * kEraseBlock, kFlashSize);
            std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(from), flash_.begin() + static_cast<std::ptrdiff_t>(to),
                      std::uint8_t{0xFF});
            // A bad cell reads the complement of the erased value too.
            if (badCell_ >= 0 && static_cast<std::size_t>(badCell_) >= from && static_cast<std::size_t>(badCell_) < to)
                spoilBadCell();
            out.insert(out.end(), eraseAnswer_.begin(), eraseAnswer_.end());
            return;
        }
        case kWrite: {
            if (payload < 5 || payload - 5 != f[5] * kWriteBlock) break;
            ++counts_.writes;
            const std::size_t at = Address24(f);
            const auto data = std::span<const std::uint8_t>(f.data() + 6, payload - 5);
            // Flash cells only go from 1 to 0 when written: data that needs a 1
            // where a 0 is stands for a missing erase. The real chip would
            // store the AND; the emulator refuses it with no answer, so an
            // erase that went wrong shows.
            for (std::size_t i = 0; i < data.size() && at + i < flash_.size(); ++i) {
                // A bad cell is judged by what was written there, not by what it reads.
                std::uint8_t held = flash_[at + i];
                if (badCell_ >= 0 && at + i == static_cast<std::size_t>(badCell_)) held ^= 0xFF;
                if ((held & data[i]) != data[i]) {
                    ++counts_.unerasedWrites;
                    return;
                }
            }
            setFlash(at, data);
            if (loseWriteReplies_ > 0) --loseWriteReplies_;
            else out.insert(out.end(), writeAnswer_.begin(), writeAnswer_.end());
            return;
        }
        case kRun:
            ++counts_.runs;
            run = true;
            return;
        default:
            break;
    }
    ++counts_.badFrames;
}

BootLoader::Bytes BootLoader::packetReply(const Bytes& frame) const {
    // count, command, 0x10, address high, address low, checksum
    if (frame.size() < 6 || (frame[1] != kReadFlash && frame[1] != kReadEeprom)) return {};
    const std::size_t address = static_cast<std::size_t>(frame[3] << 8 | frame[4]);
    Bytes out{0x20, 0x00, 0x00, 0x00};
    for (std::size_t i = 0; i < kReadBytes; ++i)
        out.push_back(frame[1] == kReadFlash ? flash_[(address + i) % kFlashSize]
                                             : eeprom_[(address + i) % kEepromSize]);
    unsigned sum = 0;
    for (std::uint8_t b : out) sum += b;
    out.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return out;
}

void BootLoader::corruptFlash(long address) {
    badCell_ = address >= 0 && static_cast<std::size_t>(address) < kFlashSize ? address : -1;
    spoilBadCell();
}

void BootLoader::setFlash(std::size_t address, std::span<const std::uint8_t> bytes) {
    if (address >= kFlashSize) return;
    const std::size_t n = std::min(bytes.size(), kFlashSize - address);
    std::copy_n(bytes.begin(), n, flash_.begin() + static_cast<std::ptrdiff_t>(address));
    const auto cell = static_cast<std::size_t>(badCell_);
    if (badCell_ >= 0 && cell >= address && cell < address + n) spoilBadCell();
}

void BootLoader::spoilBadCell() {
    if (badCell_ >= 0) flash_[static_cast<std::size_t>(badCell_)] ^= 0xFF;
}

bool BootLoader::saveFlash(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace sim
