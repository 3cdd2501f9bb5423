#pragma once
// The boot loader at the top of the emulated controller's program flash. It
// speaks the framed byte protocol (sync 0x0F answered with 0x0F; then one
// frame: command, payload, CRC-16/XMODEM low and high, END 0x04, with 0x05 in
// front of any byte that could be taken for a control byte) and answers the
// flash and EEPROM reads 0x40 and 0x42 of the packet protocol. The Emulator
// owns one and feeds it while the controller sits in its boot loader; it is
// not locked on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class BootLoader {
public:
    static constexpr std::size_t kFlashSize = 0x20000;
    static constexpr std::size_t kEepromSize = 256;
    // What the info command reports: 1 KiB at the top of the flash, v1.03.
    static constexpr std::uint32_t kStartAddress = 0x1FC00;
    static constexpr std::uint16_t kSize = 0x0400;
    static constexpr std::uint8_t kMajor = 1;
    static constexpr std::uint8_t kMinor = 3;
    static constexpr std::uint8_t kAck = 0x06;  // answer to a good erase or write
    static constexpr std::uint8_t kSync = 0x0F;  // opens a frame; answered with itself

    using Bytes = std::vector<std::uint8_t>;

    BootLoader();

    // Back to waiting for a sync (a fresh entry).
    void restart();
    // Between a sync and the END of its frame.
    bool inFrame() const { return inFrame_; }
    // One byte of the framed protocol; the answer, if any, is appended to
    // `out`. Returns true when a run command arrived: the application starts.
    bool feed(std::uint8_t byte, Bytes& out);
    // The reply to a packet-protocol request (count, command, payload,
    // checksum) the boot loader answers: 0x40 flash, 0x42 EEPROM, 16 bytes
    // from the address in the payload (high byte first). Empty: no reply.
    Bytes packetReply(const Bytes& frame) const;

    // --- faults ---
    // The next `count` syncs are heard but not answered (answer -1), or
    // answered with that byte instead of the sync.
    void failSyncs(int count, int answer = -1) {
        failSyncs_ = count;
        syncAnswer_ = answer;
    }
    // The next `count` write frames are stored but their answer is lost.
    void loseWriteReplies(int count) { loseWriteReplies_ = count; }
    // What a good erase (0x03) or write (0x04) is answered with; the host
    // never reads an answer for its content, a long one tests its buffers.
    void setAnswer(std::uint8_t command, Bytes answer) {
        (command == 0x03 ? eraseAnswer_ : writeAnswer_) = std::move(answer);
    }
    // A bad flash cell: it reads the complement of what was last written or
    // set there (now, and after every later write). -1: no bad cell.
    void corruptFlash(long address);

    // --- memory ---
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    void setFlash(std::size_t address, std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, kEepromSize>& eeprom() { return eeprom_; }
    const std::array<std::uint8_t, kEepromSize>& eeprom() const { return eeprom_; }
    // Writes the whole flash image to a file; false when it cannot.
    bool saveFlash(const std::string& path) const;

    // What the host did, for tests.
    struct Counts {
        int syncs = 0, infos = 0, erases = 0, writes = 0, runs = 0, badFrames = 0;
        int unerasedWrites = 0;  // writes refused: they needed flash that was not erased
    };
    Counts counts() const { return counts_; }

private:
    void handle(Bytes& out, bool& run);
    void spoilBadCell();

    std::vector<std::uint8_t> flash_;
    std::array<std::uint8_t, kEepromSize> eeprom_{};
    Bytes frame_;  // unescaped bytes since the sync
    Bytes eraseAnswer_{kAck};
    Bytes writeAnswer_{kAck};
    bool inFrame_ = false;
    bool escaped_ = false;
    bool overflow_ = false;
    int failSyncs_ = 0;
    int syncAnswer_ = -1;
    int loseWriteReplies_ = 0;
    long badCell_ = -1;
    Counts counts_;
};

}  // namespace sim
