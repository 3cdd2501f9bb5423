#pragma once
// One save action's writes of the settings file. Each key is written as
// before; the first failure is kept so that the action tells the user once,
// however many keys it wrote, and the caller can put back the value the
// file still holds.

#include <string>
#include <string_view>

class SettingsSave {
public:
    // Writes one key; false when it did not reach the file.
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool failed() const { return !failure_.empty(); }
    // On the user-interface thread: a "File Error" box naming the file and
    // the reason when a write failed. True when every write went through.
    bool Report() const;
    // The first failure's text, empty when none failed.
    const std::string& failure() const { return failure_; }

private:
    std::string failure_;  // the first failure's text
};
