#include "platform/ftdi/libftdi_backend.hpp"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace ftdi {
namespace {

using Clock = std::chrono::steady_clock;

// FTDI's own ids of the common chips, and the id our production test gives a unit.
struct UsbId {
    int vendor;
    int product;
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
// One USB read. The chip answers every latency period (16 ms by default),
// with data or without, so this only runs out when the device is in trouble.
constexpr int kUsbPollMs = 100;
constexpr std::size_t kRxCapacity = 4096;
// libftdi's EEPROM image size (its largest chip EEPROM).
constexpr int kEepromImageSize = 256;
// Positions of the string-descriptor lengths in the EEPROM image.
constexpr std::array<std::size_t, 3> kStringLengthAt{0x0F, 0x11, 0x13};  // manufacturer, product, serial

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

struct ContextFree {
    void operator()(ftdi_context* c) const { ftdi_free(c); }
};
using Context = std::unique_ptr<ftdi_context, ContextFree>;

// A device list from ftdi_usb_find_all; holds a reference on each device.
class DeviceList {
public:
    DeviceList() = default;
    ~DeviceList() {
        if (head_) ftdi_list_free(&head_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Fills the list; false when libusb could not enumerate.
    bool find(ftdi_context* ctx, UsbId id) { return ftdi_usb_find_all(ctx, &head_, id.vendor, id.product) >= 0; }
    template <typename F>
    void forEach(F&& f) const {
        for (const ftdi_device_list* node = head_; node; node = node->next) f(node->dev);
    }

private:
    ftdi_device_list* head_ = nullptr;
};

DWORD LocationOf(libusb_device* dev) {
    return (static_cast<DWORD>(libusb_get_bus_number(dev)) << 8) | libusb_get_device_address(dev);
}

template <std::size_t N>
std::string Text(const std::array<char, N>& buf) {
    return std::string(buf.data(), strnlen(buf.data(), N));
}

DeviceInfo Describe(ftdi_context* ctx, libusb_device* dev) {
    DeviceInfo info;
    info.locationId = LocationOf(dev);
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) == 0) {
        info.id = (static_cast<DWORD>(desc.idVendor) << 16) | desc.idProduct;
        info.type = ChipType(desc.bcdDevice);
    }
    // A device we may not open (permissions, busy) is still listed, without its strings.
    std::array<char, 64> description{};
    std::array<char, 32> serial{};
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, description.data(), static_cast<int>(description.size()),
                             serial.data(), static_cast<int>(serial.size())) == 0) {
        info.description = Text(description);
        info.serialNumber = Text(serial);
    }
    return info;
}

// The line as the caller configured it, re-sent after a chip reset.
struct LineSettings {
    int baud = 9600;
    ftdi_bits_type bits = BITS_8;
    ftdi_stopbits_type stop = STOP_BIT_1;
    ftdi_parity_type parity = NONE;
    int flow = SIO_DISABLE_FLOW_CTRL;
    unsigned char xon = 0x11;
    unsigned char xoff = 0x13;
    bool breakOn = false;
};

FT_STATUS ApplyLine(ftdi_context* c, const LineSettings& line) {
    if (ftdi_set_baudrate(c, line.baud) < 0) return FT_IO_ERROR;
    if (ftdi_set_line_property2(c, line.bits, line.stop, line.parity, line.breakOn ? BREAK_ON : BREAK_OFF) < 0)
        return FT_IO_ERROR;
    const int rc = line.flow == SIO_XON_XOFF_HS ? ftdi_setflowctrl_xonxoff(c, line.xon, line.xoff)
                                                : ftdi_setflowctrl(c, line.flow);
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

// Runs one operation on an open device, serialised with the device's other calls.
template <typename D, typename F>
FT_STATUS Locked(const std::shared_ptr<D>& dev, F&& op) {
    if (!dev) return FT_INVALID_HANDLE;
    std::lock_guard lock(dev->mutex);
    if (!dev->ctx) return FT_INVALID_HANDLE;  // closed while we waited
    return op(*dev);
}

}  // namespace

struct LibftdiBackend::Device {
    Device(Context context, DWORD loc) : ctx(std::move(context)), location(loc) { rx.reserve(kRxCapacity); }
    ~Device() { shut(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void shut() {
        if (ctx) ftdi_usb_close(ctx.get());
        ctx.reset();
    }

    // Moves what the chip has into the receive buffer, up to its capacity.
    FT_STATUS fill() {
        const std::size_t room = kRxCapacity - rx.size();
        if (room == 0) return FT_OK;
        const int n = ftdi_read_data(ctx.get(), scratch.data(), static_cast<int>(room));
        if (n == LIBUSB_ERROR_TIMEOUT) return FT_OK;
        if (n < 0) return FT_IO_ERROR;
        rx.insert(rx.end(), scratch.begin(), scratch.begin() + n);
        return FT_OK;
    }

    std::mutex mutex;  // guards everything below but the constant
    Context ctx;       // null once closed
    const DWORD location;
    LineSettings line;
    DWORD readMs = kDefaultTimeoutMs;
    bool bitBang = false;
    std::vector<std::uint8_t> rx;  // received, not yet read; at most kRxCapacity
    std::array<unsigned char, kRxCapacity> scratch{};
};

LibftdiBackend::LibftdiBackend() = default;

LibftdiBackend::~LibftdiBackend() = default;

std::shared_ptr<LibftdiBackend::Device> LibftdiBackend::find(FT_HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second;
}

FT_STATUS LibftdiBackend::createDeviceInfoList(DWORD& count) {
    count = 0;
    Context ctx(ftdi_new());
    if (!ctx) return FT_OTHER_ERROR;
    std::vector<DeviceInfo> found;
    for (const UsbId& id : kSearchIds) {
        DeviceList list;
        if (!list.find(ctx.get(), id)) return FT_OTHER_ERROR;
        list.forEach([&](libusb_device* dev) {
            const DWORD loc = LocationOf(dev);
            const bool known = std::any_of(found.begin(), found.end(),
                                           [loc](const DeviceInfo& d) { return d.locationId == loc; });
            if (!known) found.push_back(Describe(ctx.get(), dev));
        });
    }
    std::lock_guard lock(mutex_);
    listed_ = std::move(found);
    count = static_cast<DWORD>(listed_.size());
    return FT_OK;
}

FT_STATUS LibftdiBackend::getDeviceInfoDetail(DWORD index, DeviceInfo& info) {
    std::lock_guard lock(mutex_);
    if (index >= listed_.size()) return FT_DEVICE_NOT_FOUND;
    info = listed_[index];
    return FT_OK;
}

FT_STATUS LibftdiBackend::openByLocation(DWORD locationId, FT_HANDLE& handle) {
    handle = 0;
    std::lock_guard lock(mutex_);
    for (const auto& entry : open_)
        if (entry.second->location == locationId) return FT_DEVICE_NOT_OPENED;  // one user per device

    // Each open device has its own context: libftdi contexts are not shared between threads.
    Context ctx(ftdi_new());
    if (!ctx) return FT_OTHER_ERROR;
    // Give the port back to the kernel's serial driver when we close.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;

    bool found = false;
    int rc = -1;
    for (const UsbId& id : kSearchIds) {
        DeviceList list;
        if (!list.find(ctx.get(), id)) continue;
        list.forEach([&](libusb_device* dev) {
            if (found || LocationOf(dev) != locationId) return;
            found = true;
            rc = ftdi_usb_open_dev(ctx.get(), dev);
        });
        if (found) break;
    }
    if (!found) return FT_DEVICE_NOT_FOUND;
    if (rc < 0) return FT_DEVICE_NOT_OPENED;

    auto dev = std::make_shared<Device>(std::move(ctx), locationId);
    dev->ctx->usb_read_timeout = kUsbPollMs;
    dev->ctx->usb_write_timeout = static_cast<int>(kDefaultTimeoutMs);
    if (ApplyLine(dev->ctx.get(), dev->line) != FT_OK) return FT_DEVICE_NOT_OPENED;

    handle = nextHandle_++;
    open_.emplace(handle, std::move(dev));
    return FT_OK;
}

FT_STATUS LibftdiBackend::close(FT_HANDLE handle) {
    std::shared_ptr<Device> dev;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end()) return FT_INVALID_HANDLE;
        dev = std::move(it->second);
        open_.erase(it);
    }
    // Released now, not when the last caller lets go, so it can be reopened at once.
    std::lock_guard lock(dev->mutex);
    dev->shut();
    return FT_OK;
}

FT_STATUS LibftdiBackend::resetDevice(FT_HANDLE handle) {
    return Locked(find(handle), [](Device& d) -> FT_STATUS {
        ftdi_context* c = d.ctx.get();
        if (ftdi_usb_reset(c) < 0) return FT_IO_ERROR;
        d.rx.clear();
        if (d.bitBang) {
            if (ftdi_set_bitmode(c, 0, BITMODE_RESET) < 0) return FT_IO_ERROR;
            d.bitBang = false;
        }
        d.line.breakOn = false;
        return ApplyLine(c, d.line);
    });
}

FT_STATUS LibftdiBackend::setBaudRate(FT_HANDLE handle, DWORD baud) {
    return Locked(find(handle), [baud](Device& d) -> FT_STATUS {
        if (baud == 0 || baud > INT_MAX) return FT_INVALID_PARAMETER;
        const int rc = ftdi_set_baudrate(d.ctx.get(), static_cast<int>(baud));
        if (rc == -1) return FT_INVALID_PARAMETER;  // no divisor for this rate
        if (rc < 0) return FT_IO_ERROR;
        d.line.baud = static_cast<int>(baud);
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::setDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                                 std::uint8_t parity) {
    return Locked(find(handle), [=](Device& d) -> FT_STATUS {
        if ((bits != 7 && bits != 8) || stop > 2 || parity > 4) return FT_INVALID_PARAMETER;
        LineSettings line = d.line;
        line.bits = bits == 7 ? BITS_7 : BITS_8;
        line.stop = stop == 0 ? STOP_BIT_1 : stop == 1 ? STOP_BIT_15 : STOP_BIT_2;
        line.parity = static_cast<ftdi_parity_type>(parity);  // same numbering: none, odd, even, mark, space
        if (ftdi_set_line_property2(d.ctx.get(), line.bits, line.stop, line.parity,
                                    line.breakOn ? BREAK_ON : BREAK_OFF) < 0)
            return FT_IO_ERROR;
        d.line = line;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::setFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) {
    return Locked(find(handle), [=](Device& d) -> FT_STATUS {
        int rc;
        switch (mode) {
            case FT_FLOW_NONE: rc = ftdi_setflowctrl(d.ctx.get(), SIO_DISABLE_FLOW_CTRL); break;
            case kFlowRtsCts: rc = ftdi_setflowctrl(d.ctx.get(), SIO_RTS_CTS_HS); break;
            case kFlowDtrDsr: rc = ftdi_setflowctrl(d.ctx.get(), SIO_DTR_DSR_HS); break;
            case kFlowXonXoff: rc = ftdi_setflowctrl_xonxoff(d.ctx.get(), xon, xoff); break;
            default: return FT_INVALID_PARAMETER;
        }
        if (rc < 0) return FT_IO_ERROR;
        d.line.flow = mode;  // the SIO flow values are the D2XX ones
        d.line.xon = xon;
        d.line.xoff = xoff;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) {
    return Locked(find(handle), [=](Device& d) -> FT_STATUS {
        d.readMs = readMs;
        // libusb takes 0 as "wait for ever"; a write needs a bound.
        d.ctx->usb_write_timeout =
            writeMs == 0 ? static_cast<int>(kDefaultTimeoutMs) : static_cast<int>(std::min<DWORD>(writeMs, INT_MAX));
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::purge(FT_HANDLE handle, DWORD mask) {
    return Locked(find(handle), [mask](Device& d) -> FT_STATUS {
        if (mask & FT_PURGE_RX) {
            d.rx.clear();
            if (ftdi_tciflush(d.ctx.get()) < 0) return FT_IO_ERROR;
        }
        if ((mask & FT_PURGE_TX) && ftdi_tcoflush(d.ctx.get()) < 0) return FT_IO_ERROR;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) {
    written = 0;
    return Locked(find(handle), [&](Device& d) -> FT_STATUS {
        if (count == 0) return FT_OK;
        const int n = ftdi_write_data(d.ctx.get(), data, static_cast<int>(std::min<DWORD>(count, INT_MAX)));
        if (n < 0) return FT_IO_ERROR;
        written = static_cast<DWORD>(n);
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) {
    rxBytes = 0;
    return Locked(find(handle), [&](Device& d) -> FT_STATUS {
        const FT_STATUS st = d.fill();
        rxBytes = static_cast<DWORD>(d.rx.size());
        return st;
    });
}

FT_STATUS LibftdiBackend::read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) {
    got = 0;
    return Locked(find(handle), [&](Device& d) -> FT_STATUS {
        const auto deadline = Clock::now() + std::chrono::milliseconds(d.readMs);
        // Asks the chip at least once, even with a zero time-out.
        for (bool first = true;; first = false) {
            const std::size_t take = std::min<std::size_t>(count - got, d.rx.size());
            std::copy_n(d.rx.begin(), take, buffer + got);
            d.rx.erase(d.rx.begin(), d.rx.begin() + static_cast<std::ptrdiff_t>(take));
            got += static_cast<DWORD>(take);
            if (got == count) return FT_OK;
            if (!first && Clock::now() >= deadline) return FT_OK;  // time-out: a short count, not an error
            const auto before = Clock::now();
            const FT_STATUS st = d.fill();
            if (st != FT_OK) return st;
            // The chip normally holds each empty read for its latency period;
            // never spin if it answers at once with nothing.
            if (d.rx.empty() && Clock::now() - before < std::chrono::milliseconds(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

FT_STATUS LibftdiBackend::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    return Locked(find(handle), [=](Device& d) -> FT_STATUS {
        if (ftdi_set_bitmode(d.ctx.get(), mask, mode) < 0) return FT_IO_ERROR;
        d.bitBang = mode != BITMODE_RESET;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::setBreak(FT_HANDLE handle, bool on) {
    return Locked(find(handle), [on](Device& d) -> FT_STATUS {
        const LineSettings& l = d.line;
        if (ftdi_set_line_property2(d.ctx.get(), l.bits, l.stop, l.parity, on ? BREAK_ON : BREAK_OFF) < 0)
            return FT_IO_ERROR;
        d.line.breakOn = on;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::eeRead(FT_HANDLE handle, ProgramData& data) {
    return Locked(find(handle), [&](Device& d) -> FT_STATUS {
        ftdi_context* c = d.ctx.get();
        if (ftdi_read_eeprom(c) < 0 || ftdi_eeprom_decode(c, 0) < 0) return FT_EEPROM_READ_FAILED;

        // ftdi_eeprom_get_strings copies from a null pointer when the image has
        // no such string, so ask only for the strings the image holds.
        std::array<unsigned char, kEepromImageSize> image{};
        if (ftdi_get_eeprom_buf(c, image.data(), static_cast<int>(image.size())) < 0) return FT_EEPROM_READ_FAILED;
        const auto present = [&](std::size_t i) { return image[kStringLengthAt[i]] / 2 > 0; };
        std::array<char, 32> manufacturer{};
        std::array<char, 64> description{};
        std::array<char, 32> serial{};
        if (ftdi_eeprom_get_strings(c, present(0) ? manufacturer.data() : nullptr, static_cast<int>(manufacturer.size()),
                                    present(1) ? description.data() : nullptr, static_cast<int>(description.size()),
                                    present(2) ? serial.data() : nullptr, static_cast<int>(serial.size())) < 0)
            return FT_EEPROM_READ_FAILED;
        data.manufacturer = Text(manufacturer);
        data.manufacturerId.clear();  // libftdi keeps no manufacturer id
        data.description = Text(description);
        data.serialNumber = Text(serial);

        const auto value = [c](ftdi_eeprom_value name, int& out) { return ftdi_get_eeprom_value(c, name, &out) == 0; };
        int v = 0;
        if (value(VENDOR_ID, v)) data.vendorId = static_cast<std::uint16_t>(v);
        if (value(PRODUCT_ID, v)) data.productId = static_cast<std::uint16_t>(v);
        if (value(MAX_POWER, v)) data.maxPower = static_cast<std::uint16_t>(v);  // mA
        if (value(SELF_POWERED, v)) data.selfPowered = v != 0;
        if (value(REMOTE_WAKEUP, v)) data.remoteWakeup = v != 0;
        return FT_OK;
    });
}

FT_STATUS LibftdiBackend::eeProgram(FT_HANDLE handle, const ProgramData& data) {
    return Locked(find(handle), [&](Device& d) -> FT_STATUS {
        ftdi_context* c = d.ctx.get();
        // libftdi takes the strings as mutable C strings.
        std::string manufacturer = data.manufacturer;
        std::string description = data.description;
        std::string serial = data.serialNumber;
        if (ftdi_eeprom_initdefaults(c, manufacturer.data(), description.data(), serial.data()) < 0)
            return FT_EEPROM_WRITE_FAILED;
        // The defaults know the EEPROM size of the internal-EEPROM chips only;
        // for the others the chip's current image tells it.
        int size = 0;
        if (ftdi_get_eeprom_value(c, CHIP_SIZE, &size) < 0 || size <= 0) {
            if (ftdi_read_eeprom(c) < 0) return FT_EEPROM_WRITE_FAILED;
        }

        int invert = 0;
        const std::array<std::pair<std::uint8_t, int>, 8> invertBits{{
            {data.invertTXD, INVERT_TXD},
            {data.invertRXD, INVERT_RXD},
            {data.invertRTS, INVERT_RTS},
            {data.invertCTS, INVERT_CTS},
            {data.invertDTR, INVERT_DTR},
            {data.invertDSR, INVERT_DSR},
            {data.invertDCD, INVERT_DCD},
            {data.invertRI, INVERT_RI},
        }};
        for (const auto& [set, bit] : invertBits)
            if (set) invert |= bit;

        const std::array<std::pair<ftdi_eeprom_value, int>, 14> values{{
            {VENDOR_ID, data.vendorId},
            {PRODUCT_ID, data.productId},
            {MAX_POWER, data.maxPower},
            {SELF_POWERED, data.selfPowered != 0},
            {REMOTE_WAKEUP, data.remoteWakeup != 0},
            {IS_NOT_PNP, data.pnp == 0},
            {USE_SERIAL, data.serNumEnable != 0 || data.serNumEnableR != 0},
            {CBUS_FUNCTION_0, data.cbus0},
            {CBUS_FUNCTION_1, data.cbus1},
            {CBUS_FUNCTION_2, data.cbus2},
            {CBUS_FUNCTION_3, data.cbus3},
            {CBUS_FUNCTION_4, data.cbus4},
            {INVERT, invert},
            {CHANNEL_A_DRIVER, data.rIsD2XX ? 0 : DRIVER_VCP},
        }};
        for (const auto& [name, v] : values)
            if (ftdi_set_eeprom_value(c, name, v) < 0) return FT_EEPROM_WRITE_FAILED;

        if (ftdi_eeprom_build(c) < 0 || ftdi_write_eeprom(c) < 0) return FT_EEPROM_WRITE_FAILED;
        // Writing resets the chip and leaves a long latency timer: put the link
        // back as it was. The EEPROM is written either way.
        d.rx.clear();
        if (ftdi_set_latency_timer(c, 16) < 0) return FT_IO_ERROR;
        return ApplyLine(c, d.line);
    });
}

}  // namespace ftdi
