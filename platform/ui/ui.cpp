#include "platform/ui/ui.hpp"

#include <charconv>
#include <mutex>

namespace ui {
namespace {

std::mutex g_mutex;
std::shared_ptr<Backend> g_backend;

std::shared_ptr<Backend> Current() {
    std::lock_guard lock(g_mutex);
    return g_backend;
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
}

int SetCtrlVal(int panel, std::string_view control, const CtrlValue& value) {
    auto backend = Current();
    if (!backend || panel == 0) return 0;
    return backend->setCtrlVal(panel, control, value);
}

int GetCtrlVal(int panel, std::string_view control, CtrlValue& value) {
    auto backend = Current();
    if (!backend || panel == 0) return -1;
    return backend->getCtrlVal(panel, control, value);
}

int SetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, const CtrlValue& value) {
    auto backend = Current();
    if (!backend || panel == 0) return 0;
    return backend->setCtrlAttribute(panel, control, attribute, value);
}

int GetCtrlInt(int panel, std::string_view control, int fallback) {
    CtrlValue value;
    if (GetCtrlVal(panel, control, value) != 0) return fallback;
    if (const int* i = std::get_if<int>(&value)) return *i;
    if (const double* d = std::get_if<double>(&value)) return static_cast<int>(*d);
    const std::string& text = std::get<std::string>(value);
    int parsed = fallback;
    const char* begin = text.data();
    while (begin != text.data() + text.size() && *begin == ' ') ++begin;
    std::from_chars(begin, text.data() + text.size(), parsed);
    return parsed;
}

std::string GetCtrlText(int panel, std::string_view control, std::string fallback) {
    CtrlValue value;
    if (GetCtrlVal(panel, control, value) != 0) return fallback;
    if (const int* i = std::get_if<int>(&value)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&value)) return std::to_string(*d);
    return std::get<std::string>(value);
}

void MessagePopup(std::string_view title, std::string_view message) {
    if (auto backend = Current()) backend->messagePopup(title, message);
}

}  // namespace ui
