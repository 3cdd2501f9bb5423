#pragma once
// Our own USB-serial driver layer: the FT_* operations the controller link and
// the boot loader need, dispatched to one installed backend (libftdi over USB,
// a serial tty, or the in-process controller emulator in tests).
//
// Every call returns an FT_STATUS; FT_OK (0) is success. With no backend
// installed every call fails with FT_DEVICE_NOT_FOUND.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ftdi {

using FT_STATUS = unsigned long;
using FT_HANDLE = std::uintptr_t;  // 0: no device open
using DWORD = std::uint32_t;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INVALID_PARAMETER = 6,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD FT_OPEN_BY_LOCATION = 4;
constexpr DWORD FT_PURGE_RX = 1;
constexpr DWORD FT_PURGE_TX = 2;
constexpr std::uint16_t FT_FLOW_NONE = 0;
constexpr std::uint8_t FT_BITS_8 = 8;
constexpr std::uint8_t FT_STOP_BITS_1 = 0;
constexpr std::uint8_t FT_PARITY_NONE = 0;
constexpr std::uint8_t FT_BITMODE_RESET = 0x00;
constexpr std::uint8_t FT_BITMODE_ASYNC_BITBANG = 0x01;

// What a device reports about itself before it is opened.
struct DeviceInfo {
    DWORD flags = 0;
    DWORD type = 0;
    DWORD id = 0;        // vendor id << 16 | product id
    DWORD locationId = 0;
    std::string serialNumber;
    std::string description;
};

// The chip's stored configuration. Only the fields the system reads or
// programs are kept; the string fields are plain texts.
struct ProgramData {
    DWORD signature1 = 0x00000000;
    DWORD signature2 = 0xFFFFFFFF;
    DWORD version = 2;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer;
    std::string manufacturerId;
    std::string description;
    std::string serialNumber;
    std::uint16_t maxPower = 0;
    std::uint16_t pnp = 0;
    std::uint16_t selfPowered = 0;
    std::uint16_t remoteWakeup = 0;
    std::uint8_t serNumEnable = 0;
    std::uint8_t rev5 = 0, isoInA = 0, isoInB = 0, isoOutA = 0, isoOutB = 0;
    std::uint8_t pullDownEnable5 = 0, serNumEnable5 = 0, usbVersionEnable5 = 0;
    std::uint16_t usbVersion5 = 0x0200;
    std::uint8_t aIsHighCurrent = 0, bIsHighCurrent = 0;
    std::uint8_t ifaIsFifo = 0, ifaIsFifoTar = 0, ifaIsFastSer = 0, aIsVcp = 0;
    std::uint8_t ifbIsFifo = 0, ifbIsFifoTar = 0, ifbIsFastSer = 0, bIsVcp = 0;
    std::uint8_t useExtOsc = 0, highDriveIOs = 0, endpointSize = 64;
    std::uint8_t pullDownEnableR = 0, serNumEnableR = 0;
    std::uint8_t invertTXD = 0, invertRXD = 0, invertRTS = 0, invertCTS = 0;
    std::uint8_t invertDTR = 0, invertDSR = 0, invertDCD = 0, invertRI = 0;
    std::uint8_t cbus0 = 0, cbus1 = 0, cbus2 = 0, cbus3 = 0, cbus4 = 0;
    std::uint8_t rIsD2XX = 0;
};

// One backend serves the whole process. Handles are the backend's own
// non-zero numbers.
class Backend {
public:
    virtual ~Backend() = default;
    virtual FT_STATUS createDeviceInfoList(DWORD& count) = 0;
    virtual FT_STATUS getDeviceInfoDetail(DWORD index, DeviceInfo& info) = 0;
    virtual FT_STATUS openByLocation(DWORD locationId, FT_HANDLE& handle) = 0;
    virtual FT_STATUS close(FT_HANDLE handle) = 0;
    virtual FT_STATUS resetDevice(FT_HANDLE handle) = 0;
    virtual FT_STATUS setBaudRate(FT_HANDLE handle, DWORD baud) = 0;
    virtual FT_STATUS setDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop,
                                             std::uint8_t parity) = 0;
    virtual FT_STATUS setFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual FT_STATUS setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) = 0;
    virtual FT_STATUS purge(FT_HANDLE handle, DWORD mask) = 0;
    virtual FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) = 0;
    virtual FT_STATUS getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) = 0;
    // Waits up to the read time-out for count bytes; returns what arrived.
    virtual FT_STATUS read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) = 0;
    virtual FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) = 0;
    // Drives the TXD line low (on) or releases it (off).
    virtual FT_STATUS setBreak(FT_HANDLE handle, bool on) = 0;
    virtual FT_STATUS eeRead(FT_HANDLE handle, ProgramData& data) = 0;
    virtual FT_STATUS eeProgram(FT_HANDLE handle, const ProgramData& data) = 0;
};

// Installs the process's backend (nullptr removes it). Not while a device is open.
void SetBackend(std::shared_ptr<Backend> backend);
// The presence test made before every device search: true when a backend is installed.
bool DriverPresent();

FT_STATUS FT_ListDevices(DWORD* count, void* buffer, DWORD flags);
FT_STATUS FT_CreateDeviceInfoList(DWORD* count);
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locId,
                                 std::string* serial, std::string* description, FT_HANDLE* handle);
FT_STATUS FT_OpenEx(DWORD locationId, DWORD openBy, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, DWORD baud);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs);
FT_STATUS FT_Purge(FT_HANDLE handle, DWORD mask);
FT_STATUS FT_Write(FT_HANDLE handle, const void* data, DWORD count, DWORD* written);
FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD count, DWORD* got);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode);
FT_STATUS FT_SetBreakOn(FT_HANDLE handle);
FT_STATUS FT_SetBreakOff(FT_HANDLE handle);
FT_STATUS FT_EE_Read(FT_HANDLE handle, ProgramData* data);
FT_STATUS FT_EE_Program(FT_HANDLE handle, const ProgramData* data);

}  // namespace ftdi
