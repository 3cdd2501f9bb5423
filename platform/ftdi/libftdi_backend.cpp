#include "platform/ftdi/libftdi_backend.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "platform/system/clock.hpp"

namespace ftdi {
namespace {

// FTDI's own ids of the common chips, and the id our production test gives a unit.
struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
};
constexpr std::array<UsbId, 6> kSearchIds{{
    {0x0403, 0x6001},  // FT232R / FT232BM / FT245
    {0x0403, 0x6010},  // FT2232
    {0x0403, 0x6011},  // FT4232H
    {0x0403, 0x6014},  // FT232H
    {0x0403, 0x6015},  // FT-X series
    {0x7A53, 0x6001},  // our programmed units
}};

constexpr std::uint16_t kFlowRtsCts = 0x0100;
constexpr std::uint16_t kFlowDtrDsr = 0x0200;
constexpr std::uint16_t kFlowXonXoff = 0x0400;

// Until the caller sets its own, reads and writes wait at most this long.
constexpr DWORD kDefaultTimeoutMs = 1000;
constexpr std::size_t kRxCapacity = 4096;
// A chip that answers an empty read at once is given this pause between asks.
constexpr double kIdlePause = 0.001;

// D2XX device type numbers, from the chip's bcdDevice.
DWORD ChipType(std::uint16_t bcdDevice) {
    switch (bcdDevice >> 8) {
        case 0x02: return 1;  // AM
        case 0x04: return 0;  // BM
        case 0x05: return 4;  // 2232C
        case 0x06: return 5;  // 232R
        case 0x07: return 6;  // 2232H
        case 0x08: return 7;  // 4232H
        case 0x09: return 8;  // 232H
        case 0x10: return 9;  // X series
        default: return 3;    // unknown
    }
}

DeviceInfo InfoOf(const UsbFound& found) {
    DeviceInfo info;
    info.locationId = found.location;
    if (found.hasDescriptor) {
        info.id = (static_cast<DWORD>(found.vendorId) << 16) | found.productId;
        info.type = ChipType(found.bcdDevice);
    }
    // A device we may not open (permissions, busy) is still listed, without its strings.
    info.description = found.description;
    info.serialNumber = found.serialNumber;
    return info;
}

// The line as the caller configured it, re-sent after a chip reset.
struct LineSettings {
    int baud = 9600;
    std::uint8_t bits = FT_BITS_8;
    std::uint8_t stop = FT_STOP_BITS_1;
    std::uint8_t parity = FT_PARITY_NONE;
    std::uint16_t flow = FT_FLOW_NONE;
    std::uint8_t xon = 0x11;
    std::uint8_t xoff = 0x13;
    bool breakOn = false;
};

FT_STATUS ApplyLine(UsbChip& chip, const LineSettings& line) {
    if (chip.setBaudRate(line.baud) != UsbChip::Baud::Set) return FT_IO_ERROR;
    if (!chip.setLine(line.bits, line.stop, line.parity, line.breakOn)) return FT_IO_ERROR;
    return chip.setFlowControl(line.flow, line.xon, line.xoff) ? FT_OK : FT_IO_ERROR;
}

// One open chip, with the receive buffer libftdi does not keep.
struct LibftdiDevice final : OpenDevice {
    LibftdiDevice(std::unique_ptr<UsbChip> usb, DWORD loc) : OpenDevice(loc), chip(std::move(usb)) {
        rx.reserve(kRxCapacity);
    }

    // Moves what the chip has into the receive buffer, up to its capacity.
    FT_STATUS fill() {
        const std::size_t room = kRxCapacity - rx.size();
        if (room == 0) return FT_OK;
        const int n = chip->read(scratch.data(), static_cast<int>(room));
        if (n < 0) return FT_IO_ERROR;
        rx.insert(rx.end(), scratch.begin(), scratch.begin() + n);
        return FT_OK;
    }

    bool isOpen() const override { return chip != nullptr; }
    void release() override { chip.reset(); }

    FT_STATUS reset() override {
        if (!chip->reset()) return FT_IO_ERROR;
        rx.clear();
        if (bitBang) {
            if (!chip->setBitMode(0, FT_BITMODE_RESET)) return FT_IO_ERROR;
            bitBang = false;
        }
        line.breakOn = false;
        return ApplyLine(*chip, line);
    }

    FT_STATUS setBaudRate(DWORD baud) override {
        if (baud == 0 || baud > INT_MAX) return FT_INVALID_PARAMETER;
        switch (chip->setBaudRate(static_cast<int>(baud))) {
            case UsbChip::Baud::Impossible: return FT_INVALID_PARAMETER;
            case UsbChip::Baud::Failed: return FT_IO_ERROR;
            case UsbChip::Baud::Set: break;
        }
        line.baud = static_cast<int>(baud);
        return FT_OK;
    }

    FT_STATUS setDataCharacteristics(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
        if ((bits != 7 && bits != 8) || stop > 2 || parity > 4) return FT_INVALID_PARAMETER;
        LineSettings next = line;
        next.bits = bits;
        next.stop = stop;
        next.parity = parity;
        if (!chip->setLine(next.bits, next.stop, next.parity, next.breakOn)) return FT_IO_ERROR;
        line = next;
        return FT_OK;
    }

    FT_STATUS setFlowControl(std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) override {
        if (mode != FT_FLOW_NONE && mode != kFlowRtsCts && mode != kFlowDtrDsr && mode != kFlowXonXoff)
            return FT_INVALID_PARAMETER;
        if (!chip->setFlowControl(mode, xon, xoff)) return FT_IO_ERROR;
        line.flow = mode;
        line.xon = xon;
        line.xoff = xoff;
        return FT_OK;
    }

    FT_STATUS setTimeouts(DWORD readMs, DWORD writeMs) override {
        this->readMs = readMs;
        // libusb takes 0 as "wait for ever"; a write needs a bound.
        chip->setWriteTimeout(writeMs == 0 ? static_cast<int>(kDefaultTimeoutMs)
                                          : static_cast<int>(std::min<DWORD>(writeMs, INT_MAX)));
        return FT_OK;
    }

    FT_STATUS purge(DWORD mask) override {
        if (mask & FT_PURGE_RX) {
            rx.clear();
            if (!chip->flushRx()) return FT_IO_ERROR;
        }
        if ((mask & FT_PURGE_TX) && !chip->flushTx()) return FT_IO_ERROR;
        return FT_OK;
    }

    FT_STATUS write(const std::uint8_t* data, DWORD count, DWORD& written) override {
        if (count == 0) return FT_OK;
        const int n = chip->write(data, static_cast<int>(std::min<DWORD>(count, INT_MAX)));
        if (n < 0) return FT_IO_ERROR;
        written = static_cast<DWORD>(n);
        return FT_OK;
    }

    FT_STATUS getQueueStatus(DWORD& rxBytes) override {
        const FT_STATUS st = fill();
        rxBytes = static_cast<DWORD>(rx.size());
        return st;
    }

    FT_STATUS read(std::uint8_t* buffer, DWORD count, DWORD& got) override {
        const double deadline = sys::MonotonicSeconds() + readMs / 1000.0;
        // Asks the chip at least once, even with a zero time-out.
        for (bool first = true;; first = false) {
            const std::size_t take = std::min<std::size_t>(count - got, rx.size());
            std::copy_n(rx.begin(), take, buffer + got);
            rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(take));
            got += static_cast<DWORD>(take);
            if (got == count) return FT_OK;
            if (!first && sys::MonotonicSeconds() >= deadline) return FT_OK;  // time-out: a short count, not an error
            const double before = sys::MonotonicSeconds();
            const FT_STATUS st = fill();
            if (st != FT_OK) return st;
            // The chip normally holds each empty read for its latency period;
            // never spin if it answers at once with nothing.
            if (rx.empty() && sys::MonotonicSeconds() - before < kIdlePause) sys::Delay(kIdlePause);
        }
    }

    FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) override {
        if (!chip->setBitMode(mask, mode)) return FT_IO_ERROR;
        bitBang = mode != FT_BITMODE_RESET;
        return FT_OK;
    }

    FT_STATUS setBreak(bool on) override {
        const LineSettings& l = line;
        if (!chip->setLine(l.bits, l.stop, l.parity, on)) return FT_IO_ERROR;
        line.breakOn = on;
        return FT_OK;
    }

    FT_STATUS eeRead(ProgramData& data) override {
        UsbChip& usb = *chip;
        if (!usb.readEeprom() || !usb.decodeEeprom()) return FT_EEPROM_READ_FAILED;
        std::string manufacturer, description, serial;
        if (!usb.eepromStrings(manufacturer, description, serial)) return FT_EEPROM_READ_FAILED;
        data.manufacturer = std::move(manufacturer);
        data.manufacturerId.clear();  // libftdi keeps no manufacturer id
        data.description = std::move(description);
        data.serialNumber = std::move(serial);

        int v = 0;
        if (usb.eepromValue(EepromValue::VendorId, v)) data.vendorId = static_cast<std::uint16_t>(v);
        if (usb.eepromValue(EepromValue::ProductId, v)) data.productId = static_cast<std::uint16_t>(v);
        if (usb.eepromValue(EepromValue::MaxPower, v)) data.maxPower = static_cast<std::uint16_t>(v);  // mA
        if (usb.eepromValue(EepromValue::SelfPowered, v)) data.selfPowered = v != 0;
        if (usb.eepromValue(EepromValue::RemoteWakeup, v)) data.remoteWakeup = v != 0;
        return FT_OK;
    }

    FT_STATUS eeProgram(const ProgramData& data) override {
        UsbChip& usb = *chip;
        if (!usb.setEepromDefaults(data.manufacturer, data.description, data.serialNumber))
            return FT_EEPROM_WRITE_FAILED;
        // The defaults know the EEPROM size of the internal-EEPROM chips only;
        // for the others the chip's current image tells it.
        int size = 0;
        if (!usb.eepromValue(EepromValue::ChipSize, size) || size <= 0) {
            if (!usb.readEeprom()) return FT_EEPROM_WRITE_FAILED;
        }

        int invert = 0;
        const std::array<std::pair<std::uint8_t, int>, 8> invertBits{{
            {data.invertTXD, kInvertTXD},
            {data.invertRXD, kInvertRXD},
            {data.invertRTS, kInvertRTS},
            {data.invertCTS, kInvertCTS},
            {data.invertDTR, kInvertDTR},
            {data.invertDSR, kInvertDSR},
            {data.invertDCD, kInvertDCD},
            {data.invertRI, kInvertRI},
        }};
        for (const auto& [set, bit] : invertBits)
            if (set) invert |= bit;

        const std::array<std::pair<EepromValue, int>, 14> values{{
            {EepromValue::VendorId, data.vendorId},
            {EepromValue::ProductId, data.productId},
            {EepromValue::MaxPower, data.maxPower},
            {EepromValue::SelfPowered, data.selfPowered != 0},
            {EepromValue::RemoteWakeup, data.remoteWakeup != 0},
            {EepromValue::IsNotPnp, data.pnp == 0},
            {EepromValue::UseSerial, data.serNumEnable != 0 || data.serNumEnableR != 0},
            {EepromValue::Cbus0, data.cbus0},
            {EepromValue::Cbus1, data.cbus1},
            {EepromValue::Cbus2, data.cbus2},
            {EepromValue::Cbus3, data.cbus3},
            {EepromValue::Cbus4, data.cbus4},
            {EepromValue::Invert, invert},
            {EepromValue::ChannelADriver, data.rIsD2XX ? 0 : kDriverVcp},
        }};
        for (const auto& [name, v] : values)
            if (!usb.setEepromValue(name, v)) return FT_EEPROM_WRITE_FAILED;

        if (!usb.writeEeprom()) return FT_EEPROM_WRITE_FAILED;
        // Writing resets the chip and leaves a long latency timer: put the link
        // back as it was. The EEPROM is written either way.
        rx.clear();
        if (!usb.setLatencyTimer(16)) return FT_IO_ERROR;
        return ApplyLine(usb, line);
    }

    std::unique_ptr<UsbChip> chip;  // null once closed
    LineSettings line;
    DWORD readMs = kDefaultTimeoutMs;
    bool bitBang = false;
    std::vector<std::uint8_t> rx;  // received, not yet read; at most kRxCapacity
    std::array<std::uint8_t, kRxCapacity> scratch{};
};

}  // namespace

LibftdiBackend::LibftdiBackend() : LibftdiBackend(LibftdiBus()) {}

LibftdiBackend::LibftdiBackend(std::shared_ptr<UsbBus> bus) : bus_(std::move(bus)) {}

FT_STATUS LibftdiBackend::findDevices(std::vector<DeviceInfo>& found) {
    for (const UsbId& id : kSearchIds) {
        std::vector<UsbFound> devices;
        if (!bus_->list(id.vendor, id.product, devices)) return FT_OTHER_ERROR;
        for (const UsbFound& device : devices) {
            const bool known = std::any_of(found.begin(), found.end(),
                                           [&](const DeviceInfo& d) { return d.locationId == device.location; });
            if (!known) found.push_back(InfoOf(device));
        }
    }
    return FT_OK;
}

FT_STATUS LibftdiBackend::openDevice(DWORD locationId, std::shared_ptr<OpenDevice>& device) {
    std::unique_ptr<UsbChip> chip;
    bool found = false;
    for (const UsbId& id : kSearchIds) {
        chip = bus_->open(id.vendor, id.product, locationId, found);
        if (found) break;
    }
    if (!found) return FT_DEVICE_NOT_FOUND;
    if (!chip) return FT_DEVICE_NOT_OPENED;

    auto dev = std::make_shared<LibftdiDevice>(std::move(chip), locationId);
    dev->chip->setWriteTimeout(static_cast<int>(kDefaultTimeoutMs));
    if (ApplyLine(*dev->chip, dev->line) != FT_OK) return FT_DEVICE_NOT_OPENED;

    device = std::move(dev);
    return FT_OK;
}

}  // namespace ftdi
