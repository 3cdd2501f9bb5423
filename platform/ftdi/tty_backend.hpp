#pragma once
// Driver backend over serial ttys: a ttyUSB bound to the kernel's FTDI driver,
// or a pseudo-terminal (the emulated controller). The ports are the paths
// given on the command line; a path may be a symlink.
//
// Location ids are the 1-based position of a path in the configured list, so a
// port keeps its id while others come and go. Description and serial number
// come from the USB device behind a ttyUSB (sysfs); a pty has neither.
//
// A pty has no line: Linux accepts and ignores its speed, parity and break
// settings, so those calls succeed there. It has no EEPROM either: EEPROM
// calls fail on it.
//
// The chip's asynchronous bit-bang mode, which the boot-loader entry uses to
// hold TXD low, is emulated on the one pin a tty has: with bit 0 of the mask
// set, entering the mode drives TXD low (break on), and each write sets TXD
// from bit 0 of its last byte instead of sending the bytes. Leaving the mode
// releases the line.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/handle_table.hpp"

namespace ftdi {

class TtyBackend final : public Backend {
public:
    explicit TtyBackend(std::vector<std::string> paths);
    ~TtyBackend() override;
    TtyBackend(const TtyBackend&) = delete;
    TtyBackend& operator=(const TtyBackend&) = delete;

    FT_STATUS createDeviceInfoList(DWORD& count) override;
    FT_STATUS getDeviceInfoDetail(DWORD index, DeviceInfo& info) override;
    FT_STATUS openByLocation(DWORD locationId, FT_HANDLE& handle) override;
    FT_STATUS close(FT_HANDLE handle) override;
    FT_STATUS resetDevice(FT_HANDLE handle) override;
    FT_STATUS setBaudRate(FT_HANDLE handle, DWORD baud) override;
    FT_STATUS setDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                     std::uint8_t parity) override;
    FT_STATUS setFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) override;
    FT_STATUS setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) override;
    FT_STATUS purge(FT_HANDLE handle, DWORD mask) override;
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) override;
    FT_STATUS getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) override;
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) override;
    FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS setBreak(FT_HANDLE handle, bool on) override;
    FT_STATUS eeRead(FT_HANDLE handle, ProgramData& data) override;
    FT_STATUS eeProgram(FT_HANDLE handle, const ProgramData& data) override;

private:
    struct Port;

    const std::vector<std::string> paths_;
    std::mutex mutex_;                 // guards listed_; one open at a time
    std::vector<DeviceInfo> listed_;   // the last createDeviceInfoList
    HandleTable<Port> open_;
};

}  // namespace ftdi
