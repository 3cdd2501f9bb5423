#pragma once
// The controller's boot-loader protocol, PC side: entry by a break on the TXD
// line, the sync exchange, escaped frames with CRC-16/XMODEM (info, erase,
// write, run) and the two memory reads the boot loader answers through the
// packet exchange. Driven directly on FDI_Handle; the loader log goes to sinks
// the monitor installs, never straight to a window.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// Boot-link settings; the loader panel's baud-rate ring sets them.
extern std::atomic<int> Boot_baud;       // 57600, 115200 (at start) or 230400
extern std::atomic<double> boot_delay;   // seconds before an erase reply is read: 0.005 at start

// Control bytes of the framed protocol.
inline constexpr std::uint8_t kBootSync = 0x0F;
inline constexpr std::uint8_t kBootEnd = 0x04;
inline constexpr std::uint8_t kBootEsc = 0x05;

// Commands.
inline constexpr std::uint8_t kBootInfo = 0x00;
inline constexpr std::uint8_t kBootErase = 0x03;
inline constexpr std::uint8_t kBootWrite = 0x04;
inline constexpr std::uint8_t kBootRun = 0x08;

// Flash geometry, fixed rather than asked from the controller.
inline constexpr int eraseBlockSizeFLASH = 1024;
inline constexpr int writeBlockSizeFLASH = 128;

// Pause between reply polls of an erase or a write: 1.0 / 0.1 / 0.05 s for
// 57600 / 115200 / 230400.
double BootPollPause();

// Where the loader log's lines ("...\r\n") and its status line go; the monitor
// sets them (appends to LODR_TEXTBOX / replaces LODR_TXTMG). Called without the
// link mutex held. An empty sink drops the text.
void SetBootLoaderLog(std::function<void(std::string_view)> appendLine,
                      std::function<void(std::string_view)> statusLine);

// The reply to the info command.
struct BootloaderInfo {
    int size = 0, major = 0, minor = 0, startAddress = 0, endAddress = 0;
};
// Parses an info reply; positions a short reply does not reach count as 0.
BootloaderInfo ParseBootloaderInfo(std::span<const std::uint8_t> reply);

// The sync exchange: 1 when the controller answered, else 0. verbose 0 logs nothing.
int SendStartTX(int verbose);
// Brings the controller into its boot loader and asks for its info: the major
// version, or 0 when no info came back. Fills *info when one came.
int SelectBootMode(BootloaderInfo* info = nullptr);
// Erases the program flash from end down to start in steps of up to 4 blocks.
// onStep, when given, hears the address of each step as its frame goes out,
// before the status line names it.
void EraseFlashCode(int start, int end, const std::function<void(int address)>& onStep = {});
// Sync and run frame; the monitor dims the loader's controls afterwards.
void SelectApplication();

// The CRC accumulator of the frame being built (CRC-16/XMODEM).
void Crc(int value);
void Add(unsigned byte);
int LSB();
int MSB();
int Value();

// One frame: command and payload as given (address, reserved and count fields
// are sent unescaped), the CRC bytes escaped where the rule asks, END.
std::vector<std::uint8_t> BootFrame(std::uint8_t command, std::span<const std::uint8_t> payload);
// A write frame: 05 04, address (3 bytes, low first), 00, count, the escaped
// data bytes, the escaped CRC, END.
std::vector<std::uint8_t> WriteFrame(int address, int count, std::span<const std::uint8_t> data);

// One write frame as WriteFlash sends it (after its sync exchange): purge,
// write, wait (2 ms, 50 ms for the boot block), log the frame, then up to 4
// polls of BootPollPause() with the reply's log and status line. 1 when a
// reply came, else 0 (with "Failed to read from controller\r\n" logged).
int SendWriteFrame(int address, int count, std::span<const std::uint8_t> data, bool bootBlock);

// The reads answered by the boot loader through the packet exchange: 16 bytes
// from address (sent high byte first). A read left unanswered through the
// exchange's three attempts is asked twice more after a pause; a failure
// leaves FirmwareKind as it is. The last exchange's result (COM_OK = 1).
int ReadProgramFlash16(int address, std::array<std::uint8_t, 16>& bytes);   // 0x40, 500/1000 ms
int ReadInternalEeprom16(int address, std::array<std::uint8_t, 16>& bytes); // 0x42, 500/500 ms
