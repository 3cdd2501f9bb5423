/*
 * Forwards every FT_* call to the one Backend installed in g_backend, which SetBackend replaces
 * and Current reads. Each call copies the shared pointer into a local first, so a backend replaced
 * by SetBackend stays alive until the call in progress returns. The listing and open calls check
 * the backend and their arguments themselves. The handle calls go through WithHandle, which checks
 * for a backend before it checks the handle. Output counts are set to 0 before dispatch, so a call
 * rejected before the backend is reached still leaves them at 0.
 */
#include "platform/ftdi/ftdi.hpp"

#include "platform/system/guarded.hpp"

namespace ftdi {
namespace {

// The installed backend. Empty means no driver: DriverPresent is false and every call returns
// FT_DEVICE_NOT_FOUND.
Guarded<std::shared_ptr<Backend>> g_backend;

std::shared_ptr<Backend> Current() { return g_backend.get(); }

// Runs one backend call, or reports "no device" when there is no backend or
// the handle is not an open device.
template <typename F>
FT_STATUS WithHandle(FT_HANDLE handle, F&& call) {
    // Current returns the shared pointer by value, so this local holds its own reference for the
    // whole call.
    auto backend = Current();
    if (!backend) return FT_DEVICE_NOT_FOUND;
    // Only handle 0 is rejected here. Whether a non-zero handle is open is left to the backend.
    // Because this check comes second, handle 0 with no backend installed yields
    // FT_DEVICE_NOT_FOUND, not FT_INVALID_HANDLE.
    if (handle == 0) return FT_INVALID_HANDLE;
    return call(*backend);
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) { g_backend.set(std::move(backend)); }

bool DriverPresent() { return Current() != nullptr; }

FT_STATUS FT_ListDevices(DWORD* count, void*, DWORD flags) {
    auto backend = Current();
    if (!backend) return FT_DEVICE_NOT_FOUND;
    // Only the count-only form is served and the buffer argument is ignored. For example, flags 0
    // yields FT_INVALID_PARAMETER even when count is valid.
    if (!(flags & FT_LIST_NUMBER_ONLY) || !count) return FT_INVALID_PARAMETER;
    return backend->createDeviceInfoList(*count);
}

FT_STATUS FT_CreateDeviceInfoList(DWORD* count) {
    auto backend = Current();
    if (!backend) return FT_DEVICE_NOT_FOUND;
    if (!count) return FT_INVALID_PARAMETER;
    return backend->createDeviceInfoList(*count);
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locId,
                                 std::string* serial, std::string* description, FT_HANDLE* handle) {
    auto backend = Current();
    if (!backend) return FT_DEVICE_NOT_FOUND;
    DeviceInfo info;
    // On failure the backend's status is returned and none of the outputs is written.
    const FT_STATUS st = backend->getDeviceInfoDetail(index, info);
    if (st != FT_OK) return st;
    if (flags) *flags = info.flags;
    if (type) *type = info.type;
    if (id) *id = info.id;
    if (locId) *locId = info.locationId;
    if (serial) *serial = info.serialNumber;
    if (description) *description = info.description;
    // Listing opens nothing, so the reported handle is always 0.
    if (handle) *handle = 0;
    return FT_OK;
}

FT_STATUS FT_OpenEx(DWORD locationId, DWORD openBy, FT_HANDLE* handle) {
    auto backend = Current();
    if (!backend) return FT_DEVICE_NOT_FOUND;
    if (openBy != FT_OPEN_BY_LOCATION || !handle) return FT_INVALID_PARAMETER;
    *handle = 0;
    // The handle is zeroed first, so a failed open leaves 0 unless the backend writes it.
    return backend->openByLocation(locationId, *handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    return WithHandle(handle, [&](Backend& b) { return b.close(handle); });
}
FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    return WithHandle(handle, [&](Backend& b) { return b.resetDevice(handle); });
}
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t mode, std::uint8_t xon, std::uint8_t xoff) {
    return WithHandle(handle, [&](Backend& b) { return b.setFlowControl(handle, mode, xon, xoff); });
}
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, DWORD baud) {
    return WithHandle(handle, [&](Backend& b) { return b.setBaudRate(handle, baud); });
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
    return WithHandle(handle, [&](Backend& b) { return b.setDataCharacteristics(handle, bits, stop, parity); });
}
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readMs, DWORD writeMs) {
    return WithHandle(handle, [&](Backend& b) { return b.setTimeouts(handle, readMs, writeMs); });
}
FT_STATUS FT_Purge(FT_HANDLE handle, DWORD mask) {
    return WithHandle(handle, [&](Backend& b) { return b.purge(handle, mask); });
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* data, DWORD count, DWORD* written) {
    // Zeroed outside WithHandle, so it is also 0 when there is no backend or the handle is 0.
    if (written) *written = 0;
    return WithHandle(handle, [&](Backend& b) {
        // A null pointer is accepted when count is 0.
        if (!data && count) return static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
        DWORD n = 0;
        const FT_STATUS st = b.write(handle, static_cast<const std::uint8_t*>(data), count, n);
        if (written) *written = n;
        return st;
    });
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus) {
    // Only the receive queue is asked for. The transmit count and event status are always reported
    // as 0.
    if (txBytes) *txBytes = 0;
    if (eventStatus) *eventStatus = 0;
    return WithHandle(handle, [&](Backend& b) {
        DWORD rx = 0;
        const FT_STATUS st = b.getQueueStatus(handle, rx);
        if (rxBytes) *rxBytes = rx;
        return st;
    });
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD count, DWORD* got) {
    if (got) *got = 0;
    return WithHandle(handle, [&](Backend& b) {
        if (!buffer && count) return static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
        DWORD n = 0;
        const FT_STATUS st = b.read(handle, static_cast<std::uint8_t*>(buffer), count, n);
        if (got) *got = n;
        return st;
    });
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    return WithHandle(handle, [&](Backend& b) { return b.setBitMode(handle, mask, mode); });
}
FT_STATUS FT_SetBreakOn(FT_HANDLE handle) {
    return WithHandle(handle, [&](Backend& b) { return b.setBreak(handle, true); });
}
FT_STATUS FT_SetBreakOff(FT_HANDLE handle) {
    return WithHandle(handle, [&](Backend& b) { return b.setBreak(handle, false); });
}

FT_STATUS FT_EE_Read(FT_HANDLE handle, ProgramData* data) {
    return WithHandle(handle, [&](Backend& b) {
        // The null check runs inside the lambda, so a missing backend or a zero handle is reported
        // ahead of a null data pointer.
        if (!data) return static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
        return b.eeRead(handle, *data);
    });
}

FT_STATUS FT_EE_Program(FT_HANDLE handle, const ProgramData* data) {
    return WithHandle(handle, [&](Backend& b) {
        if (!data) return static_cast<FT_STATUS>(FT_INVALID_PARAMETER);
        return b.eeProgram(handle, *data);
    });
}

}  // namespace ftdi
