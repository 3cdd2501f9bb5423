#pragma once
// A user-interface backend for tests: remembers every control write and every
// message box, and answers reads from the values written or preset.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ui.hpp"

namespace ui {

class RecordingUi final : public Backend {
public:
    struct Write {
        int panel;
        std::string control;
        CtrlValue value;
    };
    struct Message {
        std::string title;
        std::string text;
    };

    int setCtrlVal(int panel, std::string_view control, const CtrlValue& value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({panel, std::string(control), value});
        values_[{panel, std::string(control)}] = value;
        return 0;
    }
    int getCtrlVal(int panel, std::string_view control, CtrlValue& value) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find({panel, std::string(control)});
        if (it == values_.end()) return -1;
        value = it->second;
        return 0;
    }
    int setCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                         const CtrlValue& value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({panel, std::string(control) + "." + std::string(attribute), value});
        return 0;
    }
    void messagePopup(std::string_view title, std::string_view message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(title), std::string(message)});
    }

    void preset(int panel, const std::string& control, CtrlValue value) {
        std::lock_guard lock(mutex_);
        values_[{panel, control}] = std::move(value);
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    std::vector<Message> messages_;
    std::map<std::pair<int, std::string>, CtrlValue> values_;
};

}  // namespace ui
