/*
 * Serves the driver calls from a list of simulated devices, each optionally wired to a controller
 * emulator. Enumeration and opening see only present devices, and an open handle maps through
 * open_ to an Open record that holds its device's index in devices_, so later update() calls reach
 * handles already open. Almost every call takes mutex_ and logs its name so tests can inspect
 * calls() and writes() afterwards. write and eeProgram first run an optional observer outside the
 * lock, and read waits on the clock seam with the lock released.
 */
#include "platform/ftdi/sim_backend.hpp"

#include <algorithm>
#include <cmath>

#include "platform/system/clock.hpp"

namespace ftdi {
namespace {

// Caps the call log and the write log alike; once full, further entries are dropped and the oldest
// are kept.
constexpr std::size_t kCallLogMax = 100000;

}  // namespace

SimBackend::SimBackend(std::vector<SimDevice> devices) : devices_(std::move(devices)) {}

void SimBackend::log(const char* call) {
    // The caller already holds mutex_.
    if (calls_.size() < kCallLogMax) calls_.emplace_back(call);
}

// A device with no emulator counts as always present; one with an emulator counts only while
// plugged.
bool SimBackend::present(const SimDevice& device) const { return !device.emulator || device.emulator->plugged(); }

FT_STATUS SimBackend::createDeviceInfoList(DWORD& count) {
    std::lock_guard lock(mutex_);
    log("CreateDeviceInfoList");
    count = static_cast<DWORD>(std::count_if(devices_.begin(), devices_.end(),
                                             [&](const SimDevice& d) { return present(d); }));
    return FT_OK;
}

FT_STATUS SimBackend::getDeviceInfoDetail(DWORD index, DeviceInfo& info) {
    std::lock_guard lock(mutex_);
    log("GetDeviceInfoDetail");
    DWORD seen = 0;
    for (const SimDevice& device : devices_) {
        if (!present(device)) continue;
        // The index counts present devices only, matching createDeviceInfoList: with [present,
        // unplugged, present], index 1 picks the third entry.
        if (seen++ != index) continue;
        // A configured failure is reported only for the device the index lands on.
        if (device.detailsStatus != FT_OK) return device.detailsStatus;
        info.locationId = device.locationId;
        info.serialNumber = device.serialNumber;
        info.description = device.description;
        // Every simulated device reports this same id, whatever its settings.
        info.id = 0x04036001;
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimBackend::openByLocation(DWORD locationId, FT_HANDLE& handle) {
    std::lock_guard lock(mutex_);
    log("OpenEx");
    // The first present device with the location wins; an unplugged one with that location is
    // skipped.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const SimDevice& device = devices_[i];
        if (device.locationId != locationId || !present(device)) continue;
        if (device.openStatus != FT_OK) return device.openStatus;
        // Open keeps the device's index, not a copy, so changes made through update() reach this
        // handle.
        handle = open_.add(std::make_shared<Open>(Open{i}));
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimBackend::close(FT_HANDLE handle) {
    std::lock_guard lock(mutex_);
    log("Close");
    // Fails with FT_INVALID_HANDLE when the table does not remove the handle.
    return open_.remove(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS SimBackend::resetDevice(FT_HANDLE handle) {
    std::lock_guard lock(mutex_);
    log("ResetDevice");
    return open_.find(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS SimBackend::setBaudRate(FT_HANDLE handle, DWORD baud) {
    std::lock_guard lock(mutex_);
    log("SetBaudRate");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    open->baud = baud;
    return FT_OK;
}

FT_STATUS SimBackend::setDataCharacteristics(FT_HANDLE handle, std::uint8_t, std::uint8_t, std::uint8_t) {
    std::lock_guard lock(mutex_);
    log("SetDataCharacteristics");
    return open_.find(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS SimBackend::setFlowControl(FT_HANDLE handle, std::uint16_t, std::uint8_t, std::uint8_t) {
    std::lock_guard lock(mutex_);
    log("SetFlowControl");
    return open_.find(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS SimBackend::setTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) {
    std::lock_guard lock(mutex_);
    log("SetTimeouts");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    open->readMs = readMs;
    open->writeMs = writeMs;
    return FT_OK;
}

FT_STATUS SimBackend::purge(FT_HANDLE handle, DWORD mask) {
    std::lock_guard lock(mutex_);
    log("Purge");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    // Without an emulator there is nothing queued, so the purge succeeds; an unplugged emulator
    // fails it.
    const auto& emulator = devices_[open->device].emulator;
    if (!emulator) return FT_OK;
    if (!emulator->plugged()) return FT_IO_ERROR;
    if (mask & FT_PURGE_RX) emulator->purgeReplies();
    if (mask & FT_PURGE_TX) emulator->purgeRequests();
    return FT_OK;
}

FT_STATUS SimBackend::write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) {
    // The observer is copied under the lock and run after releasing it, so it may call calls() or
    // other accessors without deadlocking on the non-recursive mutex.
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        observer = writeObserver_;
    }
    if (observer) observer();
    std::lock_guard lock(mutex_);
    log("Write");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    // The write is logged with the time-outs then in force, before the unplugged check, so failed
    // writes appear too.
    if (writes_.size() < kCallLogMax) writes_.push_back({{data, data + count}, open->readMs, open->writeMs});
    const SimDevice& device = devices_[open->device];
    if (device.emulator && !device.emulator->plugged()) return FT_IO_ERROR;
    if (open->bitBang) {
        // In bit-bang mode only bit 0 of the last byte matters, and 0 means low: writing {1, 0}
        // drives TXD low, which signals a break if it was high.
        if (open->txdOutput && count > 0) driveTxd(*open, (data[count - 1] & 0x01) == 0);
        written = count;
        return FT_OK;
    }
    // A short write drops the last byte: count 5 reports 4, and only those 4 reach the emulator.
    written = device.shortWrite && count > 0 ? count - 1 : count;
    if (!device.emulator) return FT_OK;
    device.emulator->receive(data, written, sys::MonotonicSeconds());
    // The bytes arrived, yet the driver reports a failed write.
    return device.emulator->takeWriteFailure() ? FT_IO_ERROR : FT_OK;
}

FT_STATUS SimBackend::getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) {
    std::lock_guard lock(mutex_);
    log("GetStatus");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    const auto& emulator = devices_[open->device].emulator;
    rxBytes = 0;
    if (!emulator) return FT_OK;
    if (!emulator->plugged()) return FT_IO_ERROR;
    // Counts only bytes whose time has come at the current clock reading.
    rxBytes = static_cast<DWORD>(emulator->available(sys::MonotonicSeconds()));
    return FT_OK;
}

FT_STATUS SimBackend::read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) {
    std::shared_ptr<sim::Emulator> emulator;
    double timeout = 0;
    {
        // The lock covers only the lookup, so the wait below does not block other calls.
        std::lock_guard lock(mutex_);
        log("Read");
        const auto open = open_.find(handle);
        if (!open) return FT_INVALID_HANDLE;
        emulator = devices_[open->device].emulator;
        timeout = open->readMs / 1000.0;
    }
    got = 0;
    if (emulator && !emulator->plugged()) return FT_IO_ERROR;
    // Wait, on the clock seam, until the bytes are there or the time-out ends.
    const double now = sys::MonotonicSeconds();
    // With no emulator nothing ever arrives, so the read waits the whole time-out and returns 0
    // bytes with FT_OK.
    const double ready = emulator ? emulator->readyTime(count) : INFINITY;
    // With readMs 500 and bytes ready 0.2 s from now, it waits 0.2 s; if they are ready only after
    // 2 s, it waits 0.5 s and reads what is there, and a short count is not an error.
    const double until = std::min(ready, now + timeout);
    if (until > now) sys::Delay(until - now);
    // Read as of the moment waited for, whatever the clock's rounding.
    if (emulator) got = static_cast<DWORD>(emulator->read(buffer, count, std::max(sys::MonotonicSeconds(), until)));
    return FT_OK;
}

FT_STATUS SimBackend::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    std::lock_guard lock(mutex_);
    log("SetBitMode");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    // Any mode other than FT_BITMODE_RESET counts as bit-bang.
    open->bitBang = mode != FT_BITMODE_RESET;
    open->txdOutput = open->bitBang && (mask & 0x01);
    // An output pin starts low; back in serial mode TXD idles high.
    driveTxd(*open, open->txdOutput);
    return FT_OK;
}

void SimBackend::driveTxd(Open& open, bool low) {
    const auto& emulator = devices_[open.device].emulator;
    // A break is signalled only on a high-to-low edge; driving low while already low sends no
    // second one. The caller holds mutex_.
    if (low && !open.txdLow && emulator) emulator->lineBreak();
    open.txdLow = low;
}

FT_STATUS SimBackend::setBreak(FT_HANDLE handle, bool on) {
    std::lock_guard lock(mutex_);
    log(on ? "SetBreakOn" : "SetBreakOff");
    return open_.find(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_STATUS SimBackend::eeRead(FT_HANDLE handle, ProgramData& data) {
    std::lock_guard lock(mutex_);
    log("EE_Read");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    const SimDevice& device = devices_[open->device];
    // The same eepromStatus fails both reading and programming.
    if (device.eepromStatus != FT_OK) return device.eepromStatus;
    data = device.eeprom;
    return FT_OK;
}

FT_STATUS SimBackend::eeProgram(FT_HANDLE handle, const ProgramData& data) {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        observer = eepromObserver_;
    }
    if (observer) observer();
    std::lock_guard lock(mutex_);
    log("EE_Program");
    const auto open = open_.find(handle);
    if (!open) return FT_INVALID_HANDLE;
    SimDevice& device = devices_[open->device];
    if (device.eepromStatus != FT_OK) return device.eepromStatus;
    // The image stays in devices_, so later eeRead calls and eeprom() return it.
    device.eeprom = data;
    return FT_OK;
}

std::vector<std::string> SimBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<SimWrite> SimBackend::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void SimBackend::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    writes_.clear();
}

void SimBackend::setWriteObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    writeObserver_ = std::move(observer);
}

void SimBackend::setEepromObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    eepromObserver_ = std::move(observer);
}

DWORD SimBackend::baudRate(FT_HANDLE handle) const {
    std::lock_guard lock(mutex_);
    const auto open = open_.find(handle);
    return open ? open->baud : 0;
}

ProgramData SimBackend::eeprom(std::size_t device) const {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an index past the device list.
    return devices_.at(device).eeprom;
}

int SimBackend::openDevices() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

void SimBackend::update(std::size_t device, const SimDevice& settings) {
    std::lock_guard lock(mutex_);
    // Every setting, the EEPROM image included, is replaced; only the emulator is carried over
    // from the old entry.
    auto emulator = devices_.at(device).emulator;
    devices_.at(device) = settings;
    devices_.at(device).emulator = emulator;
}

}  // namespace ftdi
