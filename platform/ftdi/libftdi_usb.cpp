/*
 * Implements UsbBus and UsbChip over libftdi and libusb. list() enumerates the devices with one
 * vendor and product id in a throwaway context and describes each one by location, descriptor ids
 * and strings. open() makes a fresh context, opens the first device at the requested location and
 * gives the context to a LibftdiChip, which owns it and closes the device when destroyed. The chip
 * methods turn libftdi's negative return codes into false or a Baud result, and read reports a
 * libusb time-out as zero bytes. EEPROM work acts on the image held in the context: read and
 * decode before getting values, or set defaults and values and then build and write.
 */
#include "platform/ftdi/libftdi_usb.hpp"

#include <ftdi.h>
#include <libusb.h>

#include <array>
#include <cstring>
#include <utility>

namespace ftdi {
namespace {

// The header's constants must equal libftdi's, because the backend passes them through without
// translation. A mismatch stops the build.
static_assert(kInvertTXD == INVERT_TXD && kInvertRXD == INVERT_RXD && kInvertRTS == INVERT_RTS &&
              kInvertCTS == INVERT_CTS && kInvertDTR == INVERT_DTR && kInvertDSR == INVERT_DSR &&
              kInvertDCD == INVERT_DCD && kInvertRI == INVERT_RI && kDriverVcp == DRIVER_VCP);
// The D2XX flow-control and bit-mode numbers are the chip's own.
static_assert(SIO_DISABLE_FLOW_CTRL == FT_FLOW_NONE && SIO_RTS_CTS_HS == 0x100 && SIO_DTR_DSR_HS == 0x200 &&
              SIO_XON_XOFF_HS == 0x400);
static_assert(BITMODE_RESET == FT_BITMODE_RESET && BITMODE_BITBANG == FT_BITMODE_ASYNC_BITBANG);

// One USB read. The chip answers every latency period (16 ms by default),
// with data or without, so this only runs out when the device is in trouble.
constexpr int kUsbPollMs = 100;
// libftdi's EEPROM image size (its largest chip EEPROM).
constexpr int kEepromImageSize = 256;
// Positions of the string-descriptor lengths in the EEPROM image.
constexpr std::array<std::size_t, 3> kStringLengthAt{0x0F, 0x11, 0x13};  // manufacturer, product, serial

// Deleter that lets Context free the libftdi context with ftdi_free.
struct ContextFree {
    void operator()(ftdi_context* c) const { ftdi_free(c); }
};
using Context = std::unique_ptr<ftdi_context, ContextFree>;

// A device list from ftdi_usb_find_all; holds a reference on each device.
class DeviceList {
public:
    DeviceList() = default;
    ~DeviceList() {
        // Frees the nodes only when find produced a list.
        if (head_) ftdi_list_free(&head_);
    }
    // A copy would free the same list twice.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Fills the list; false when libusb could not enumerate.
    bool find(ftdi_context* ctx, std::uint16_t vendor, std::uint16_t product) {
        // Only the sign of the result matters here; the device count it returns is not used.
        return ftdi_usb_find_all(ctx, &head_, vendor, product) >= 0;
    }
    template <typename F>
    void forEach(F&& f) const {
        for (const ftdi_device_list* node = head_; node; node = node->next) f(node->dev);
    }

private:
    ftdi_device_list* head_ = nullptr;
};

DWORD LocationOf(libusb_device* dev) {
    // Example: bus 3, address 7 gives 3 << 8 | 7 = 0x0307 = 775.
    return (static_cast<DWORD>(libusb_get_bus_number(dev)) << 8) | libusb_get_device_address(dev);
}

template <std::size_t N>
std::string Text(const std::array<char, N>& buf) {
    // strnlen stops at N, so a buffer filled to the end with no terminator still yields N
    // characters.
    return std::string(buf.data(), strnlen(buf.data(), N));
}

UsbFound Describe(ftdi_context* ctx, libusb_device* dev) {
    UsbFound found;
    found.location = LocationOf(dev);
    libusb_device_descriptor desc{};
    // When the descriptor cannot be read, hasDescriptor stays false and the ids stay 0.
    if (libusb_get_device_descriptor(dev, &desc) == 0) {
        found.hasDescriptor = true;
        found.vendorId = desc.idVendor;
        found.productId = desc.idProduct;
        found.bcdDevice = desc.bcdDevice;
    }
    std::array<char, 64> description{};
    std::array<char, 32> serial{};
    // The manufacturer string is not asked for. If the strings cannot be read, description and
    // serial stay empty and the device is still returned.
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, description.data(), static_cast<int>(description.size()),
                             serial.data(), static_cast<int>(serial.size())) == 0) {
        found.description = Text(description);
        found.serialNumber = Text(serial);
    }
    return found;
}

ftdi_eeprom_value NameOf(EepromValue name) {
    switch (name) {
        case EepromValue::VendorId: return VENDOR_ID;
        case EepromValue::ProductId: return PRODUCT_ID;
        case EepromValue::MaxPower: return MAX_POWER;
        case EepromValue::SelfPowered: return SELF_POWERED;
        case EepromValue::RemoteWakeup: return REMOTE_WAKEUP;
        case EepromValue::IsNotPnp: return IS_NOT_PNP;
        case EepromValue::UseSerial: return USE_SERIAL;
        case EepromValue::Cbus0: return CBUS_FUNCTION_0;
        case EepromValue::Cbus1: return CBUS_FUNCTION_1;
        case EepromValue::Cbus2: return CBUS_FUNCTION_2;
        case EepromValue::Cbus3: return CBUS_FUNCTION_3;
        case EepromValue::Cbus4: return CBUS_FUNCTION_4;
        case EepromValue::Invert: return INVERT;
        case EepromValue::ChannelADriver: return CHANNEL_A_DRIVER;
        case EepromValue::ChipSize: return CHIP_SIZE;
    }
    // Reached only for a value outside the enumerators listed in the switch.
    return CHIP_SIZE;
}

class LibftdiChip final : public UsbChip {
public:
    // Bounds a single USB read to kUsbPollMs.
    explicit LibftdiChip(Context ctx) : ctx_(std::move(ctx)) { ctx_->usb_read_timeout = kUsbPollMs; }
    // The USB device is closed here, and ctx_ is freed afterwards when the member is destroyed, so
    // the close still has a live context.
    ~LibftdiChip() override { ftdi_usb_close(c()); }
    LibftdiChip(const LibftdiChip&) = delete;
    LibftdiChip& operator=(const LibftdiChip&) = delete;

    Baud setBaudRate(int baud) override {
        const int rc = ftdi_set_baudrate(c(), baud);
        if (rc == -1) return Baud::Impossible;  // no divisor for this rate
        return rc < 0 ? Baud::Failed : Baud::Set;
    }
    bool setLine(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity, bool breakOn) override {
        // Stop 0 maps to 1 bit, stop 1 to 1.5 bits, and any other value to 2 bits.
        const ftdi_stopbits_type stopBits = stop == 0 ? STOP_BIT_1 : stop == 1 ? STOP_BIT_15 : STOP_BIT_2;
        // Same parity numbering: none, odd, even, mark, space.
        return ftdi_set_line_property2(c(), bits == 7 ? BITS_7 : BITS_8, stopBits,
                                       static_cast<ftdi_parity_type>(parity), breakOn ? BREAK_ON : BREAK_OFF) >= 0;
    }
    bool setFlowControl(std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) override {
        // xon and xoff are used only in XON/XOFF mode; the other modes ignore them.
        const int rc = mode == SIO_XON_XOFF_HS ? ftdi_setflowctrl_xonxoff(c(), xon, xoff) : ftdi_setflowctrl(c(), mode);
        return rc >= 0;
    }
    bool setBitMode(std::uint8_t mask, std::uint8_t mode) override { return ftdi_set_bitmode(c(), mask, mode) >= 0; }
    bool setLatencyTimer(int ms) override { return ftdi_set_latency_timer(c(), static_cast<unsigned char>(ms)) >= 0; }
    // Only stored in the context, so it takes effect on the next write.
    void setWriteTimeout(int ms) override { ctx_->usb_write_timeout = ms; }
    bool reset() override { return ftdi_usb_reset(c()) >= 0; }
    bool flushRx() override { return ftdi_tciflush(c()) >= 0; }
    bool flushTx() override { return ftdi_tcoflush(c()) >= 0; }
    int write(const std::uint8_t* data, int count) override { return ftdi_write_data(c(), data, count); }
    int read(std::uint8_t* buffer, int max) override {
        const int n = ftdi_read_data(c(), buffer, max);
        // A time-out is reported as zero bytes rather than an error, so the caller's fill adds
        // nothing and goes on polling.
        return n == LIBUSB_ERROR_TIMEOUT ? 0 : n;
    }

    bool readEeprom() override { return ftdi_read_eeprom(c()) >= 0; }
    bool decodeEeprom() override { return ftdi_eeprom_decode(c(), 0) >= 0; }
    bool eepromStrings(std::string& manufacturer, std::string& description, std::string& serial) override {
        // ftdi_eeprom_get_strings copies from a null pointer when the image has
        // no such string, so ask only for the strings the image holds.
        std::array<unsigned char, kEepromImageSize> image{};
        // Copies the image the context holds, as last read or built.
        if (ftdi_get_eeprom_buf(c(), image.data(), static_cast<int>(image.size())) < 0) return false;
        // The stored length byte is halved. For example, 0 or 1 counts as absent, and 0x12 counts
        // as present.
        const auto present = [&](std::size_t i) { return image[kStringLengthAt[i]] / 2 > 0; };
        std::array<char, 32> m{};
        std::array<char, 64> d{};
        std::array<char, 32> s{};
        // An absent string is asked for with a null pointer, so its array stays zeroed and Text
        // gives an empty string.
        if (ftdi_eeprom_get_strings(c(), present(0) ? m.data() : nullptr, static_cast<int>(m.size()),
                                    present(1) ? d.data() : nullptr, static_cast<int>(d.size()),
                                    present(2) ? s.data() : nullptr, static_cast<int>(s.size())) < 0)
            return false;
        manufacturer = Text(m);
        description = Text(d);
        serial = Text(s);
        return true;
    }
    bool eepromValue(EepromValue name, int& value) override {
        // Only an exact 0 counts as success here, unlike the >= 0 tests elsewhere.
        return ftdi_get_eeprom_value(c(), NameOf(name), &value) == 0;
    }
    bool setEepromValue(EepromValue name, int value) override {
        return ftdi_set_eeprom_value(c(), NameOf(name), value) >= 0;
    }
    bool setEepromDefaults(const std::string& manufacturer, const std::string& description,
                           const std::string& serial) override {
        // libftdi takes the strings as mutable C strings.
        std::string m = manufacturer;
        std::string d = description;
        std::string s = serial;
        // The copies give libftdi writable buffers; data() on a non-const string is writable.
        return ftdi_eeprom_initdefaults(c(), m.data(), d.data(), s.data()) >= 0;
    }
    // Build encodes the set values into the image. If it fails, the short-circuit skips the write.
    bool writeEeprom() override { return ftdi_eeprom_build(c()) >= 0 && ftdi_write_eeprom(c()) >= 0; }

private:
    ftdi_context* c() { return ctx_.get(); }
    Context ctx_;
};

class LibftdiUsbBus final : public UsbBus {
public:
    bool list(std::uint16_t vendor, std::uint16_t product, std::vector<UsbFound>& found) override {
        // A context only for this listing. The device list is declared after it and destroyed
        // before it, so the list is freed while the context is still alive.
        Context ctx(ftdi_new());
        if (!ctx) return false;
        DeviceList devices;
        if (!devices.find(ctx.get(), vendor, product)) return false;
        devices.forEach([&](libusb_device* dev) { found.push_back(Describe(ctx.get(), dev)); });
        return true;
    }

    std::unique_ptr<UsbChip> open(std::uint16_t vendor, std::uint16_t product, DWORD location, bool& found) override {
        // Reset first, so every early return reports that no device was found.
        found = false;
        // Each open device has its own context: libftdi contexts are not shared between threads.
        Context ctx(ftdi_new());
        if (!ctx) return nullptr;
        // Give the port back to the kernel's serial driver when we close.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        DeviceList devices;
        if (!devices.find(ctx.get(), vendor, product)) return nullptr;
        int rc = -1;
        devices.forEach([&](libusb_device* dev) {
            // Only the first device at the location is taken. found is set before the open, so the
            // caller can tell an absent device (FT_DEVICE_NOT_FOUND) from one that failed to open
            // (FT_DEVICE_NOT_OPENED).
            if (found || LocationOf(dev) != location) return;
            found = true;
            rc = ftdi_usb_open_dev(ctx.get(), dev);
        });
        // On failure the context is freed here by Context.
        if (!found || rc < 0) return nullptr;
        // The chip takes ownership of the context and the open device.
        return std::make_unique<LibftdiChip>(std::move(ctx));
    }
};

}  // namespace

// Each call makes a new bus; the bus holds no state of its own.
std::shared_ptr<UsbBus> LibftdiBus() { return std::make_shared<LibftdiUsbBus>(); }

}  // namespace ftdi
