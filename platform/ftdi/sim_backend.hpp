#pragma once
// Driver backend over in-process controller emulators, for tests: the link
// code runs unchanged while time goes through the clock seam, so with a
// virtual clock a silent controller costs no real time.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/handle_table.hpp"
#include "sim/emulator.hpp"

namespace ftdi {

struct SimDevice {
    std::string description = "SERIES 947/953";
    std::string serialNumber = "KRV-1001";
    DWORD locationId = 0x11;
    // The controller behind the bridge; nullptr: a device that never answers.
    std::shared_ptr<sim::Emulator> emulator;
    FT_STATUS detailsStatus = FT_OK;  // failure of FT_GetDeviceInfoDetail
    FT_STATUS openStatus = FT_OK;     // failure of FT_OpenEx (a busy adapter)
    FT_STATUS eepromStatus = FT_OK;   // failure of the EEPROM calls
    // Whether a short write happens: the driver reports fewer bytes written.
    bool shortWrite = false;
    ProgramData eeprom;
};

// A write as the driver took it, with the time-outs then in force.
struct SimWrite {
    std::vector<std::uint8_t> data;
    DWORD readMs = 0;
    DWORD writeMs = 0;
};

class SimBackend final : public Backend {
public:
    explicit SimBackend(std::vector<SimDevice> devices);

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

    // Every driver call made, by name ("Write", "Purge", ...), oldest first.
    std::vector<std::string> calls() const;
    // Every write to an open device, oldest first.
    std::vector<SimWrite> writes() const;
    // Forgets the calls and the writes.
    void clearCalls();
    // Runs at each write, outside the backend's lock, before the bytes go out:
    // lets a test note what the caller holds during an exchange.
    void setWriteObserver(std::function<void()> observer);
    // Runs at each EEPROM program, outside the backend's lock, before the
    // chip takes the data: lets a test see what the caller holds meanwhile.
    void setEepromObserver(std::function<void()> observer);
    DWORD baudRate(FT_HANDLE handle) const;
    ProgramData eeprom(std::size_t device) const;
    int openDevices() const;
    // Replaces a device's settings (e.g. to make it fail) keeping its emulator.
    void update(std::size_t device, const SimDevice& settings);

private:
    // An open device's settings, guarded by mutex_.
    struct Open {
        std::size_t device;
        DWORD readMs = 0;
        DWORD writeMs = 0;
        DWORD baud = 0;
        bool bitBang = false;    // writes set pin levels instead of sending
        bool txdOutput = false;  // bit 0 of the bit-bang mask
        bool txdLow = false;
    };
    // TXD driven to a level in bit-bang mode; a falling edge is a break.
    void driveTxd(Open& open, bool low);
    void log(const char* call);
    bool present(const SimDevice& device) const;

    mutable std::mutex mutex_;  // guards the members below and each Open
    std::vector<SimDevice> devices_;
    HandleTable<Open> open_;
    std::vector<std::string> calls_;
    std::vector<SimWrite> writes_;
    std::function<void()> writeObserver_;
    std::function<void()> eepromObserver_;
};

}  // namespace ftdi
