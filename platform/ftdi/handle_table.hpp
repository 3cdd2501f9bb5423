#pragma once
// The open devices of a backend by handle. Handles count up from 1 and are
// never given out twice, so a stale handle kept by a caller after a close can
// never reach the device opened next.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ftdi/ftdi.hpp"

namespace ftdi {

template <typename Device>
class HandleTable {
public:
    // The device's new handle.
    FT_HANDLE add(std::shared_ptr<Device> device) {
        std::lock_guard lock(mutex_);
        const FT_HANDLE handle = next_++;
        open_.emplace(handle, std::move(device));
        return handle;
    }

    // The device, or null for a handle that is not open.
    std::shared_ptr<Device> find(FT_HANDLE handle) const {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }

    // Takes the device out of the table; null for a handle that is not open.
    std::shared_ptr<Device> remove(FT_HANDLE handle) {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end()) return nullptr;
        auto device = std::move(it->second);
        open_.erase(it);
        return device;
    }

    // Whether an open device satisfies `test`.
    template <typename Test>
    bool any(Test&& test) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : open_)
            if (test(static_cast<const Device&>(*entry.second))) return true;
        return false;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<FT_HANDLE, std::shared_ptr<Device>> open_;
    FT_HANDLE next_ = 1;
};

}  // namespace ftdi
