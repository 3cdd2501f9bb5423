#pragma once
// Packet exchange with the controller's application firmware: framing with
// count byte and checksum, write, wait for a reply of known length, checks,
// attempts, result codes, and the marking of a lost link.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/ftdi/ftdi.hpp"

// Result of one exchange (ComStatus); callers test only for COM_OK.
enum : int {
    COM_OK = 1,
    COM_WRITE_FAILED = 2,
    COM_NO_HEADER = 3,      // reply does not start with 0x20
    COM_BAD_CHECKSUM = 5,
    COM_READ_FAILED = 7,    // driver failure or short read
    COM_TIMEOUT = 8,        // exactly N bytes never queued
    COM_GAUGE_DISCARDED = 101,
};

constexpr std::uint8_t kReplyHeader = 0x20;

// Driver handle of the open device; 0 while none is open.
extern std::atomic<ftdi::FT_HANDLE> FDI_Handle;
// Protocol revision of the controller's replies: 3, or 2 for the old firmware.
extern std::atomic<std::int8_t> Major_Rev;

// Held for each exchange, and by the device search and the boot loader for
// their whole run, so that exchanges of the two threads never interleave.
// Never call into the user interface while holding it.
std::recursive_mutex& LinkMutex();

// The general exchange. `request` holds count (command + payload bytes),
// command and payload and has one spare byte after them; `length` is count+1.
// The checksum is appended and the count raised in the caller's buffer.
// `reply` receives replyLength bytes (0: nothing is read).
int SendReceivePacket(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply, int replyLength,
                      unsigned writeTimeoutMs, unsigned readTimeoutMs);
// The attempts of one exchange, without the lost-link marking.
int SendReceiveBootLoader(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply,
                          int replyLength, unsigned writeTimeoutMs, unsigned readTimeoutMs);
// The version request's own exchange: four attempts, decides the revision.
int GetContollerVersion(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply, int replyLength);

int FTDISendMessage(std::span<const std::uint8_t> frame);
int ReceiveMessage(std::span<std::uint8_t> reply, int replyLength, int skipChecksum);
int Rev2ReceiveMessage(std::span<std::uint8_t> reply, int replyLength);
void ClearReceiveBuffer(std::span<std::uint8_t> buffer, int count);
// Sums bytes 1..length-1 and stores the checksum at index length.
void CalculateSendCheckSum(std::span<std::uint8_t> frame, int length);
std::uint8_t CalculateReceiveCheckSum(std::span<const std::uint8_t> bytes, int count);

// A request built for the exchange: count, command, payload and the spare byte.
struct Request {
    std::array<std::uint8_t, 128> bytes{};
    int length = 0;  // count + 1, as the exchange expects

    Request(std::uint8_t command, std::span<const std::uint8_t> payload);
    Request(std::uint8_t command, std::initializer_list<std::uint8_t> payload = {})
        : Request(command, std::span<const std::uint8_t>(payload.begin(), payload.size())) {}
    std::span<std::uint8_t> buffer() { return bytes; }
};

// Builds the request and runs the general exchange.
int Exchange(std::uint8_t command, std::initializer_list<std::uint8_t> payload, std::span<std::uint8_t> reply,
             int replyLength, unsigned writeTimeoutMs, unsigned readTimeoutMs);
