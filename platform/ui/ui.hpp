#pragma once
// The procedural user-interface layer: panels by handle, controls and menu
// items by their constant names, callbacks bound by name. The system's own
// code calls only these functions; a backend (Qt in the program, a recording
// double in unit tests) does the work. With no backend, or with panel handle 0
// (a panel that is not open), every call does nothing.
//
// Thread rules (kept by the Qt backend): widgets live on the user-interface
// thread; calls from another thread are handed over to it. A panel loaded by
// another thread has its callbacks queued to that thread, which runs them in
// ProcessSystemEvents.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui {

using CtrlValue = std::variant<int, double, std::string>;
// Rows of table cells: rows[i][j] is the text of column j + 1.
using TableRows = std::vector<std::vector<std::string>>;

// Events handed to callbacks.
enum Event : int {
    EVENT_COMMIT = 1,       // button pressed, toggle or value changed by the user, Enter in a text field
    EVENT_VAL_CHANGED = 2,  // value changed while the user edits
    EVENT_KEYPRESS = 3,     // key in a text field; eventData1 is the key code
    EVENT_CLOSE = 4,        // panel close box (panel callbacks only)
};
constexpr int VAL_ENTER_VKEY = 0x0D;
// Values of the panel attribute "ATTR_WINDOW_ZOOM".
constexpr int VAL_NO_ZOOM = 0;
constexpr int VAL_MINIMIZE = 1;
constexpr int VAL_MAXIMIZE = 2;

// Control callback: (panel, control name, event, eventData1, eventData2).
// Panel callbacks get an empty control name.
using CtrlCallback = std::function<int(int panel, std::string_view control, int event, int eventData1,
                                       int eventData2)>;
// Menu callback: (menu bar, item name, panel).
using MenuCallback = std::function<void(int menuBar, std::string_view item, int panel)>;
// Tray icon callback: (event, menu item number chosen or 0).
using TrayCallback = std::function<int(int event, int item)>;

// Callbacks are found by the names the panel files give ("callback" property
// of a control, a menu action or the panel itself).
void InstallCallback(const std::string& name, CtrlCallback callback);
void InstallMenuCallback(const std::string& name, MenuCallback callback);

// A blocking dialog as shown; tests answer it through a responder.
struct Dialog {
    enum class Kind { Message, Confirm, Prompt, FileSelect, Notice };
    Kind kind = Kind::Message;
    std::string title;
    std::string text;
    bool masked = false;  // a prompt whose answer is shown as dots
    int maxLength = 0;    // a prompt's longest answer
    bool quiet = false;   // a notice shown without taking the focus
    bool defaultNo = false;  // a confirmation that a bare Enter declines
    std::string directory{};  // a file dialog's folder at opening
    std::string filter{};     // and its file pattern
};
// Which answer of a confirmation Enter gives.
enum class ConfirmDefault { Yes, No };
// The answer to a dialog: confirm 1/0, prompt text, chosen file (empty = cancelled).
struct Answer {
    int button = 1;
    std::string text;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Panels. file is the panel file name ("EB-947.uir"), panel the panel's
    // constant name ("KRV_863"); parent 0 makes a top-level panel. Returns a
    // handle > 0, or a negative number when the panel cannot be loaded.
    virtual int loadPanel(int parent, std::string_view file, std::string_view panel) = 0;
    virtual int discardPanel(int panel) = 0;
    virtual int displayPanel(int panel) = 0;
    virtual int hidePanel(int panel) = 0;
    // Shows the panel as a modal popup and returns at once.
    virtual int installPopup(int panel) = 0;
    // 0: removes the topmost popup; a handle: removes that popup.
    virtual int removePopup(int panel) = 0;
    virtual int setActivePanel(int panel) = 0;
    // "ATTR_TITLE", "ATTR_VISIBLE", "ATTR_HAS_TASKBAR_BUTTON", ...
    virtual int setPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value) = 0;

    // Controls.
    virtual int setCtrlVal(int panel, std::string_view control, const CtrlValue& value) = 0;
    // Fills value with the control's value; 0 on success, negative if unknown.
    virtual int getCtrlVal(int panel, std::string_view control, CtrlValue& value) = 0;
    // "ATTR_VISIBLE", "ATTR_DIMMED", "ATTR_MIN_VALUE", "ATTR_MAX_VALUE",
    // "ATTR_FILL_COLOR", "ATTR_FRAME_COLOR", "ATTR_LABEL_TEXT", "ATTR_TEXT_COLOR",
    // "ATTR_ON_COLOR", "ATTR_OFF_COLOR", "ATTR_PASSWORD_MASK", ...
    virtual int setCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                                 const CtrlValue& value) = 0;
    virtual int getCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                                 CtrlValue& value) = 0;

    // Tables: rows and columns count from 1, cells hold text (see the free
    // functions below). 0 on success, negative when the control is not a table
    // or a row or column is out of range.
    virtual int insertTableRows(int panel, std::string_view control, int before, int count) = 0;
    virtual int deleteTableRows(int panel, std::string_view control, int first, int count) = 0;
    virtual int setTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text) = 0;
    // Rows inserted with their cells in one update of the table (see
    // InsertTableRowsWithText).
    virtual int insertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows) = 0;
    virtual int getTableCellVal(int panel, std::string_view control, int row, int column, std::string& text) = 0;
    virtual int getNumTableRows(int panel, std::string_view control, int& rows) = 0;
    virtual int setActiveTableCell(int panel, std::string_view control, int row, int column) = 0;
    virtual int getActiveTableCell(int panel, std::string_view control, int& row, int& column) = 0;

    // Menus of a panel's menu bar. The menu bar handle is the panel handle.
    // Items are named by their constant names; items added at run time get a
    // name made from the menu's name and the item text.
    virtual int getPanelMenuBar(int panel) = 0;
    // Appends an item (empty text: a separator) to the menu named menu;
    // returns its name, empty on failure.
    virtual std::string newMenuItem(int menuBar, std::string_view menu, std::string_view text,
                                    std::string_view callback) = 0;
    // "ATTR_DIMMED", "ATTR_CHECKED".
    virtual int setMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value) = 0;
    virtual int getMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute) = 0;

    // Blocking dialogs (they process events of this thread while they wait).
    virtual void messagePopup(std::string_view title, std::string_view message) = 0;
    virtual int confirmPopup(std::string_view title, std::string_view message, ConfirmDefault defaultAnswer) = 0;
    // masked: the answer is shown as dots while it is typed (passwords).
    virtual std::optional<std::string> promptPopup(std::string_view title, std::string_view message,
                                                   int maxLength, bool masked) = 0;
    // save: a save dialog. directory: the folder it opens in; defaultName: the
    // name proposed in its name field; filter: the pattern of the files it
    // lists ("*.csv", several joined by ';'). Returns the chosen path, nothing
    // when cancelled.
    virtual std::optional<std::string> fileSelectPopup(std::string_view directory, std::string_view defaultName,
                                                       std::string_view filter, std::string_view title,
                                                       bool save) = 0;
    // A message box of a kind that never holds the caller: it is shown and the
    // call returns at once; while a box of the same kind is open, a new one is
    // not shown.
    virtual void noticePopup(std::string_view kind, std::string_view title, std::string_view message) = 0;
    // The same, but it leaves the focus and the input where they are: not
    // modal, not raised, not activated, so it never comes between the user
    // and a window that matters more (a shutdown countdown, battery low).
    virtual void quietNoticePopup(std::string_view kind, std::string_view title, std::string_view message) {
        noticePopup(kind, title, message);
    }
    // Closes the open notice of a kind, if there is one: a notice that tells
    // of a wait goes when the wait is over.
    virtual void dismissNotice(std::string_view kind) { (void)kind; }
    // A confirmation that never holds the caller: shown, and the call returns
    // at once; answered (1 yes, 0 no or closed) runs later on the calling
    // thread, in its ProcessSystemEvents (on the user-interface thread, from
    // its event loop). It is a notice of its kind: while one is open a new one
    // is not shown, and dismissNotice closes it unanswered.
    virtual void askPopup(std::string_view kind, std::string_view title, std::string_view message,
                          std::function<void(int answer)> answered) {
        (void)kind, (void)title, (void)message, (void)answered;
    }

    // Notification-area icon with a menu of numbered items (1, 2, ...; empty
    // text: a separator). Returns 0 on success.
    virtual int installTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) = 0;
    virtual int insertTrayMenuItem(std::string_view text) = 0;
    virtual int setTrayMenuItemDimmed(int item, bool dimmed) = 0;
    virtual int removeTrayIcon() = 0;

    virtual void setWaitCursor(bool busy) = 0;
    // Runs the calling thread's pending user-interface work (queued callbacks
    // of its panels; on the user-interface thread, the event queue).
    virtual void processSystemEvents() = 0;
    // On the user-interface thread: repaints and the like, but no user input,
    // so a long operation can show its progress without a click reaching a
    // control meanwhile. Elsewhere nothing.
    virtual void processDrawEvents() {}
    // Runs the event loop until QuitUserInterface; returns its code.
    virtual int runUserInterface() = 0;
    virtual void quitUserInterface(int code) = 0;
    // Runs callback once, on the user-interface thread's event loop, when fd
    // has something to read (it is left unread). A backend without an event
    // loop never calls it.
    virtual void whenReadable(int /*fd*/, std::function<void()> /*callback*/) {}
};

// Installs the process's backend (nullptr removes it).
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();

int LoadPanel(int parent, std::string_view file, std::string_view panel);
int DiscardPanel(int panel);
int DisplayPanel(int panel);
int HidePanel(int panel);
int InstallPopup(int panel);
int RemovePopup(int panel);
int SetActivePanel(int panel);
// Loads a top-level panel and shows it as a modal popup; its handle, or 0 when
// it cannot be loaded.
int OpenPopup(std::string_view file, std::string_view panel);
// Closes a popup for good: removes it and discards its panel. Unlike
// RemovePopup, handle 0 (a popup that is not open) does nothing.
void DiscardPopup(int panel);
int SetPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value);

int SetCtrlVal(int panel, std::string_view control, const CtrlValue& value);
int GetCtrlVal(int panel, std::string_view control, CtrlValue& value);
int SetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, const CtrlValue& value);
int GetCtrlAttribute(int panel, std::string_view control, std::string_view attribute, CtrlValue& value);
// Tables. Rows and columns count from 1; cells hold (UTF-8) text, given back
// as set, blanks included; the user cannot edit them. 0 on success,
// negative when the control is not a table or a row or column is out of
// range; with no backend or panel 0, -1 and outputs left alone.
// before -1 (or the number of rows + 1) inserts after the last row; new cells are empty.
int InsertTableRows(int panel, std::string_view control, int before, int count);
// count -1: from first through the last row.
int DeleteTableRows(int panel, std::string_view control, int first, int count);
int SetTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text);
// Inserts rows.size() rows before `before` (as InsertTableRows) holding the
// given texts, the missing cells of a short row empty: the same table as
// InsertTableRows and SetTableCellVal cell by cell, but taken in one update,
// so a log of tens of thousands of lines shows at once. Nothing is inserted
// (negative) when a row has more cells than the table has columns.
int InsertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows);
int GetTableCellVal(int panel, std::string_view control, int row, int column, std::string& text);
int GetNumTableRows(int panel, std::string_view control, int& rows);
int SetActiveTableCell(int panel, std::string_view control, int row, int column);
// 0, 0 when no cell is active.
int GetActiveTableCell(int panel, std::string_view control, int& row, int& column);

// For backends: the rows (first from 0, number) that an insert or a delete
// with these arguments touches in a table of `rows` rows; nothing when the
// arguments are out of range or the table would outgrow kMaxTableRows.
constexpr int kMaxTableRows = 100000;
struct RowSpan {
    int first;
    int count;
};
std::optional<RowSpan> InsertedRows(int rows, int before, int count);
std::optional<RowSpan> DeletedRows(int rows, int first, int count);

// Typed reads: the control's value converted to int / text; fallback when the
// control cannot be read.
int GetCtrlInt(int panel, std::string_view control, int fallback = 0);
std::string GetCtrlText(int panel, std::string_view control, std::string fallback = {});

int GetPanelMenuBar(int panel);
std::string NewMenuItem(int menuBar, std::string_view menu, std::string_view text, std::string_view callback);
int SetMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value);
int GetMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute);

void MessagePopup(std::string_view title, std::string_view message);
// 1 when the user confirms, 0 otherwise (also without a backend). A
// confirmation of something hard to undo defaults to No, so a stray Enter
// declines it.
int ConfirmPopup(std::string_view title, std::string_view message,
                 ConfirmDefault defaultAnswer = ConfirmDefault::Yes);
std::optional<std::string> PromptPopup(std::string_view title, std::string_view message, int maxLength,
                                       bool masked = false);
std::optional<std::string> FileSelectPopup(std::string_view directory, std::string_view defaultName,
                                           std::string_view filter, std::string_view title, bool save);
// Leave: the notice does not take the focus (Backend::quietNoticePopup).
enum class NoticeFocus { Take, Leave };
void NoticePopup(std::string_view kind, std::string_view title, std::string_view message,
                 NoticeFocus focus = NoticeFocus::Take);
void DismissNotice(std::string_view kind);
// See Backend::askPopup.
void AskPopup(std::string_view kind, std::string_view title, std::string_view message,
              std::function<void(int answer)> answered);

int InstallTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback);
int InsertTrayMenuItem(std::string_view text);
int SetTrayMenuItemDimmed(int item, bool dimmed);
int RemoveTrayIcon();

void SetWaitCursor(bool busy);
void ProcessSystemEvents();
void ProcessDrawEvents();
int RunUserInterface();
void QuitUserInterface(int code);
void WhenReadable(int fd, std::function<void()> callback);

// Shows the busy cursor for the lifetime of the guard.
class WaitCursor {
public:
    WaitCursor() { SetWaitCursor(true); }
    ~WaitCursor() { SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Looks a registered callback up by name (empty function when unknown).
CtrlCallback FindCallback(std::string_view name);
MenuCallback FindMenuCallback(std::string_view name);

}  // namespace ui
