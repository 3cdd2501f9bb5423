/*
 * Collects the outcome of several settings writes: Write keeps only the first failure's text, and
 * Report shows that text once.
 */
#include "monitor/settings_save.hpp"

#include "platform/ui/ui.hpp"
#include "state/settings.hpp"

bool SettingsSave::Write(std::string_view section, std::string_view key, std::string_view value) {
    if (WriteSetting(section, key, value)) return true;
    if (failure_.empty()) failure_ = SettingsWriteFailure();
    return false;
}

bool SettingsSave::Report() const {
    if (!failed()) return true;
    ui::MessagePopup("File Error", failure_);
    return false;
}
