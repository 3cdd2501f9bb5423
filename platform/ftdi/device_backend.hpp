#pragma once
// What the hardware backends (libftdi, tty) share: the list of the last
// search, one user per device, and each call routed by handle to its open
// device and serialised with that device's other calls. A backend adds how it
// finds and opens a device; the device does the rest.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ftdi/device_list.hpp"
#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/handle_table.hpp"

namespace ftdi {

// One open device. Its calls run under `mutex`, and only while it is open.
class OpenDevice {
public:
    explicit OpenDevice(DWORD loc) : location(loc) {}
    virtual ~OpenDevice() = default;
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    virtual bool isOpen() const = 0;
    // Lets the device go now, not when the last caller does, so it can be reopened at once.
    virtual void release() = 0;

    virtual FT_STATUS reset() = 0;
    virtual FT_STATUS setBaudRate(DWORD baud) = 0;
    virtual FT_STATUS setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) = 0;
    virtual FT_STATUS setFlowControl(std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual FT_STATUS setTimeouts(DWORD readMs, DWORD writeMs) = 0;
    virtual FT_STATUS purge(DWORD mask) = 0;
    // The out-parameters start at 0.
    virtual FT_STATUS write(const std::uint8_t* data, DWORD count, DWORD& written) = 0;
    virtual FT_STATUS getQueueStatus(DWORD& rxBytes) = 0;
    virtual FT_STATUS read(std::uint8_t* buffer, DWORD count, DWORD& got) = 0;
    virtual FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
    virtual FT_STATUS setBreak(bool on) = 0;
    virtual FT_STATUS eeRead(ProgramData& data) = 0;
    virtual FT_STATUS eeProgram(const ProgramData& data) = 0;

    std::mutex mutex;  // guards the device's state
    const DWORD location;
};

class DeviceBackend : public Backend {
public:
    FT_STATUS createDeviceInfoList(DWORD& count) final {
        count = 0;
        std::vector<DeviceInfo> found;
        const FT_STATUS st = findDevices(found);
        if (st != FT_OK) return st;
        count = listed_.replace(std::move(found));
        return FT_OK;
    }

    FT_STATUS getDeviceInfoDetail(DWORD index, DeviceInfo& info) final { return listed_.detail(index, info); }

    FT_STATUS openByLocation(DWORD locationId, FT_HANDLE& handle) final {
        handle = 0;
        std::lock_guard lock(openMutex_);
        if (open_.any([&](const OpenDevice& d) { return d.location == locationId; }))
            return FT_DEVICE_NOT_OPENED;  // one user per device
        std::shared_ptr<OpenDevice> device;
        const FT_STATUS st = openDevice(locationId, device);
        if (st != FT_OK) return st;
        handle = open_.add(std::move(device));
        return FT_OK;
    }

    FT_STATUS close(FT_HANDLE handle) final {
        const std::shared_ptr<OpenDevice> device = open_.remove(handle);
        if (!device) return FT_INVALID_HANDLE;
        std::lock_guard lock(device->mutex);
        device->release();
        return FT_OK;
    }

    FT_STATUS resetDevice(FT_HANDLE handle) final {
        return locked(handle, [](OpenDevice& d) { return d.reset(); });
    }
    FT_STATUS setBaudRate(FT_HANDLE handle, DWORD baud) final {
        return locked(handle, [&](OpenDevice& d) { return d.setBaudRate(baud); });
    }
    FT_STATUS setDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                     std::uint8_t parity) final {
        return locked(handle, [&](OpenDevice& d) { return d.setDataCharacteristics(bits, stop, parity); });
    }
    FT_STATUS setFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) final {
        return locked(handle, [&](OpenDevice& d) { return d.setFlowControl(mode, xon, xoff); });
    }
    FT_STATUS setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) final {
        return locked(handle, [&](OpenDevice& d) { return d.setTimeouts(readMs, writeMs); });
    }
    FT_STATUS purge(FT_HANDLE handle, DWORD mask) final {
        return locked(handle, [&](OpenDevice& d) { return d.purge(mask); });
    }
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) final {
        written = 0;
        return locked(handle, [&](OpenDevice& d) { return d.write(data, count, written); });
    }
    FT_STATUS getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) final {
        rxBytes = 0;
        return locked(handle, [&](OpenDevice& d) { return d.getQueueStatus(rxBytes); });
    }
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) final {
        got = 0;
        return locked(handle, [&](OpenDevice& d) { return d.read(buffer, count, got); });
    }
    FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) final {
        return locked(handle, [&](OpenDevice& d) { return d.setBitMode(mask, mode); });
    }
    FT_STATUS setBreak(FT_HANDLE handle, bool on) final {
        return locked(handle, [&](OpenDevice& d) { return d.setBreak(on); });
    }
    FT_STATUS eeRead(FT_HANDLE handle, ProgramData& data) final {
        return locked(handle, [&](OpenDevice& d) { return d.eeRead(data); });
    }
    FT_STATUS eeProgram(FT_HANDLE handle, const ProgramData& data) final {
        return locked(handle, [&](OpenDevice& d) { return d.eeProgram(data); });
    }

protected:
    // The devices there now, in the order they are to be listed.
    virtual FT_STATUS findDevices(std::vector<DeviceInfo>& found) = 0;
    // Opens the device at the location. Called one at a time, and never for a
    // device that is open already.
    virtual FT_STATUS openDevice(DWORD locationId, std::shared_ptr<OpenDevice>& device) = 0;

private:
    template <typename Op>
    FT_STATUS locked(FT_HANDLE handle, Op&& op) {
        const std::shared_ptr<OpenDevice> device = open_.find(handle);
        if (!device) return FT_INVALID_HANDLE;
        std::lock_guard lock(device->mutex);
        if (!device->isOpen()) return FT_INVALID_HANDLE;  // closed while we waited
        return op(*device);
    }

    std::mutex openMutex_;  // one open at a time
    DeviceList listed_;
    HandleTable<OpenDevice> open_;
};

}  // namespace ftdi
