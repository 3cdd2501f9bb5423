#pragma once
// The few libftdi operations the USB backend stands on, in our own terms: the
// backend's own logic (receive buffer, time-outs, EEPROM field mapping) sits
// above this line and runs against a fake chip in tests. Only libftdi_usb.cpp
// includes libftdi's header (it defines unscoped names: NONE, ODD...).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.hpp"

namespace ftdi {

// A device as the USB bus lists it.
struct UsbFound {
    DWORD location = 0;  // bus << 8 | device address
    bool hasDescriptor = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    // Empty when the device would not give them (permissions, busy).
    std::string description;
    std::string serialNumber;
};

// The chip EEPROM values the backend reads or sets.
enum class EepromValue {
    VendorId,
    ProductId,
    MaxPower,  // mA
    SelfPowered,
    RemoteWakeup,
    IsNotPnp,
    UseSerial,
    Cbus0,
    Cbus1,
    Cbus2,
    Cbus3,
    Cbus4,
    Invert,          // the kInvert* bits
    ChannelADriver,  // 0 for D2XX, kDriverVcp for the virtual COM port
    ChipSize,        // bytes; not positive when not known
};

constexpr int kInvertTXD = 0x01;
constexpr int kInvertRXD = 0x02;
constexpr int kInvertRTS = 0x04;
constexpr int kInvertCTS = 0x08;
constexpr int kInvertDTR = 0x10;
constexpr int kInvertDSR = 0x20;
constexpr int kInvertDCD = 0x40;
constexpr int kInvertRI = 0x80;
constexpr int kDriverVcp = 0x08;

// One open chip. Line values are the D2XX numbers (data bits 7 or 8; stop 0
// one, 1 one and a half, 2 two; parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// flow 0, 0x100 RTS/CTS, 0x200 DTR/DSR, 0x400 XON/XOFF). Calls returning bool
// give false when the chip or USB refused.
class UsbChip {
public:
    virtual ~UsbChip() = default;

    enum class Baud { Set, Impossible, Failed };
    virtual Baud setBaudRate(int baud) = 0;
    virtual bool setLine(std::uint8_t bits, std::uint8_t stop, std::uint8_t parity, bool breakOn) = 0;
    virtual bool setFlowControl(std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual bool setBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
    virtual bool setLatencyTimer(int ms) = 0;
    virtual void setWriteTimeout(int ms) = 0;
    virtual bool reset() = 0;
    virtual bool flushRx() = 0;
    virtual bool flushTx() = 0;
    // Bytes written, or negative on failure.
    virtual int write(const std::uint8_t* data, int count) = 0;
    // What the chip has, up to max bytes: 0 when nothing came within one USB
    // poll, negative on failure.
    virtual int read(std::uint8_t* buffer, int max) = 0;

    // The EEPROM image: readEeprom fetches it, decodeEeprom turns it into the
    // values and strings below; setEepromDefaults starts a new image with the
    // strings, writeEeprom builds the image from the values and programs it.
    virtual bool readEeprom() = 0;
    virtual bool decodeEeprom() = 0;
    virtual bool eepromStrings(std::string& manufacturer, std::string& description, std::string& serial) = 0;
    virtual bool eepromValue(EepromValue name, int& value) = 0;
    virtual bool setEepromValue(EepromValue name, int value) = 0;
    virtual bool setEepromDefaults(const std::string& manufacturer, const std::string& description,
                                   const std::string& serial) = 0;
    virtual bool writeEeprom() = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // Adds the devices with these ids; false when USB could not be enumerated.
    virtual bool list(std::uint16_t vendor, std::uint16_t product, std::vector<UsbFound>& found) = 0;
    // Opens the device with these ids at `location`. Null when there is none
    // (found false) or it would not open (found true).
    virtual std::unique_ptr<UsbChip> open(std::uint16_t vendor, std::uint16_t product, DWORD location,
                                          bool& found) = 0;
};

// The bus through libftdi and libusb.
std::shared_ptr<UsbBus> LibftdiBus();

}  // namespace ftdi
