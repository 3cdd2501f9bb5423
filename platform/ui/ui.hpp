#pragma once
// The procedural user-interface layer: panels by handle, controls by their
// constant names. The system's own code calls only these functions; a backend
// (the Qt one in the program, a recording double in tests) does the work.
// With no backend, or with panel handle 0 (a panel that is not open), every
// call does nothing.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace ui {

using CtrlValue = std::variant<int, double, std::string>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual int setCtrlVal(int panel, std::string_view control, const CtrlValue& value) = 0;
    // Fills value with the control's value; returns 0 on success, negative if unknown.
    virtual int getCtrlVal(int panel, std::string_view control, CtrlValue& value) = 0;
    // Attributes by name ("ATTR_MIN_VALUE", "ATTR_MAX_VALUE", "ATTR_DIMMED", ...).
    virtual int setCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                                 const CtrlValue& value) = 0;
    // Blocking message box with a title.
    virtual void messagePopup(std::string_view title, std::string_view message) = 0;
};

// Installs the process's backend (nullptr removes it).
void SetBackend(std::shared_ptr<Backend> backend);

int SetCtrlVal(int panel, std::string_view control, const CtrlValue& value);
int GetCtrlVal(int panel, std::string_view control, CtrlValue& value);
int SetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, const CtrlValue& value);
// Typed reads: the control's value converted to int / text; fallback when the
// control cannot be read.
int GetCtrlInt(int panel, std::string_view control, int fallback = 0);
std::string GetCtrlText(int panel, std::string_view control, std::string fallback = {});
void MessagePopup(std::string_view title, std::string_view message);

}  // namespace ui
