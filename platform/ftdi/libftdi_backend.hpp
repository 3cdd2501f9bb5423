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
#include <vector>

#include "platform/ftdi/device_backend.hpp"
#include "platform/ftdi/libftdi_usb.hpp"

namespace ftdi {

class LibftdiBackend final : public DeviceBackend {
public:
    LibftdiBackend();
    explicit LibftdiBackend(std::shared_ptr<UsbBus> bus);

private:
    FT_STATUS findDevices(std::vector<DeviceInfo>& found) override;
    FT_STATUS openDevice(DWORD locationId, std::shared_ptr<OpenDevice>& device) override;

    const std::shared_ptr<UsbBus> bus_;
};

}  // namespace ftdi
