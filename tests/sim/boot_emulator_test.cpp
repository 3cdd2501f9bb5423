// The emulated controller's boot loader: entry by a break (or a NUL byte after
// a silence on a line without breaks), the framed commands, the packet reads,
// the faults, and the way back to the application.

#include "sim/emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "tests/support/boot_frames.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using sim::BootLoader;
using sim::Emulator;
using Bytes = std::vector<std::uint8_t>;

// Thin wrappers so the tests read as boot-loader frames and write bodies; the byte layout of both
// comes from testing_support.
Bytes bootFrame(const Bytes& body) { return testing_support::BootFrameOf(body); }
Bytes writeBody(std::uint32_t address, const Bytes& data) { return testing_support::WriteBodyOf(address, data); }

// count, command, payload, checksum
Bytes request(const Bytes& body) {
    // The count byte is the body length plus one for the checksum, and the checksum negates the
    // body's sum alone, leaving out the count byte: request({0x90}) gives 0x02, 0x90, 0x70, which
    // is kVersionRequest.
    Bytes out{static_cast<std::uint8_t>(body.size() + 1)};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(static_cast<std::uint8_t>(-std::accumulate(body.begin(), body.end(), 0u) & 0xFF));
    return out;
}

// One emulator and one running clock t; each send moves t two seconds on, so every request starts
// after the read of the one before.
class BootEmulator : public testing::Test {
protected:
    // Sends bytes at the current time and takes what is readable a second later.
    Bytes send(const Bytes& bytes) {
        e.receive(bytes.data(), bytes.size(), t);
        t += 1.0;
        // At most 64 bytes are taken per send; the longest reply here, the 21-byte packet read,
        // fits.
        Bytes out(64);
        out.resize(e.read(out.data(), out.size(), t));
        t += 1.0;
        return out;
    }
    // A sync exchange, then the frame.
    Bytes command(const Bytes& body) {
        // The boot loader must echo the sync 0x0F before a framed command; a failed EXPECT does
        // not stop the test, so the frame is still sent.
        EXPECT_EQ(send({0x0F}), Bytes{0x0F});
        return send(bootFrame(body));
    }
    // Copies n bytes of the boot loader's flash from offset from on; from + n must not pass
    // kFlashSize.
    Bytes flash(std::size_t from, std::size_t n) {
        return e.withBootLoader([&](BootLoader& b) {
            return Bytes(b.flash().begin() + static_cast<long>(from), b.flash().begin() + static_cast<long>(from + n));
        });
    }

    Emulator e;
    // Time in seconds of the next send.
    double t = 10.0;
};

const Bytes kVersionRequest{0x02, 0x90, 0x70};

TEST_F(BootEmulator, BreakEntersTheBootLoaderAndTheRunCommandLeavesIt) {
    // The application answers no sync; purgeRequests then drops the lone byte as a half-received
    // request, so it cannot join the version request that follows.
    EXPECT_EQ(send({0x0F}), Bytes{});  // the application ignores a sync
    e.purgeRequests();
    e.lineBreak();
    EXPECT_TRUE(e.inBootLoader());
    // The boot loader's version reply carries 0x1A where the application's carries 0xA1; both sum
    // to 0x100 with the leading 0x20.
    EXPECT_EQ(send(kVersionRequest), (Bytes{0x20, 0x1A, 0x05, 0x03, 0xBE}));
    EXPECT_EQ(send(request({0x94})), Bytes{});  // the application's commands are gone
    // Sync plus the info command (0x00) gives a 10-byte answer.
    EXPECT_EQ(command({0x00}), (Bytes{0x00, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01}));
    // The run command (0x08) goes unanswered and hands control back to the application.
    EXPECT_EQ(command({0x08}), Bytes{});
    EXPECT_FALSE(e.inBootLoader());
    EXPECT_EQ(send(kVersionRequest), (Bytes{0x20, 0xA1, 0x05, 0x03, 0x37}));
    EXPECT_EQ(send(request({0x94})).size(), 6u);
    // withBootLoader still reaches the boot loader's counters after it was left; syncs is 2
    // because each command() sent one, while the bare 0x0F at the start went to the application.
    const auto counts = e.withBootLoader([](BootLoader& b) { return b.counts(); });
    EXPECT_EQ(counts.syncs, 2);
    EXPECT_EQ(counts.infos, 1);
    EXPECT_EQ(counts.runs, 1);
}

TEST_F(BootEmulator, NulByteAfterASilenceIsTheBreakOnlyWhereTheLineCarriesNone) {
    struct Case {
        const char* name;
        bool nulIsBreak;
        double silence;
        bool enters;
    };
    // Entry needs both the setting and a pause: 0.3 s after the 0x0F enters, 0.01 s does not, and
    // with the setting off even 0.3 s leaves the application running.
    const Case cases[] = {
        {"pty, after the host's sync and a pause", true, 0.3, true},
        {"pty, right behind other bytes", true, 0.01, false},
        {"real line: a NUL is just a bad request", false, 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh emulator per case, so no earlier entry carries over.
        Emulator fresh;
        fresh.setNulIsBreak(c.nulIsBreak);
        const std::uint8_t sync = 0x0F, nul = 0x00;
        fresh.receive(&sync, 1, 5.0);  // half a request for the application
        fresh.receive(&nul, 1, 5.0 + c.silence);
        EXPECT_EQ(fresh.inBootLoader(), c.enters);
        // firmwareKind follows the side that runs, the same bytes the two version replies carry.
        EXPECT_EQ(fresh.state().firmwareKind, c.enters ? 0x1A : 0xA1);
    }
}

TEST_F(BootEmulator, EraseClearsTheEraseBlocksItsCountOfWriteBlocksBelowItsAddressTouches) {
    e.lineBreak();
    // Zero the whole flash first, so any 0xFF afterwards must come from the erase.
    e.withBootLoader([](BootLoader& b) { b.setFlash(0, Bytes(BootLoader::kFlashSize, 0x00)); });
    // 16 write blocks below 0x2B00 are 0x2300 to 0x2AFF: erase blocks 0x2000 to 0x2BFF.
    EXPECT_EQ(command({0x03, 0x00, 0x2B, 0x00, 0x00, 16}), Bytes{BootLoader::kAck});
    // Address bytes 0x00, 0x2B, 0x00, 0x00 read low byte first give 0x2B00; 16 blocks of 0x80
    // reach down to 0x2300, and widened to 0x400-byte erase blocks that is 0x2000 to 0x2BFF, 0xC00
    // bytes.
    EXPECT_EQ(flash(0x2000, 0xC00), Bytes(0xC00, 0xFF));
    // The bytes just outside that span keep their zeros.
    EXPECT_EQ(flash(0x1FFF, 1), Bytes{0x00});
    EXPECT_EQ(flash(0x2C00, 1), Bytes{0x00});
    // count 0 erases nothing but is answered
    EXPECT_EQ(command({0x03, 0x00, 0x13, 0x00, 0x00, 0}), Bytes{BootLoader::kAck});
    // 0x12FF is the last byte of the block a count of 1 below 0x1300 would have reached.
    EXPECT_EQ(flash(0x12FF, 1), Bytes{0x00});
}

TEST_F(BootEmulator, WriteStoresTheUnescapedBytesAndIgnoresABadCrc) {
    e.lineBreak();
    Bytes data(256);
    // The counting bytes include values the frame has to escape; the flash must hold them as sent.
    std::iota(data.begin(), data.end(), std::uint8_t{0});  // 0x04, 0x05 and 0x0F among them
    EXPECT_EQ(command(writeBody(0x0280, data)), Bytes{BootLoader::kAck});
    EXPECT_EQ(flash(0x0280, 256), data);

    Bytes bad = bootFrame(writeBody(0x1000, data));
    // One bit flipped in the next-to-last byte spoils the frame's check.
    bad[bad.size() - 2] ^= 0x01;
    EXPECT_EQ(send({0x0F}), Bytes{0x0F});
    // The spoiled frame gets no answer and nothing lands at 0x1000, which keeps the erased 0xFF.
    EXPECT_EQ(send(bad), Bytes{});
    EXPECT_EQ(flash(0x1000, 1), Bytes{0xFF});
    const auto counts = e.withBootLoader([](BootLoader& b) { return b.counts(); });
    EXPECT_EQ(counts.writes, 1);
    EXPECT_EQ(counts.badFrames, 1);
}

TEST_F(BootEmulator, AWriteOverFlashThatWasNotErasedIsRefused) {
    e.lineBreak();
    const Bytes data(128, 0x5A);
    EXPECT_EQ(command(writeBody(0x0400, data)), Bytes{BootLoader::kAck});
    // The same bytes again need no erase; other bytes do.
    EXPECT_EQ(command(writeBody(0x0400, data)), Bytes{BootLoader::kAck});
    // 0xA5 over 0x5A is refused without any reply, and the old bytes stay.
    EXPECT_EQ(command(writeBody(0x0400, Bytes(128, 0xA5))), Bytes{});
    EXPECT_EQ(flash(0x0400, 128), data);
    EXPECT_EQ(e.withBootLoader([](BootLoader& b) { return b.counts().unerasedWrites; }), 1);
    // After an erase of its block it is taken.
    EXPECT_EQ(command({0x03, 0x00, 0x08, 0x00, 0x00, 8}), Bytes{BootLoader::kAck});
    // The erase at 0x0800 for 8 blocks of 0x80 reaches down to 0x0400, clearing the 0x400-byte
    // erase block that holds the write.
    EXPECT_EQ(command(writeBody(0x0400, Bytes(128, 0xA5))), Bytes{BootLoader::kAck});
    EXPECT_EQ(flash(0x0400, 1), Bytes{0xA5});
}

TEST_F(BootEmulator, ASyncInsideAFrameStartsOver) {
    e.lineBreak();
    // The leading 0x0F is echoed and 0x00, 0x13 begin a frame; the sync sent by command() abandons
    // it, and the info reply still comes back whole.
    EXPECT_EQ(send({0x0F, 0x00, 0x13}), Bytes{0x0F});  // a frame cut short
    EXPECT_EQ(command({0x00}).size(), 10u);
}

TEST_F(BootEmulator, PacketReadsAnswerSixteenBytesOfFlashOrEeprom) {
    e.lineBreak();
    Bytes bytes(16);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xA0});
    // Sixteen bytes from 0xA0 up, at flash 0xFC10 and at eeprom 0x20.
    e.withBootLoader([&](BootLoader& b) {
        b.setFlash(0xFC10, bytes);
        std::copy(bytes.begin(), bytes.end(), b.eeprom().begin() + 0x20);
    });
    // 0x40 reads flash and 0x42 eeprom; both go in the application's framing, with 0x10, then the
    // address high byte, then the low.
    for (const std::uint8_t command : {0x40, 0x42}) {
        SCOPED_TRACE(command);
        const std::uint8_t high = command == 0x40 ? 0xFC : 0x00, low = command == 0x40 ? 0x10 : 0x20;
        const Bytes reply = send(request({command, 0x10, high, low}));
        // 0x20, three bytes, the 16 data bytes at 4 to 19, and a last byte that brings the sum of
        // all 21 to 0 mod 256.
        ASSERT_EQ(reply.size(), 21u);
        EXPECT_EQ(reply[0], 0x20);
        EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 20), bytes);
        EXPECT_EQ(std::accumulate(reply.begin(), reply.end(), 0u) & 0xFF, 0u);
    }
}

TEST_F(BootEmulator, FaultsLoseSyncAnswersWriteRepliesAndSpoilACell) {
    e.lineBreak();
    e.withBootLoader([](BootLoader& b) { b.failSyncs(2); });
    // failSyncs(2) leaves the next two syncs unanswered; the third is echoed again.
    EXPECT_EQ(send({0x0F}), Bytes{});
    EXPECT_EQ(send({0x0F}), Bytes{});
    EXPECT_EQ(send({0x0F}), Bytes{0x0F});
    e.withBootLoader([](BootLoader& b) { b.failSyncs(1, 0x55); });
    // With a second argument the failing sync is answered with that byte instead of silence.
    EXPECT_EQ(send({0x0F}), Bytes{0x55});

    const Bytes data(128, 0x3C);
    e.withBootLoader([](BootLoader& b) { b.loseWriteReplies(1); });
    // loseWriteReplies drops only the acknowledgement; the bytes are written, and the next write
    // is answered again.
    EXPECT_EQ(command(writeBody(0x2000, data)), Bytes{});  // stored, answer lost
    EXPECT_EQ(flash(0x2000, 128), data);
    EXPECT_EQ(command(writeBody(0x2080, data)), Bytes{BootLoader::kAck});

    e.withBootLoader([](BootLoader& b) { b.corruptFlash(0x2005); });
    // The cell at 0x2005 now reads 0xC3 where 0x3C was written.
    EXPECT_EQ(flash(0x2005, 1), Bytes{0xC3});
    EXPECT_EQ(command(writeBody(0x2000, data)), Bytes{BootLoader::kAck});
    EXPECT_EQ(flash(0x2004, 3), (Bytes{0x3C, 0xC3, 0x3C}));  // still bad after the write
    // Mended, the cell keeps its wrong bits until its block is erased.
    e.withBootLoader([](BootLoader& b) { b.corruptFlash(-1); });
    // 0x2080 less one 0x80 block is 0x2000, so this erase clears the 0x400-byte block holding
    // 0x2005; only the rewrite after it brings 0x3C back.
    EXPECT_EQ(command({0x03, 0x80, 0x20, 0x00, 0x00, 1}), Bytes{BootLoader::kAck});
    EXPECT_EQ(command(writeBody(0x2000, data)), Bytes{BootLoader::kAck});
    EXPECT_EQ(flash(0x2005, 1), Bytes{0x3C});
}

TEST_F(BootEmulator, SavesItsWholeFlashToAFile) {
    testing_support::TempDir dir{"boot_emulator_test"};
    const std::string path = dir.path() + "/flash.bin";
    // Only 0x12 fits, since the flash ends at 0x1FFFF; 0x34 is dropped.
    e.withBootLoader([](BootLoader& b) { b.setFlash(0x1FFFF, Bytes{0x12, 0x34}); });  // cut at the end
    ASSERT_TRUE(e.withBootLoader([&](BootLoader& b) { return b.saveFlash(path); }));
    std::ifstream in(path, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds all kFlashSize bytes: the last is 0x12, and the untouched first keeps the
    // erased 0xFF.
    ASSERT_EQ(saved.size(), BootLoader::kFlashSize);
    EXPECT_EQ(saved.back(), 0x12);
    EXPECT_EQ(saved.front(), 0xFF);
    // A file in a directory that does not exist makes saveFlash return false.
    EXPECT_FALSE(e.withBootLoader([&](BootLoader& b) { return b.saveFlash(dir.path() + "/no/such/dir"); }));
}

}  // namespace
