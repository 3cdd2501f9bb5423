/*
 * Forwards the free functions of the ui interface to one process-wide Backend held in a guarded
 * shared pointer, and keeps the name-to-callback tables that are looked up by name. Each
 * forwarding call takes its own copy of the backend pointer, so a SetBackend during the call
 * cannot free the object in use. With no backend, or with panel handle 0 where a panel is
 * required, each call returns a fixed fallback instead of acting. A few helpers build on the
 * forwarding calls: OpenPopup and DiscardPopup pair loading with popup installation, InsertedRows
 * and DeletedRows check table row ranges, and GetCtrlInt and GetCtrlText turn any control value
 * into a number or text.
 */
#include "platform/ui/ui.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include "platform/system/guarded.hpp"

namespace ui {
namespace {

// Replaced as a whole by SetBackend; each reader works from a copy of the pointer.
Guarded<std::shared_ptr<Backend>> g_backend;
// Guards the two callback tables.
std::mutex g_mutex;
// std::less<> allows lookups by string_view without building a std::string.
std::map<std::string, CtrlCallback, std::less<>> g_callbacks;
std::map<std::string, MenuCallback, std::less<>> g_menuCallbacks;

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) { g_backend.set(std::move(backend)); }

std::shared_ptr<Backend> CurrentBackend() { return g_backend.get(); }

// A repeated name replaces the earlier callback.
void InstallCallback(const std::string& name, CtrlCallback callback) {
    std::lock_guard lock(g_mutex);
    g_callbacks[name] = std::move(callback);
}

void InstallMenuCallback(const std::string& name, MenuCallback callback) {
    std::lock_guard lock(g_mutex);
    g_menuCallbacks[name] = std::move(callback);
}

// Returns a copy, so the caller can run it after the lock is released, even if the table changes
// meanwhile. An unknown name gives an empty callback.
CtrlCallback FindCallback(std::string_view name) {
    std::lock_guard lock(g_mutex);
    auto it = g_callbacks.find(name);
    return it == g_callbacks.end() ? CtrlCallback{} : it->second;
}

MenuCallback FindMenuCallback(std::string_view name) {
    std::lock_guard lock(g_mutex);
    auto it = g_menuCallbacks.find(name);
    return it == g_menuCallbacks.end() ? MenuCallback{} : it->second;
}

namespace {

// Calls fn on the backend for an open panel; fallback otherwise.
template <typename R, typename Fn>
R OnPanel(int panel, R fallback, Fn fn) {
    // The local copy keeps the backend alive for the whole call.
    auto backend = CurrentBackend();
    // Handle 0 counts as no panel. Each caller chooses its fallback: in this file, 0 for most
    // panel actions and -1 for value reads and table calls.
    if (!backend || panel == 0) return fallback;
    return fn(*backend);
}

template <typename R, typename Fn>
R OnBackend(R fallback, Fn fn) {
    auto backend = CurrentBackend();
    if (!backend) return fallback;
    return fn(*backend);
}

}  // namespace

int LoadPanel(int parent, std::string_view file, std::string_view panel) {
    // -1 when there is no backend; otherwise whatever the backend returns.
    return OnBackend(-1, [&](Backend& b) { return b.loadPanel(parent, file, panel); });
}
int DiscardPanel(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.discardPanel(panel); });
}
int DisplayPanel(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.displayPanel(panel); });
}
int HidePanel(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.hidePanel(panel); });
}
int InstallPopup(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.installPopup(panel); });
}
int RemovePopup(int panel) {
    // Goes through OnBackend rather than OnPanel, so a handle of 0 still reaches the backend.
    return OnBackend(0, [&](Backend& b) { return b.removePopup(panel); });
}
int OpenPopup(std::string_view file, std::string_view panel) {
    // A handle of 0 or less counts as failure, which also covers the -1 returned with no backend.
    // The result of InstallPopup is not checked.
    const int handle = LoadPanel(0, file, panel);
    if (handle <= 0) return 0;
    InstallPopup(handle);
    return handle;
}
void DiscardPopup(int panel) {
    // Does nothing for 0. Otherwise, the popup is removed before its panel is discarded.
    if (panel == 0) return;
    RemovePopup(panel);
    DiscardPanel(panel);
}
int SetActivePanel(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.setActivePanel(panel); });
}
int SetPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.setPanelAttribute(panel, attribute, value); });
}

int SetCtrlVal(int panel, std::string_view control, const CtrlValue& value) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.setCtrlVal(panel, control, value); });
}
int GetCtrlVal(int panel, std::string_view control, CtrlValue& value) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.getCtrlVal(panel, control, value); });
}
int SetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, const CtrlValue& value) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.setCtrlAttribute(panel, control, attribute, value); });
}
int GetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, CtrlValue& value) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.getCtrlAttribute(panel, control, attribute, value); });
}

int InsertTableRows(int panel, std::string_view control, int before, int count) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.insertTableRows(panel, control, before, count); });
}
int DeleteTableRows(int panel, std::string_view control, int first, int count) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.deleteTableRows(panel, control, first, count); });
}
int SetTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.setTableCellVal(panel, control, row, column, text); });
}
int InsertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows) {
    return OnPanel(panel, -1,
                   [&](Backend& b) { return b.insertTableRowsWithText(panel, control, before, std::move(rows)); });
}
int GetTableCellVal(int panel, std::string_view control, int row, int column, std::string& text) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.getTableCellVal(panel, control, row, column, text); });
}
int GetNumTableRows(int panel, std::string_view control, int& rows) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.getNumTableRows(panel, control, rows); });
}
int SetActiveTableCell(int panel, std::string_view control, int row, int column) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.setActiveTableCell(panel, control, row, column); });
}
int GetActiveTableCell(int panel, std::string_view control, int& row, int& column) {
    return OnPanel(panel, -1, [&](Backend& b) { return b.getActiveTableCell(panel, control, row, column); });
}

// before is 1-based, with -1 meaning after the last row, and the result is 0-based. For example, 5
// rows with before -1 and count 2 give RowSpan{5, 2}, while before 7 fails.
std::optional<RowSpan> InsertedRows(int rows, int before, int count) {
    if (before == -1) before = rows + 1;
    // Comparing against kMaxTableRows - rows instead of computing rows + count keeps a large count
    // from overflowing int.
    if (before < 1 || before > rows + 1 || count < 0 || count > kMaxTableRows - rows) return std::nullopt;
    return RowSpan{before - 1, count};
}

// first may equal rows+1 only when nothing is deleted. For example, 5 rows with first 2 and count
// -1 give count 4 and RowSpan{1, 4}, while count 5 fails.
std::optional<RowSpan> DeletedRows(int rows, int first, int count) {
    if (first < 1 || first > rows + 1) return std::nullopt;
    if (count == -1) count = rows - first + 1;
    if (count < 0 || count > rows - first + 1) return std::nullopt;
    return RowSpan{first - 1, count};
}

int GetCtrlInt(int panel, std::string_view control, int fallback) {
    CtrlValue value;
    if (GetCtrlVal(panel, control, value) != 0) return fallback;
    if (const int* i = std::get_if<int>(&value)) return *i;
    // A double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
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
    // std::to_string prints six decimals, so 2.5 becomes "2.500000".
    if (const double* d = std::get_if<double>(&value)) return std::to_string(*d);
    return std::get<std::string>(value);
}

int GetPanelMenuBar(int panel) {
    return OnPanel(panel, 0, [&](Backend& b) { return b.getPanelMenuBar(panel); });
}
std::string NewMenuItem(int menuBar, std::string_view menu, std::string_view text, std::string_view callback) {
    // A menu bar handle of 0 gives an empty name.
    return OnPanel(menuBar, std::string{}, [&](Backend& b) { return b.newMenuItem(menuBar, menu, text, callback); });
}
int SetMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value) {
    return OnPanel(menuBar, 0, [&](Backend& b) { return b.setMenuItemAttribute(menuBar, item, attribute, value); });
}
int GetMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute) {
    return OnPanel(menuBar, -1, [&](Backend& b) { return b.getMenuItemAttribute(menuBar, item, attribute); });
}

void MessagePopup(std::string_view title, std::string_view message) {
    // Actions that return nothing pass back a dummy 0 so they fit OnBackend's return type.
    OnBackend(0, [&](Backend& b) { b.messagePopup(title, message); return 0; });
}
int ConfirmPopup(std::string_view title, std::string_view message, ConfirmDefault defaultAnswer) {
    return OnBackend(0, [&](Backend& b) { return b.confirmPopup(title, message, defaultAnswer); });
}
std::optional<std::string> PromptPopup(std::string_view title, std::string_view message, int maxLength,
                                       bool masked) {
    return OnBackend(std::optional<std::string>{},
                     [&](Backend& b) { return b.promptPopup(title, message, maxLength, masked); });
}
std::optional<std::string> FileSelectPopup(std::string_view directory, std::string_view defaultName,
                                           std::string_view filter, std::string_view title, bool save) {
    return OnBackend(std::optional<std::string>{}, [&](Backend& b) {
        return b.fileSelectPopup(directory, defaultName, filter, title, save);
    });
}
void NoticePopup(std::string_view kind, std::string_view title, std::string_view message, NoticeFocus focus) {
    OnBackend(0, [&](Backend& b) {
        // NoticeFocus::Leave selects the quiet variant; any other focus value selects the normal
        // popup.
        if (focus == NoticeFocus::Leave) b.quietNoticePopup(kind, title, message);
        else b.noticePopup(kind, title, message);
        return 0;
    });
}

void DismissNotice(std::string_view kind) {
    OnBackend(0, [&](Backend& b) {
        b.dismissNotice(kind);
        return 0;
    });
}

void AskPopup(std::string_view kind, std::string_view title, std::string_view message,
              std::function<void(int answer)> answered) {
    OnBackend(0, [&](Backend& b) {
        // answered is moved into the backend. With no backend, it is destroyed without ever being
        // called.
        b.askPopup(kind, title, message, std::move(answered));
        return 0;
    });
}

int InstallTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) {
    // The tray callback is moved into the backend only when one exists; otherwise the call returns
    // -1.
    return OnBackend(-1, [&](Backend& b) { return b.installTrayIcon(iconFile, tooltip, std::move(callback)); });
}
int InsertTrayMenuItem(std::string_view text) {
    return OnBackend(-1, [&](Backend& b) { return b.insertTrayMenuItem(text); });
}
int SetTrayMenuItemDimmed(int item, bool dimmed) {
    return OnBackend(-1, [&](Backend& b) { return b.setTrayMenuItemDimmed(item, dimmed); });
}
int RemoveTrayIcon() {
    return OnBackend(0, [&](Backend& b) { return b.removeTrayIcon(); });
}

void SetWaitCursor(bool busy) {
    OnBackend(0, [&](Backend& b) { b.setWaitCursor(busy); return 0; });
}
void ProcessSystemEvents() {
    // With no backend, event processing silently does nothing.
    OnBackend(0, [&](Backend& b) { b.processSystemEvents(); return 0; });
}
void ProcessDrawEvents() {
    OnBackend(0, [&](Backend& b) { b.processDrawEvents(); return 0; });
}
int RunUserInterface() {
    // Returns 0 without running anything when no backend is set.
    return OnBackend(0, [&](Backend& b) { return b.runUserInterface(); });
}
void QuitUserInterface(int code) {
    OnBackend(0, [&](Backend& b) { b.quitUserInterface(code); return 0; });
}
void WhenReadable(int fd, std::function<void()> callback) {
    // With no backend, the callback is dropped and fd is never watched.
    OnBackend(0, [&](Backend& b) { b.whenReadable(fd, std::move(callback)); return 0; });
}

}  // namespace ui
