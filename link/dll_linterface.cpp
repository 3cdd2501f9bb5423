/*
 * Finds the controller among the USB-serial bridges the FTDI driver lists, keeps it open in
 * FDI_Handle, copies the chip's stored identity into the identity buffers, and writes that
 * identity back. LoadDLL takes the link mutex and runs Search, which opens each device in turn,
 * configures it and accepts it by description or by a successful version request, then reads its
 * EEPROM through SetupUSBPort. Debug messages are collected rather than shown, so the caller can
 * display them after the lock is released.
 */
#include "link/dll_linterface.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

using namespace ftdi;

// Only SetupUSBPort stores into it here; the reset registration below puts it back to FT_OK.
std::atomic<FT_STATUS> ftStatus{FT_OK};
namespace {
const ResetRegistration kReset([] { ftStatus.store(FT_OK); });
}  // namespace

namespace {

std::string Format(const char* format, FT_STATUS status) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(status));
    return buffer;
}

// exchange puts 0 in place before closing, so a second call finds 0 and does not close the same
// handle again.
void CloseOpenDevice() {
    if (const FT_HANDLE handle = FDI_Handle.exchange(0); handle != 0) FT_Close(handle);
}

void ConfigurePort(FT_HANDLE handle) {
    FT_ResetDevice(handle);
    FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
    FT_SetBaudRate(handle, static_cast<DWORD>(LinkBaudRate()));
    FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
}

// The search proper, run under the link lock. Returns the debug messages to
// show once the lock is released.
std::vector<LinkMessage> Search() {
    std::vector<LinkMessage> popups;
    const bool debug = DebugMode.load() != 0;
    const auto report = [&](const char* title, const char* format, FT_STATUS status) {
        if (debug) popups.push_back({title, Format(format, status)});
    };

    // A handle left over from an earlier search is closed first, so a search that accepts nothing
    // leaves FDI_Handle at 0.
    CloseOpenDevice();

    DWORD count = 0;
    // A failed count returns with no message even with Debug on; only the later failures are
    // reported.
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return popups;
    if (const FT_STATUS st = FT_CreateDeviceInfoList(&count); st != FT_OK) {
        report("USB Error", "Error in getting List of Devices - Error %i", st);
        return popups;
    }

    for (DWORD index = 0; index < count; ++index) {
        DWORD location = 0;
        std::string serial;
        std::string description;
        if (const FT_STATUS st = FT_GetDeviceInfoDetail(index, nullptr, nullptr, nullptr, &location, &serial,
                                                        &description, nullptr);
            st != FT_OK) {
            // One unreadable adapter must not hide the controller behind it.
            report("USB Error", "Error in getting Device details - Error %i", st);
            continue;
        }
        CloseOpenDevice();
        FT_HANDLE handle = 0;
        if (const FT_STATUS st = FT_OpenEx(location, FT_OPEN_BY_LOCATION, &handle); st != FT_OK) {
            // A busy adapter is skipped the same way.
            report("Error Opening", "Error Opening the USB port - Error %i", st);
            continue;
        }
        // The handle is stored before the port is configured and probed, so the CloseOpenDevice
        // call at the end of the loop closes a refused device.
        FDI_Handle.store(handle);
        ConfigurePort(handle);

        // A matching description is taken without asking; any other device must answer the version
        // request, and its firmware kind is then kept.
        bool accepted = description == kControllerDescription;
        if (!accepted) {
            std::uint8_t kind = 0, major = 0, minor = 0;
            if (Read_USB_Version(kind, major, minor) == COM_OK) {
                FirmwareKind.store(kind);
                accepted = true;
            }
        }
        if (accepted) {
            // Only the accepted device's serial may reach CSV rows and reports.
            SerialNumberBuf.set(CutText(serial, kSerialNumberMax));
            // Returning here means the first accepted device wins and later ones are never opened;
            // SetupUSBPort then replaces the serial with the EEPROM's when that read succeeds.
            SetupUSBPort();
            return popups;
        }
        CloseOpenDevice();
    }
    return popups;
}

}  // namespace

std::vector<LinkMessage> ConnectUSB() { return LoadDLL(); }

std::vector<LinkMessage> LoadDLL() {
    // Without the driver there is no search and no message, and any open handle stays as it was.
    if (!DriverPresent()) return {};
    std::lock_guard lock(LinkMutex());
    return Search();
}

void SetupUSBPort() {
    ProgramData data;
    std::lock_guard lock(LinkMutex());
    // The read's result is kept in ftStatus; the four buffers change only when it succeeds.
    const FT_STATUS st = FT_EE_Read(FDI_Handle.load(), &data);
    ftStatus.store(st);
    if (st != FT_OK) return;
    ManufacturerBuf.set(CutText(data.manufacturer, kManufacturerMax));
    ManufacturerIdBuf.set(CutText(data.manufacturerId, kManufacturerIdMax));
    DescriptionBuf.set(CutText(data.description, kDescriptionMax));
    SerialNumberBuf.set(CutText(data.serialNumber, kSerialNumberMax));
}

FT_STATUS ProgramSerialNumber() {
    // The chip holds at most 13 characters of serial number.
    SerialNumberBuf.update([](std::string& serial) {
        if (serial.size() > 13) serial.resize(13);
    });

    // Apart from the serial, description and manufacturer ID taken from the buffers, every field
    // is a fixed value, and the manufacturer string is the literal below, not ManufacturerBuf.
    ProgramData data;
    data.signature1 = 0x00000000;
    data.signature2 = 0xFFFFFFFF;
    data.version = 2;
    data.vendorId = 0x7A53;
    data.productId = 0x6001;
    data.manufacturer = "KRV";
    data.manufacturerId = ManufacturerIdBuf.get();
    data.description = DescriptionBuf.get();
    data.serialNumber = SerialNumberBuf.get();
    data.maxPower = 50;
    data.pnp = 1;
    data.selfPowered = 0;
    data.remoteWakeup = 0;
    data.serNumEnable = 1;
    data.rev5 = 1;
    data.isoInA = 2;
    data.isoInB = 0x66;
    data.isoOutA = 0x68;
    data.isoOutB = 0x68;
    data.pullDownEnable5 = 0;
    data.serNumEnable5 = 1;
    data.usbVersionEnable5 = 1;
    data.usbVersion5 = 0x0200;
    data.aIsHighCurrent = data.bIsHighCurrent = 0;
    data.ifaIsFifo = data.ifaIsFifoTar = data.ifaIsFastSer = data.aIsVcp = 0;
    data.ifbIsFifo = data.ifbIsFifoTar = data.ifbIsFastSer = data.bIsVcp = 0;
    data.useExtOsc = 0;
    data.highDriveIOs = 0;
    data.endpointSize = 64;
    data.pullDownEnableR = 0;
    data.serNumEnableR = 1;
    data.invertTXD = data.invertRXD = data.invertRTS = data.invertCTS = 0;
    data.invertDTR = data.invertDSR = data.invertDCD = data.invertRI = 0;
    data.cbus0 = 2;
    data.cbus1 = 3;
    data.cbus2 = 1;
    data.cbus3 = 1;
    data.cbus4 = 5;
    data.rIsD2XX = 1;

    FT_STATUS st;
    {
        std::lock_guard lock(LinkMutex());
        st = FT_EE_Program(FDI_Handle.load(), &data);
    }
    return st;
}
