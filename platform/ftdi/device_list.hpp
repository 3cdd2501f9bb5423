#pragma once
// The devices a backend found at its last listing. Details are answered from
// this list, not from a new search, so an index means the device the caller
// counted until it lists again.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ftdi/ftdi.hpp"

namespace ftdi {

class DeviceList {
public:
    // Takes `found` as the list; its length.
    DWORD replace(std::vector<DeviceInfo> found) {
        std::lock_guard lock(mutex_);
        listed_ = std::move(found);
        return static_cast<DWORD>(listed_.size());
    }

    FT_STATUS detail(DWORD index, DeviceInfo& info) const {
        std::lock_guard lock(mutex_);
        if (index >= listed_.size()) return FT_DEVICE_NOT_FOUND;
        info = listed_[index];
        return FT_OK;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DeviceInfo> listed_;
};

}  // namespace ftdi
