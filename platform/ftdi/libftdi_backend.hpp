#pragma once
// Driver backend over libftdi1: FTDI chips straight over USB, with both the
// FTDI vendor id and the id the production test programs into our units.
//
// Location ids are USB bus << 8 | device address: unique and unchanged while
// the device stays plugged in. libftdi has no receive-queue call, so each open
// device keeps a bounded receive buffer of its own, topped up from the chip on
// every queue-status and read call.
//
// The chip is reached through UsbBus (libftdi_usb.hpp), which tests replace
// with a fake.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/handle_table.hpp"
#include "platform/ftdi/libftdi_usb.hpp"

namespace ftdi {

class LibftdiBackend final : public Backend {
public:
    LibftdiBackend();
    explicit LibftdiBackend(std::shared_ptr<UsbBus> bus);
    ~LibftdiBackend() override;
    LibftdiBackend(const LibftdiBackend&) = delete;
    LibftdiBackend& operator=(const LibftdiBackend&) = delete;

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
    struct Device;

    const std::shared_ptr<UsbBus> bus_;
    std::mutex mutex_;                // guards listed_; one open at a time
    std::vector<DeviceInfo> listed_;  // the last createDeviceInfoList
    HandleTable<Device> open_;
};

}  // namespace ftdi
