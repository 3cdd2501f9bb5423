/*
 * Drives the controller's boot loader over the open FTDI handle. It brings the controller into the
 * loader with a sync byte, a baud change and a break made by bit-banging the TXD pin, then trades
 * sync bytes and framed commands (info, erase, write, run) and polls for each reply. Each driver
 * step takes the recursive link mutex for one short block and releases it between steps, so other
 * users of the link can interleave. Log text reaches the two installed sinks only after that lock
 * is released. Every frame is built through one file-level CRC accumulator that Frame resets, so
 * frames must not be built from two threads at once.
 */
#include "link/bootloader.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "link/dll_linterface.hpp"
#include "link/packet.hpp"
#include "platform/system/clock.hpp"
#include "state/reset_registry.hpp"

using namespace ftdi;

namespace {

// Start values for the two boot-link settings; kReset stores these same values back.
constexpr int kStartBootBaud = 115200;
constexpr double kStartBootDelay = 0.005;

}  // namespace

// Boot_baud picks the poll pause in BootPollPause and is the rate SelectBootMode switches to;
// boot_delay is waited inside each erase poll before its reply is read.
std::atomic<int> Boot_baud{kStartBootBaud};
std::atomic<double> boot_delay{kStartBootDelay};

namespace {

// Both SendStartTX and SelectApplication give up after 20 unanswered syncs: at least 11 ms per try
// in the first (about 0.22 s in all) and 100 ms per try in the second (about 2 s).
constexpr int kSyncTries = 20;
constexpr double kSyncLead = 0.001;     // before each sync byte
constexpr double kSyncSettle = 0.010;   // after each sync byte
constexpr double kRunSyncSettle = 0.1;  // the run command's syncs
constexpr double kFrameLead = 0.005;    // between an answered sync and its frame

// Entry: the application's ear for a sync, then the break, then one sync.
constexpr double kEntrySyncWait1 = 0.2;
// Waited straight after kEntrySyncWait1, so 0.3 s passes after the opening sync before the baud
// rate changes.
constexpr double kEntrySyncWait2 = 0.1;
// TXD is held low for 80 ms and then high for 40 ms; kAfterBreak is then waited twice, once on
// each side of a purge.
constexpr double kBreakLow = 0.080;
constexpr double kBreakHigh = 0.040;
constexpr double kAfterBreak = 0.1;
constexpr double kEntrySyncWait = 0.1;
// The info reply is read no sooner than 0.08 + 0.5 = 0.58 s after the info frame goes out.
constexpr double kInfoWait = 0.080;
constexpr double kInfoReadWait = 0.5;
// The bit-bang mask makes bit 0 the only output pin, so the bytes 0x00 and 0x01 written later
// drive that pin low and high.
constexpr std::uint8_t kTxdMask = 0x01;

// Up to 3 polls, each one BootPollPause long, so at 115200 an erase step waits up to 0.3 s for its
// reply after the 50 ms settle.
constexpr int kErasePolls = 3;
constexpr double kEraseSettle = 0.05;
// 4 blocks of 1024 bytes, so one erase step covers 4096 bytes, sent as 32 write blocks.
constexpr int kEraseBlocksPerStep = 4;
constexpr int kWritePolls = 4;
constexpr double kWriteSettle = 0.002;
// Used twice for the boot block: once after the frame is written and again before a queued reply
// is read.
constexpr double kBootBlockSettle = 0.050;

// ReadQueued never takes more than these sizes; anything else that is queued stays in the driver
// until the next Purge.
constexpr std::size_t kReplyBuffer = 32;
constexpr std::size_t kEraseReplyBuffer = 2000;
// HexListing stops before 159 characters, which is 53 whole bytes at three characters each.
constexpr std::size_t kHexListing = 160;  // with its terminator, as the log keeps it
// Format truncates anything longer than 199 characters.
constexpr std::size_t kLogLine = 200;

// A read request is the command, kReadCount and the address high byte first; its 21-byte reply
// holds the 16 data bytes at offsets 4 to 19.
constexpr std::uint8_t kReadFlash = 0x40;
constexpr std::uint8_t kReadEeprom = 0x42;
constexpr std::uint8_t kReadCount = 0x10;
constexpr int kReadReplyLength = 21;
constexpr std::size_t kReadDataAt = 4;  // after 0x20 and 3 unused bytes

// Builds the lookup table for an MSB-first CRC with polynomial 0x1021 at compile time: entry i is
// byte i shifted through eight steps.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// The running CRC that Crc, Add, LSB and MSB share; it has no lock and is not atomic.
std::uint16_t crc = 0;

// The mutex guards only the two function objects while they are read or replaced; the calls
// themselves run outside it.
struct LogSinks {
    std::mutex mutex;
    std::function<void(std::string_view)> append;
    std::function<void(std::string_view)> status;
};
// A function-local static is built on first use, so the reset hook and SetBootLoaderLog can reach
// it regardless of static initialisation order.
LogSinks& Sinks() {
    static LogSinks sinks;
    return sinks;
}

// Restores both settings and the CRC, and drops both sinks by installing empty functions.
const ResetRegistration kReset([] {
    Boot_baud.store(kStartBootBaud);
    boot_delay.store(kStartBootDelay);
    crc = 0;
    SetBootLoaderLog({}, {});
});

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf into a fixed 200-byte buffer, so longer output comes back cut to 199 characters.
std::string Format(const char* format, ...) {
    char line[kLogLine];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Never with the link mutex held: the sinks reach the user interface.
void Emit(std::function<void(std::string_view)> LogSinks::*which, const std::string& text) {
    // The sink is copied under the lock and called after it is released. A sink that calls
    // SetBootLoaderLog therefore cannot deadlock on the non-recursive mutex, and replacing a sink
    // cannot destroy one that is running.
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(Sinks().mutex);
        sink = Sinks().*which;
    }
    if (sink) sink(text);
}
void LogLine(const std::string& text) { Emit(&LogSinks::append, text); }
void StatusLine(const std::string& text) { Emit(&LogSinks::status, text); }

// For example, LogSent(0x0F, 3) logs "Send command 0f   count = 3\r\n".
void LogSent(int firstByte, int count) { LogLine(Format("Send command %02x   count = %i\r\n", firstByte, count)); }

// "%02x " per byte, whole bytes only, as far as the listing's buffer reaches.
std::string HexListing(const std::vector<std::uint8_t>& bytes) {
    // Each byte takes three characters; a byte that would pass the 159-character limit is dropped
    // whole, so a 60-byte reply lists only its first 53 bytes.
    std::string out;
    for (std::uint8_t b : bytes) {
        if (out.size() + 3 > kHexListing - 1) break;
        out += Format("%02x ", b);
    }
    return out;
}
// The count is the full reply length even when the listing was cut; LogFrameReply differs only in
// the separator text.
void LogReply(const std::vector<std::uint8_t>& bytes) {
    LogLine(Format("reveive command %s       count length = %i\r\n", HexListing(bytes).c_str(),
                   static_cast<int>(bytes.size())));
}
void LogFrameReply(const std::vector<std::uint8_t>& bytes) {
    LogLine(Format("reveive command %s - count length = %i\r\n", HexListing(bytes).c_str(),
                   static_cast<int>(bytes.size())));
}

// Driver calls on the open device; each result lands in ftStatus.
FT_STATUS Note(FT_STATUS st) {
    // ftStatus keeps only the status of the latest driver call; each later call overwrites it.
    ftStatus.store(st);
    return st;
}
// Discards both driver queues, so bytes left over from an earlier exchange are not taken as the
// answer to the next one.
void Purge() { Note(FT_Purge(FDI_Handle.load(), FT_PURGE_RX | FT_PURGE_TX)); }
// Returns the byte count the driver reports written; written starts at 0.
int Write(std::span<const std::uint8_t> bytes) {
    DWORD written = 0;
    Note(FT_Write(FDI_Handle.load(), bytes.data(), static_cast<DWORD>(bytes.size()), &written));
    return static_cast<int>(written);
}
int WriteByte(std::uint8_t byte) { return Write(std::span<const std::uint8_t>(&byte, 1)); }
// Asks only for the receive-queue count; the other two outputs are passed as null.
DWORD Queued() {
    DWORD rx = 0;
    Note(FT_GetStatus(FDI_Handle.load(), &rx, nullptr, nullptr));
    return rx;
}
// Reads what was reported queued, at most the buffer's size.
std::vector<std::uint8_t> ReadQueued(DWORD queued, std::size_t buffer) {
    // For example, 40 bytes queued with a 32-byte buffer reads 32. The result is trimmed to what
    // the driver actually delivered, and nothing queued means no driver call at all.
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(queued, buffer));
    if (bytes.empty()) return bytes;
    DWORD got = 0;
    Note(FT_Read(FDI_Handle.load(), bytes.data(), static_cast<DWORD>(bytes.size()), &got));
    bytes.resize(std::min<std::size_t>(got, bytes.size()));
    return bytes;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Holds the link only for the query itself, unlike the longer locked blocks around writes and
// delays.
DWORD LockedQueued() {
    Lock lock(LinkMutex());
    return Queued();
}

// Seconds since midnight, used only to log how long an erase took.
int TimeOfDaySeconds() {
    const sys::CalendarTime t = sys::CalendarNow();
    return t.hour * 3600 + t.minute * 60 + t.second;
}

// END, ESC and SYNC inside a frame are each preceded by ESC, so the receiver cannot mistake them
// for control bytes.
bool NeedsEscape(std::uint8_t byte) { return byte == kBootEnd || byte == kBootEsc || byte == kBootSync; }
void PutEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
    if (NeedsEscape(byte)) out.push_back(kBootEsc);
    out.push_back(byte);
}

// Command (escaped), fields as they are, data escaped, CRC escaped, END; the
// CRC covers command, fields and data before escaping.
std::vector<std::uint8_t> Frame(std::uint8_t command, std::span<const std::uint8_t> fields,
                                std::span<const std::uint8_t> data) {
    // Reserves room for the worst case, with every data byte escaped. The CRC starts from 0 for
    // each frame. A write command of 0x04 equals END, so it is sent as 05 04.
    std::vector<std::uint8_t> out;
    out.reserve(2 + fields.size() + 2 * data.size() + 5);
    Crc(0);
    Add(command);
    PutEscaped(out, command);
    for (std::uint8_t b : fields) {
        Add(b);
        out.push_back(b);
    }
    for (std::uint8_t b : data) {
        Add(b);
        PutEscaped(out, b);
    }
    // The CRC goes out low byte first, and each half is escaped on its own.
    PutEscaped(out, static_cast<std::uint8_t>(LSB()));
    PutEscaped(out, static_cast<std::uint8_t>(MSB()));
    out.push_back(kBootEnd);
    return out;
}

// Three address bytes low first, a zero byte, then the count's low byte; for example, address
// 0x012345 with count 8 gives 45 23 01 00 08.
std::array<std::uint8_t, 5> AddressFields(int address, int count) {
    return {static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>((address >> 8) & 0xFF),
            static_cast<std::uint8_t>((address >> 16) & 0xFF), 0x00, static_cast<std::uint8_t>(count & 0xFF)};
}

// A read still unanswered after the exchange's own attempts is asked again, as
// a fresh exchange after a pause, this many more times: one glitch in a
// 64 KiB read-back must not fail a whole upgrade.
constexpr int kReadReasks = 2;
constexpr double kReadReaskPause = 0.2;

// At most three exchanges (one, then kReadReasks more), with 0.2 s between them; each uses a fixed
// 500 ms write time-out and the caller's read time-out. For example, address 0x1234 sends the
// fields 10 12 34. The last exchange's result is returned, and bytes changes only on COM_OK.
int Read16(std::uint8_t command, int address, unsigned readTimeoutMs, std::array<std::uint8_t, 16>& bytes) {
    int result = COM_TIMEOUT;
    for (int ask = 0; ask <= kReadReasks; ++ask) {
        if (ask > 0) sys::Delay(kReadReaskPause);
        std::array<std::uint8_t, kReadReplyLength> reply{};
        Request request(command, {kReadCount, static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(address & 0xFF)});
        // The boot loader's session goes on after a failed read: the link is
        // not marked lost, so the dumps and the next step still know it runs.
        result = SendReceiveBootLoader(request.buffer(), request.length, reply, kReadReplyLength, 500, readTimeoutMs);
        if (result == COM_OK) {
            std::copy_n(reply.begin() + kReadDataAt, bytes.size(), bytes.begin());
            return result;
        }
    }
    return result;
}

}  // namespace

// Any baud other than 57600 or 230400 gets the 0.1 s pause.
double BootPollPause() {
    switch (Boot_baud.load()) {
        case 57600: return 1.0;
        case 230400: return 0.05;
        default: return 0.1;
    }
}

// Both sinks are replaced together under the mutex; an empty function silences its sink.
void SetBootLoaderLog(std::function<void(std::string_view)> appendLine,
                      std::function<void(std::string_view)> statusLine) {
    std::lock_guard lock(Sinks().mutex);
    Sinks().append = std::move(appendLine);
    Sinks().status = std::move(statusLine);
}

// The reply is copied into a zero-filled 10-byte array, so a short reply leaves the later fields
// 0. The values are little-endian: size bytes 00 10 give 4096, and endAddress is startAddress plus
// size. Bytes 4 to 6 are not read.
BootloaderInfo ParseBootloaderInfo(std::span<const std::uint8_t> reply) {
    std::array<std::uint8_t, 10> b{};
    std::copy_n(reply.begin(), std::min(reply.size(), b.size()), b.begin());
    BootloaderInfo info;
    info.size = b[0] | b[1] << 8;
    info.major = b[2];
    info.minor = b[3];
    info.startAddress = b[7] | b[8] << 8 | b[9] << 16;
    info.endAddress = info.startAddress + info.size;
    return info;
}

// --- the CRC accumulator ---

void Crc(int value) { crc = static_cast<std::uint16_t>(value); }
// Table-driven step: the high byte of the CRC XOR the input selects the entry, which is then XORed
// with the CRC shifted left by eight.
void Add(unsigned byte) {
    crc = static_cast<std::uint16_t>(kCrcTable[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
// LSB and MSB split the current 16-bit value for the frame's two CRC bytes.
int LSB() { return crc & 0xFF; }
int MSB() { return (crc >> 8) & 0xFF; }
int Value() { return crc; }

// With no data part, every payload byte goes out unescaped; only the command and the CRC are
// escaped.
std::vector<std::uint8_t> BootFrame(std::uint8_t command, std::span<const std::uint8_t> payload) {
    return Frame(command, payload, {});
}

// The data part is count times 128 bytes, with count clamped to 0..255; for example, count 2 gives
// 256 bytes. Image bytes beyond that are dropped.
std::vector<std::uint8_t> WriteFrame(int address, int count, std::span<const std::uint8_t> data) {
    // count write blocks of image bytes; an image that ends early reads as erased flash.
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(std::clamp(count, 0, 255) * writeBlockSizeFLASH), 0xFF);
    std::copy_n(data.begin(), std::min(data.size(), blocks.size()), blocks.begin());
    return Frame(kBootWrite, AddressFields(address, count), blocks);
}

// --- operations ---

int SendStartTX(int verbose) {
    {
        // Purging before the syncs keeps a stale byte from counting as the controller's answer.
        Lock lock(LinkMutex());
        Purge();
    }
    DWORD queued = 0;
    for (int i = 0; i < kSyncTries; ++i) {
        {
            Lock lock(LinkMutex());
            sys::Delay(kSyncLead);
            WriteByte(kBootSync);
            sys::Delay(kSyncSettle);
        }
        if (verbose) LogSent(kBootSync, i);
        queued = LockedQueued();
        // Any queued byte ends the tries; its value is not checked, unlike in SelectApplication.
        if (queued >= 1) break;
    }
    std::vector<std::uint8_t> reply;
    {
        Lock lock(LinkMutex());
        reply = ReadQueued(queued, kReplyBuffer);
    }
    // 0 also when all 20 tries passed with nothing queued, since ReadQueued then reads nothing.
    if (reply.empty()) return 0;
    if (verbose) LogReply(reply);
    return 1;
}

// The order matters: the opening sync at the old rate, the baud change, the break, a fresh sync at
// Boot_baud, then the info frame only if that sync was echoed.
int SelectBootMode(BootloaderInfo* info) {
    {
        // A boot loader already running takes this as a sync; the application ignores it.
        Lock lock(LinkMutex());
        Purge();
        WriteByte(kBootSync);
        sys::Delay(kEntrySyncWait1);
        sys::Delay(kEntrySyncWait2);
    }
    {
        Lock lock(LinkMutex());
        Purge();
        // The rate is switched before the break, so the sync that follows and every later frame
        // run at Boot_baud.
        Note(FT_SetBaudRate(FDI_Handle.load(), static_cast<DWORD>(Boot_baud.load())));
    }
    {
        // The break: TXD as a bit-bang output, held low, then released.
        Lock lock(LinkMutex());
        const FT_HANDLE handle = FDI_Handle.load();
        Note(FT_SetBitMode(handle, kTxdMask, FT_BITMODE_ASYNC_BITBANG));
        WriteByte(0x00);
        sys::Delay(kBreakLow);
        WriteByte(0x01);
        sys::Delay(kBreakHigh);
        // Resetting the bit mode hands the pin back to the UART before any framed traffic.
        Note(FT_SetBitMode(handle, 0x00, FT_BITMODE_RESET));
        sys::Delay(kAfterBreak);
        Purge();
        sys::Delay(kAfterBreak);
    }
    {
        Lock lock(LinkMutex());
        Purge();
        sys::Delay(kEntrySyncWait);
        WriteByte(kBootSync);
        sys::Delay(kEntrySyncWait);
    }
    LogSent(kBootSync, 0);
    DWORD queued = LockedQueued();
    std::vector<std::uint8_t> reply;
    {
        Lock lock(LinkMutex());
        reply = ReadQueued(queued, kReplyBuffer);
    }
    if (!reply.empty()) LogReply(reply);

    // Without an echoed sync no info frame is sent, and the read below reuses the earlier queued
    // count.
    if (!reply.empty() && reply[0] == kBootSync) {
        const auto frame = BootFrame(kBootInfo, {});
        {
            Lock lock(LinkMutex());
            sys::Delay(kFrameLead);
            Write(frame);
            sys::Delay(kInfoWait);
        }
        LogSent(kBootInfo, 0);
        queued = LockedQueued();
    }
    {
        Lock lock(LinkMutex());
        sys::Delay(kInfoReadWait);
        reply = ReadQueued(queued, kReplyBuffer);
    }
    // A reply that parses to major version 0 also yields 0, the same as no reply.
    if (reply.empty()) return 0;
    LogReply(reply);
    const BootloaderInfo found = ParseBootloaderInfo(reply);
    const std::string text = Format("Firmware v%d.%02d at address %x to %x. \r\n", found.major, found.minor,
                                    found.startAddress, found.endAddress);
    LogLine(text);
    StatusLine(text);
    if (info) *info = found;
    return found.major;
}

// Walks down from end. For example, start 0x1000 and end 0x4000 give three steps, at 0x4000,
// 0x3000 and 0x2000, each with n = 4 and count 32. The address sent is the top of the range that
// step covers.
void EraseFlashCode(int start, int end, const std::function<void(int address)>& onStep) {
    const double pause = BootPollPause();
    const int started = TimeOfDaySeconds();
    int a = end;
    int n = kEraseBlocksPerStep;
    const int stepBytes = kEraseBlocksPerStep * eraseBlockSizeFLASH;
    while (a > start) {
        // A sync exchange comes before every step, and its result does not stop the step.
        SendStartTX(1);  // the frame goes out whatever the answer
        // n is 0 only when the previous step found less than one whole block left; a would then
        // never fall, so the loop ends here.
        if (n == 0) break;  // the step before covered no block
        // A step takes 4 blocks while more than 4096 bytes remain above start; otherwise it takes
        // the whole blocks that remain.
        n = a - stepBytes > start ? kEraseBlocksPerStep : (a - start) / eraseBlockSizeFLASH;
        const int count = n * eraseBlockSizeFLASH / writeBlockSizeFLASH;
        const auto frame = BootFrame(kBootErase, AddressFields(a, count));
        int written = 0;
        {
            Lock lock(LinkMutex());
            written = Write(frame);
        }
        LogSent(kBootErase, written);
        {
            Lock lock(LinkMutex());
            sys::Delay(kEraseSettle);
        }
        if (onStep) onStep(a);
        StatusLine(Format(" Erasing Add %02x   Blocks Size = %i\r\n", a, count));
        for (int poll = 0; poll < kErasePolls; ++poll) {
            std::vector<std::uint8_t> reply;
            {
                Lock lock(LinkMutex());
                sys::Delay(pause);
                const DWORD queued = Queued();
                // continue leaves the locked block, releasing the link, and goes to the next poll
                // without reading.
                if (queued == 0) continue;
                sys::Delay(boot_delay.load());
                reply = ReadQueued(queued, kEraseReplyBuffer);
            }
            if (reply.empty()) continue;
            LogFrameReply(reply);
            break;
        }
        // Moves down by the blocks just erased, e.g. 4 × 1024 = 0x1000.
        a -= eraseBlockSizeFLASH * n;
    }
    LogLine("Done errasing\r\n");
    LogLine(Format(" time of %i sec  \r\n\r\n\r\n", TimeOfDaySeconds() - started));
}

// The syncs settle 100 ms each, and the run frame goes out only when the first byte read back is a
// sync.
void SelectApplication() {
    {
        Lock lock(LinkMutex());
        Purge();
    }
    DWORD queued = 0;
    for (int i = 0; i < kSyncTries; ++i) {
        {
            Lock lock(LinkMutex());
            WriteByte(kBootSync);
            sys::Delay(kRunSyncSettle);
        }
        LogSent(kBootSync, i);
        queued = LockedQueued();
        if (queued >= 1) break;
    }
    std::vector<std::uint8_t> reply;
    {
        Lock lock(LinkMutex());
        reply = ReadQueued(queued, kReplyBuffer);
    }
    if (!reply.empty()) LogReply(reply);
    if (reply.empty() || reply[0] != kBootSync) return;
    const auto frame = BootFrame(kBootRun, {});
    int written = 0;
    {
        Lock lock(LinkMutex());
        sys::Delay(kFrameLead);
        written = Write(frame);
    }
    LogSent(kBootRun, written);
}

// Purges before writing so that only this frame's reply is polled for; the settle time is waited
// once after the write and again before each queued reply is read.
int SendWriteFrame(int address, int count, std::span<const std::uint8_t> data, bool bootBlock) {
    const auto frame = WriteFrame(address, count, data);
    const double settle = bootBlock ? kBootBlockSettle : kWriteSettle;
    const double pause = BootPollPause();
    int written = 0;
    {
        Lock lock(LinkMutex());
        Purge();
        written = Write(frame);
        sys::Delay(settle);
    }
    LogSent(frame[0], written);
    LogLine(Format("Address %04x  - %d \r\n", address, address));
    for (int poll = 0; poll < kWritePolls; ++poll) {
        std::vector<std::uint8_t> reply;
        bool queued = false;
        {
            Lock lock(LinkMutex());
            sys::Delay(pause);
            const DWORD rx = Queued();
            queued = rx > 0;
            if (queued) {
                sys::Delay(settle);
                reply = ReadQueued(rx, kReplyBuffer);
            }
        }
        // The boot block counts each empty poll; an image frame only the lost reply.
        if (!queued && bootBlock) LogLine("Failed to read from controller\r\n");
        if (reply.empty()) continue;
        LogFrameReply(reply);
        StatusLine(Format(" Writting Address %02x   Blocks Size = %i\r\n", address, count));
        return 1;
    }
    // An image frame logs the failure once, after all 4 polls come back empty.
    if (!bootBlock) LogLine("Failed to read from controller\r\n");
    return 0;
}

// Program-flash reads get a 1000 ms read time-out.
int ReadProgramFlash16(int address, std::array<std::uint8_t, 16>& bytes) {
    return Read16(kReadFlash, address, 1000, bytes);
}

// EEPROM reads get a 500 ms read time-out.
int ReadInternalEeprom16(int address, std::array<std::uint8_t, 16>& bytes) {
    return Read16(kReadEeprom, address, 500, bytes);
}
