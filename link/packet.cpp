/*
 * Frames, sends and checks the controller's request/reply exchanges over the FTDI driver. Frame
 * adds the checksum and raises the count once. SendReceiveBootLoader then holds the recursive
 * LinkMutex for all of its attempts: it purges the driver, writes the frame, waits for exactly the
 * expected number of reply bytes to queue, and reads them through ReadReply, whose checks depend
 * on Major_Rev. SendReceivePacket adds the lost-link marking on failure, and Exchange builds the
 * request first. GetContollerVersion runs its own simpler loop and is the only code here that sets
 * Major_Rev to 2.
 */
#include "link/packet.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"

using namespace ftdi;

std::atomic<FT_HANDLE> FDI_Handle{0};
std::atomic<std::int8_t> Major_Rev{3};
// The reset puts both back to their starting values: no open handle, and revision 3 replies with
// header and checksum checks.
const ResetRegistration kResetLink([] { FDI_Handle.store(0); Major_Rev.store(3); });

namespace {

constexpr int kAttempts = 3;
// Ten polls 50 ms apart give a reply about 0.5 s to queue after the settle delay; with the 0.5 s
// pause, an ordinary command's three failed attempts take about 3 s.
constexpr int kPolls = 10;
constexpr double kPollInterval = 0.05;
constexpr double kFailedAttemptPause = 0.5;
constexpr double kSettleDelay = 0.005;
constexpr double kSlowSettleDelay = 1.0;  // command 0x47 needs the controller a while
constexpr std::uint8_t kSlowCommand = 0x47;

constexpr int kVersionAttempts = 4;
constexpr double kVersionPause = 0.05;
constexpr unsigned kVersionReadTimeoutMs = 2000;
constexpr unsigned kVersionWriteTimeoutMs = 5000;

// A request must leave room for its checksum and a reply must hold N bytes.
bool Fits(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply, int replyLength) {
    // Index `length` must still lie inside the request for the checksum: with 128 bytes, a length
    // of 127 fits and 128 is refused. A length below 2 has no room for count and command.
    return length >= 2 && static_cast<std::size_t>(length) < request.size() && replyLength >= 0 &&
           static_cast<std::size_t>(replyLength) <= reply.size();
}

// Appends the checksum and counts it: the caller's buffer then holds the frame.
int Frame(std::span<std::uint8_t> request, int length) {
    CalculateSendCheckSum(request, length);
    // The count grows by one to include the checksum. For example, [1, 0x94] with length 2 gets
    // the checksum 0x6C at index 2 and the count 2, and 3 is returned.
    request[0] = static_cast<std::uint8_t>(request[0] + 1);
    return length + 1;
}

int ReadReply(std::span<std::uint8_t> reply, int replyLength) {
    // Revision 2 replies are taken as read, without the header and checksum checks.
    return Major_Rev.load() == 3 ? ReceiveMessage(reply, replyLength, 0) : Rev2ReceiveMessage(reply, replyLength);
}

}  // namespace

std::recursive_mutex& LinkMutex() {
    // The mutex is recursive so that the device search or the boot loader, holding it for their
    // whole run, can still call exchanges that lock it again on the same thread.
    static std::recursive_mutex mutex;
    return mutex;
}

void CalculateSendCheckSum(std::span<std::uint8_t> frame, int length) {
    unsigned sum = 0;
    for (int i = 1; i < length; ++i) sum += frame[static_cast<std::size_t>(i)];
    // The count byte at index 0 is left out of the sum. A low sum byte of 0 gives 0x100, which
    // stores as 0.
    frame[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

std::uint8_t CalculateReceiveCheckSum(std::span<const std::uint8_t> bytes, int count) {
    unsigned sum = 0;
    // Every byte is summed, the header and the trailing checksum included, so a well-formed reply
    // sums to 0 modulo 256.
    for (int i = 0; i < count; ++i) sum += bytes[static_cast<std::size_t>(i)];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

void ClearReceiveBuffer(std::span<std::uint8_t> buffer, int count) {
    // The count is clamped to the buffer: a negative count clears nothing, and an oversized one
    // clears the whole buffer.
    const auto n = std::min(buffer.size(), static_cast<std::size_t>(std::max(count, 0)));
    std::fill_n(buffer.begin(), n, std::uint8_t{0});
}

int FTDISendMessage(std::span<const std::uint8_t> frame) {
    DWORD written = 0;
    const FT_STATUS st = FT_Write(FDI_Handle.load(), frame.data(), static_cast<DWORD>(frame.size()), &written);
    // A short write leaves the controller with half a frame: that is a failed write.
    return (st == FT_OK && written == frame.size()) ? COM_OK : COM_WRITE_FAILED;
}

int ReceiveMessage(std::span<std::uint8_t> reply, int replyLength, int skipChecksum) {
    DWORD got = 0;
    const FT_STATUS st = FT_Read(FDI_Handle.load(), reply.data(), static_cast<DWORD>(replyLength), &got);
    // A read that returns fewer bytes than asked for, for example after the driver's read timeout,
    // fails like a driver error.
    if (st != FT_OK || got < static_cast<DWORD>(replyLength)) return COM_READ_FAILED;
    if (replyLength == 1) return COM_OK;  // a bare data byte
    if (reply[0] != kReplyHeader) return COM_NO_HEADER;
    // ReadReply always passes 0, so rev 3 replies through it are always checksum-checked.
    if (!skipChecksum && CalculateReceiveCheckSum(reply, replyLength) != 0) return COM_BAD_CHECKSUM;
    return COM_OK;
}

int Rev2ReceiveMessage(std::span<std::uint8_t> reply, int replyLength) {
    DWORD got = 0;
    const FT_STATUS st = FT_Read(FDI_Handle.load(), reply.data(), static_cast<DWORD>(replyLength), &got);
    if (st != FT_OK || got < static_cast<DWORD>(replyLength)) return COM_READ_FAILED;
    // Byte 0 of a multi-byte reply is overwritten with the header, so rev 2 replies carry the same
    // first byte as checked rev 3 ones.
    if (replyLength > 1) reply[0] = kReplyHeader;
    return COM_OK;
}

int SendReceiveBootLoader(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply,
                          int replyLength, unsigned writeTimeoutMs, unsigned readTimeoutMs) {
    // A request or reply that does not fit fails before the link is touched or the buffer is
    // changed.
    if (!Fits(request, length, reply, replyLength)) return COM_WRITE_FAILED;
    std::lock_guard lock(LinkMutex());
    const FT_HANDLE handle = FDI_Handle.load();
    FT_SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);

    // Framing happens once, outside the loop: Frame raises the count in place, so framing again on
    // each attempt would raise it again.
    length = Frame(request, length);
    const double settle = request[1] == kSlowCommand ? kSlowSettleDelay : kSettleDelay;
    const auto frame = std::span<const std::uint8_t>(request.data(), static_cast<std::size_t>(length));

    int result = COM_WRITE_FAILED;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Stale bytes from an earlier attempt would spoil the queued-byte count below, so both
        // directions are purged before each write.
        FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
        ClearReceiveBuffer(reply, replyLength);
        result = FTDISendMessage(frame);
        if (result == COM_OK) {
            sys::Delay(settle);
            // With no reply expected, a completed write is the whole exchange.
            if (replyLength == 0) return COM_OK;
            result = COM_TIMEOUT;
            for (int poll = 0; poll < kPolls; ++poll) {
                DWORD queued = 0;
                if (FT_GetStatus(handle, &queued, nullptr, nullptr) == FT_OK &&
                    queued == static_cast<DWORD>(replyLength)) {
                    result = ReadReply(reply, replyLength);
                    // One read is made per attempt, whatever its result.
                    break;
                }
                sys::Delay(kPollInterval);
            }
            if (result == COM_OK) return COM_OK;
        }
        // The pause also follows the last failed attempt, before its result is returned.
        sys::Delay(kFailedAttemptPause);
    }
    // The result is the last attempt's code, COM_TIMEOUT if no reply of the right length queued.
    return result;
}

int SendReceivePacket(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply, int replyLength,
                      unsigned writeTimeoutMs, unsigned readTimeoutMs) {
    const int result = SendReceiveBootLoader(request, length, reply, replyLength, writeTimeoutMs, readTimeoutMs);
    if (result != COM_OK) {
        FirmwareKind.store(FIRMWARE_NO_LINK);
        if (DebugMode.load() != 0) {
            // Any failed exchange marks the link as lost, not just a timeout.
            System_Loggerf("Set Firmware to 0xFF error %i", result);
            std::string hex;
            const auto n = std::min(reply.size(), static_cast<std::size_t>(std::max(replyLength, 0)));
            for (std::size_t i = 0; i < n; ++i) {
                char digits[4];
                // The bytes are printed in hex without padding or separators, so 0x20 followed by
                // 0x05 logs as "205".
                std::snprintf(digits, sizeof digits, "%x", reply[i]);
                hex += digits;
            }
            System_Logger("Buffer: " + hex);
        }
    }
    return result;
}

int GetContollerVersion(std::span<std::uint8_t> request, int length, std::span<std::uint8_t> reply, int replyLength) {
    if (!Fits(request, length, reply, replyLength)) return COM_WRITE_FAILED;
    std::lock_guard lock(LinkMutex());
    const FT_HANDLE handle = FDI_Handle.load();
    FT_SetTimeouts(handle, kVersionReadTimeoutMs, kVersionWriteTimeoutMs);
    // Unlike the general exchange, the driver is purged once for all four attempts, and there is
    // no settle delay or queue wait: the read relies on its 2 s timeout.
    FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);

    length = Frame(request, length);
    const auto frame = std::span<const std::uint8_t>(request.data(), static_cast<std::size_t>(length));

    int result = COM_WRITE_FAILED;
    for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
        result = FTDISendMessage(frame);
        if (result == COM_OK) {
            result = ReadReply(reply, replyLength);
            if (result == COM_OK) return COM_OK;
        }
        // Every failed attempt, including the last, is followed by a 50 ms pause.
        sys::Delay(kVersionPause);
    }
    // Only a whole reply without the 0x20 header means old firmware; silence
    // (no device, unplugged) must not switch reply checking off for the run.
    if (result == COM_NO_HEADER) Major_Rev.store(2);
    return result;
}

Request::Request(std::uint8_t command, std::span<const std::uint8_t> payload) {
    // count + command + payload + checksum must fit.
    const std::size_t n = std::min(payload.size(), bytes.size() - 3);
    bytes[0] = static_cast<std::uint8_t>(1 + n);
    bytes[1] = command;
    std::copy_n(payload.begin(), n, bytes.begin() + 2);
    // With command 0xA2 and three payload bytes, the count is 4 and the length 5, and the framed
    // request is 6 bytes.
    length = static_cast<int>(n) + 2;
}

int Exchange(std::uint8_t command, std::initializer_list<std::uint8_t> payload, std::span<std::uint8_t> reply,
             int replyLength, unsigned writeTimeoutMs, unsigned readTimeoutMs) {
    // The request is local, so Frame's checksum and count change this copy only.
    Request request(command, payload);
    return SendReceivePacket(request.buffer(), request.length, reply, replyLength, writeTimeoutMs, readTimeoutMs);
}
