#pragma once
// A driver backend with one device whose controller answers each request with
// whatever the fuzz target hands it: well-formed or not, of any length. The
// link code above it runs unchanged; with the virtual clock of a ProgramRun a
// device that never answers costs no real time. One thread only.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "link/packet.hpp"
#include "platform/ftdi/ftdi.hpp"
#include "state/variables.hpp"

namespace fuzzing {

class ReplyBackend final : public ftdi::Backend {
public:
    using FT_STATUS = ftdi::FT_STATUS;
    using DWORD = ftdi::DWORD;
    using FT_HANDLE = ftdi::FT_HANDLE;

    // Gets each request as written and returns the bytes the device then has
    // for reading, after whatever it still held.
    using Answer = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> request)>;

    static constexpr DWORD kLocation = 0x11;

    explicit ReplyBackend(Answer answer) : answer_(std::move(answer)) {}

    FT_STATUS createDeviceInfoList(DWORD& count) override {
        count = 1;
        return ftdi::FT_OK;
    }
    FT_STATUS getDeviceInfoDetail(DWORD index, ftdi::DeviceInfo& info) override {
        if (index != 0) return ftdi::FT_DEVICE_NOT_FOUND;
        info = {};
        info.locationId = kLocation;
        info.description = "SERIES 947/953";
        info.serialNumber = "KRV-1001";
        return ftdi::FT_OK;
    }
    FT_STATUS openByLocation(DWORD locationId, FT_HANDLE& handle) override {
        handle = 0;
        if (locationId != kLocation || open_) return ftdi::FT_DEVICE_NOT_OPENED;
        open_ = true;
        handle = kHandle;
        return ftdi::FT_OK;
    }
    FT_STATUS close(FT_HANDLE handle) override {
        if (!valid(handle)) return ftdi::FT_INVALID_HANDLE;
        open_ = false;
        return ftdi::FT_OK;
    }
    FT_STATUS resetDevice(FT_HANDLE handle) override { return status(handle); }
    FT_STATUS setBaudRate(FT_HANDLE handle, DWORD) override { return status(handle); }
    FT_STATUS setDataCharacteristics(FT_HANDLE handle, std::uint8_t, std::uint8_t, std::uint8_t) override {
        return status(handle);
    }
    FT_STATUS setFlowControl(FT_HANDLE handle, std::uint16_t, std::uint8_t, std::uint8_t) override {
        return status(handle);
    }
    FT_STATUS setTimeouts(FT_HANDLE handle, DWORD, DWORD) override { return status(handle); }
    FT_STATUS purge(FT_HANDLE handle, DWORD mask) override {
        if (valid(handle) && (mask & ftdi::FT_PURGE_RX) != 0) held_.clear();
        return status(handle);
    }
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, DWORD count, DWORD& written) override {
        written = 0;
        if (!valid(handle)) return ftdi::FT_INVALID_HANDLE;
        requests_.emplace_back(data, data + count);
        const std::vector<std::uint8_t> reply = answer_(requests_.back());
        held_.insert(held_.end(), reply.begin(), reply.end());
        written = count;
        return ftdi::FT_OK;
    }
    FT_STATUS getQueueStatus(FT_HANDLE handle, DWORD& rxBytes) override {
        rxBytes = valid(handle) ? static_cast<DWORD>(held_.size()) : 0;
        return status(handle);
    }
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* buffer, DWORD count, DWORD& got) override {
        got = 0;
        if (!valid(handle)) return ftdi::FT_INVALID_HANDLE;
        const auto n = std::min(held_.size(), static_cast<std::size_t>(count));
        std::copy_n(held_.begin(), n, buffer);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        got = static_cast<DWORD>(n);
        return ftdi::FT_OK;
    }
    FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t, std::uint8_t) override { return status(handle); }
    FT_STATUS setBreak(FT_HANDLE handle, bool) override { return status(handle); }
    FT_STATUS eeRead(FT_HANDLE handle, ftdi::ProgramData& data) override {
        data = {};
        return status(handle);
    }
    FT_STATUS eeProgram(FT_HANDLE handle, const ftdi::ProgramData&) override { return status(handle); }

    // Every request written, oldest first.
    const std::vector<std::vector<std::uint8_t>>& requests() const { return requests_; }

private:
    static constexpr FT_HANDLE kHandle = 1;
    bool valid(FT_HANDLE handle) const { return open_ && handle == kHandle; }
    FT_STATUS status(FT_HANDLE handle) const { return valid(handle) ? ftdi::FT_OK : ftdi::FT_INVALID_HANDLE; }

    Answer answer_;
    bool open_ = false;
    std::deque<std::uint8_t> held_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

// The link opened over a ReplyBackend for one input, as the device search
// leaves it; closed and the backend removed again at the end.
class OpenLink {
public:
    explicit OpenLink(ReplyBackend::Answer answer) : backend_(std::make_shared<ReplyBackend>(std::move(answer))) {
        ftdi::SetBackend(backend_);
        ftdi::FT_HANDLE handle = 0;
        if (ftdi::FT_OpenEx(ReplyBackend::kLocation, ftdi::FT_OPEN_BY_LOCATION, &handle) != ftdi::FT_OK) std::abort();
        FDI_Handle.store(handle);
        FirmwareKind.store(FIRMWARE_APPLICATION);
    }
    ~OpenLink() {
        if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
        ftdi::SetBackend(nullptr);
    }
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;

    const ReplyBackend& backend() const { return *backend_; }

private:
    std::shared_ptr<ReplyBackend> backend_;
};

// A frame sums to 0 from its count byte on, and the count byte says how many
// bytes follow it.
inline bool WellFramed(std::span<const std::uint8_t> frame) {
    if (frame.size() < 3 || frame[0] != frame.size() - 1) return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    return (sum & 0xFF) == 0;
}

}  // namespace fuzzing
