#pragma once
// The Qt 6 Widgets backend of the user-interface layer.
//
// Create it on the user-interface thread once a QApplication exists, and
// install it with ui::SetBackend; destroy it (SetBackend(nullptr)) on that
// thread before the QApplication goes, with no other thread still calling it.
//
// Every Backend call may come from any thread: the user-interface thread acts
// at once; another thread hands writes over in order and returns 0, and waits
// for calls that return something. No widget is touched off the
// user-interface thread. The hand-over runs through our own queue (woken by an
// eventfd), so no data crosses threads inside Qt.
//
// An idle monitor writes the same values every cycle, so a write that changes
// nothing costs next to nothing: a label, lamp, instrument or progress bar
// asked again from another thread for the value it was last asked for is not
// handed over at all. Such display-only controls change only through this
// interface (not by touching the widget that findControl returns).
//
// Panel files: "EB-947.uir" + "KRV_863" is the resource
// ":/panels/EB-947/KRV_863.ui"; when there is no such resource and the file
// names a directory, "<dir>/KRV_863.ui" is loaded from disk.
//
// Panel-file conventions: the dynamic property "callback" (a string) on a
// control, a menu action or the panel's top widget binds the callback of that
// name; "__" in a text marks the hot key ("__Exit" is shown as "&Exit"). The
// dynamic property "closeControl" on the top widget names a button that the
// close box presses (instead of calling the panel's callback).
//
// Windows: a popup opens centred over the window it belongs to (the active
// one of ours, else the topmost popup, else the first panel on screen); a
// panel shown with displayPanel does so the first time it opens.
//
// Keys, in every panel: Escape does what the close box does (nothing where
// the close box does nothing). Enter (either key) presses the focused button
// as a click would; with the focus elsewhere it presses the button that the
// top widget's dynamic property "defaultControl" names, or else, in a popup
// with exactly one visible button, that button. Enter stays with a multi-line
// text box and with a one-line field that has a callback (the field commits
// on it). Tab leaves a multi-line text box and a table for the next control.
//
// Captions: assistive technology names a control after the label that is its
// buddy (Qt's list boxes excepted: they read as their current item). At load, a label without a buddy becomes the buddy of the control it
// captions, within the same parent and at most 12 pixels away: an input field
// (text, number, list, slider) is captioned by a label on its left on the same
// line (the label's middle within the field's height) or else just above it
// (the label's left edge within the field's width); a lamp or instrument by a
// label on its right on the same line or else just below it (the label's
// middle within its width). The nearest such label wins. Left out: controls
// that the file names itself (accessibleName: give one where the caption sits
// elsewhere, as in another frame, or should read otherwise), controls in a
// layout (name the buddy in the file), and labels with a literal '&'. A lamp
// or instrument with neither is read by its constant without the panel's
// prefix ("KRV_863_LED_140" is "LED 140").

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/ui.hpp"

class QAction;
class QObject;
class QTableWidget;
class QWidget;

namespace ui {

class QtUi final : public Backend {
public:
    QtUi();
    ~QtUi() override;
    QtUi(const QtUi&) = delete;
    QtUi& operator=(const QtUi&) = delete;

    int loadPanel(int parent, std::string_view file, std::string_view panel) override;
    int discardPanel(int panel) override;
    int displayPanel(int panel) override;
    int hidePanel(int panel) override;
    int installPopup(int panel) override;
    int removePopup(int panel) override;
    int setActivePanel(int panel) override;
    int setPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value) override;

    int setCtrlVal(int panel, std::string_view control, const CtrlValue& value) override;
    int getCtrlVal(int panel, std::string_view control, CtrlValue& value) override;
    int setCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                         const CtrlValue& value) override;
    int getCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                         CtrlValue& value) override;

    // A QTableWidget of the panel file; its columns are those of the file.
    int insertTableRows(int panel, std::string_view control, int before, int count) override;
    int deleteTableRows(int panel, std::string_view control, int first, int count) override;
    int setTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text) override;
    // One insert of the rows, their items made with the model's signals held
    // back, then one change signal for the block: views and assistive
    // technology take it in once instead of once per cell.
    int insertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows) override;
    int getTableCellVal(int panel, std::string_view control, int row, int column, std::string& text) override;
    int getNumTableRows(int panel, std::string_view control, int& rows) override;
    int setActiveTableCell(int panel, std::string_view control, int row, int column) override;
    int getActiveTableCell(int panel, std::string_view control, int& row, int& column) override;

    int getPanelMenuBar(int panel) override;
    std::string newMenuItem(int menuBar, std::string_view menu, std::string_view text,
                            std::string_view callback) override;
    int setMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value) override;
    int getMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute) override;

    void messagePopup(std::string_view title, std::string_view message) override;
    int confirmPopup(std::string_view title, std::string_view message, ConfirmDefault defaultAnswer) override;
    std::optional<std::string> promptPopup(std::string_view title, std::string_view message, int maxLength,
                                           bool masked) override;
    std::optional<std::string> fileSelectPopup(std::string_view directory, std::string_view defaultName,
                                               std::string_view filter, std::string_view title,
                                               bool save) override;
    void noticePopup(std::string_view kind, std::string_view title, std::string_view message) override;
    void quietNoticePopup(std::string_view kind, std::string_view title, std::string_view message) override;
    void askPopup(std::string_view kind, std::string_view title, std::string_view message,
                  std::function<void(int)> answered) override;

    // Without a system tray the menu is still kept (chooseTrayItem works) and
    // the result is 1: the caller must then show its window itself.
    int installTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) override;
    int insertTrayMenuItem(std::string_view text) override;
    int setTrayMenuItemDimmed(int item, bool dimmed) override;
    int removeTrayIcon() override;

    void setWaitCursor(bool busy) override;
    void processSystemEvents() override;
    void processDrawEvents() override;
    int runUserInterface() override;
    void quitUserInterface(int code) override;
    void whenReadable(int fd, std::function<void()> callback) override;

    // --- Test seam (any thread).
    // With a responder, blocking dialogs are not shown: it answers them (on
    // the calling thread). Message boxes and notices are then only recorded;
    // a notice stays open until dismissNotice.
    void setResponder(std::function<Answer(const Dialog&)> responder);
    // Every dialog shown (the most recent kMaxDialogs), notices included; a
    // file dialog's text is its default file name.
    std::vector<Dialog> dialogs() const;
    void dismissNotice(std::string_view kind) override;
    // With a responder, a confirmation that does not hold its caller
    // (askPopup) is only recorded and stays open until answered here: the
    // asking thread hears button at its next look. False when none is open.
    bool answerAsk(std::string_view kind, int button);
    // Chooses tray item n as a click would: -1 when it is dimmed, a separator
    // or unknown, else the tray callback's result.
    int chooseTrayItem(int item);
    std::string trayTooltip() const;

    // --- For the test control channel (user-interface thread only).
    struct PanelInfo {
        int handle = 0;
        std::string name;
        bool visible = false;
        bool popup = false;
        bool minimized = false;
        bool taskbarButton = true;
        std::string title;
    };
    // Loaded panels in load order.
    std::vector<PanelInfo> panels() const;
    QWidget* panelWidget(int panel) const;
    // A control, menu or menu action of the panel by its name.
    QObject* findControl(int panel, std::string_view name) const;
    // Tray menu items as (text, dimmed).
    std::vector<std::pair<std::string, bool>> trayItems() const;
    // A QObject that lives on the user-interface thread as long as this backend.
    QObject* uiObject() const;

    static constexpr std::size_t kMaxDialogs = 1000;

private:
    struct Widgets;  // user-interface thread state
    struct Handle {
        std::thread::id owner;  // the thread that loaded the panel; its callbacks run there
    };

    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }
    bool known(int panel) const;
    void forget(int panel);
    // Queues work for the user-interface thread (FIFO; waits while the queue is full).
    void post(std::function<void()> job);
    void wake();
    void runUiJobs();
    // Where a window opens: over the one of ours it belongs to (see the .cpp).
    QWidget* ownerOf(const QWidget* w) const;
    void placeOverOwner(QWidget* w) const;
    // A write: done at once on the user-interface thread, else queued (0).
    int write(int panel, std::function<int()> job);
    // A write of a control's value: from another thread, a value that a
    // display-only control shows already (or will, once the queue is done) is
    // not handed over again.
    int writeValue(int panel, std::string_view control, const CtrlValue& value, std::function<int()> job);
    // A write to a table control (as write); -1 when the control is not one.
    int writeTable(int panel, std::string_view control, std::function<int(QTableWidget&)> job);
    // A read of a table control, waited for from another thread.
    int readTable(int panel, std::string_view control, const std::function<int(QTableWidget&)>& job);
    // A write of a control's attribute; the control's value is no longer known.
    int writeAttribute(int panel, std::string_view control, std::function<int()> job);
    // Queues a write from another thread; keep (called with mutex_ held) may
    // drop it as needless (0).
    int queueWrite(int panel, std::function<int()> job, const std::function<bool()>& keep);
    // A control's write on the user-interface thread.
    int writeNow(int panel, std::string_view control, const std::function<int()>& job);
    void waitForRoom(std::unique_lock<std::mutex>& lock);
    bool push(std::function<void()> job);  // caller holds mutex_; true: the thread needs waking
    // From another thread: the control shows the value already or will once
    // the queue is done, so a write of it can be left out.
    bool askedAlready(int panel, std::string_view control, const CtrlValue& value) const;
    // The same for a caller that holds mutex_.
    bool shownAlready(int panel, std::string_view control, const CtrlValue& value) const;
    void dropAsked(int panel, std::string_view control);  // caller holds mutex_
    // The control took the value it was asked for and only such writes change
    // what it shows (user-interface thread).
    void markDisplayOnly(int panel, const std::string& control);
    // Runs fn on the user-interface thread and waits for it. With
    // runOwnCallbacks the waiting thread meanwhile runs its queued callbacks.
    template <typename R>
    R call(std::function<R()> fn, bool runOwnCallbacks = false);
    // Runs a callback job on the thread that owns the panel.
    void dispatch(int panel, std::function<void()> job);
    std::deque<std::function<void()>> takeOwnJobs();  // caller holds mutex_
    // Records a dialog; the responder's answer when there is one.
    std::optional<Answer> respond(Dialog dialog);

    // User-interface thread only.
    int doLoad(int handle, int parent, const std::string& file, const std::string& panel);
    void doDiscard(int panel);
    void bind(int handle, QWidget* root);
    void connectMenuItem(int handle, QAction* action, const std::string& callback);
    void fireCtrl(int handle, const std::string& control, const std::string& callback, int event, int data1);
    void fireMenu(int handle, const std::string& item, const std::string& callback);
    // answered set: a Yes/No question whose answer goes to it.
    void showNotice(const std::string& kind, std::uint64_t serial, const std::string& title,
                    const std::string& text, bool quiet, std::function<void(int)> answered = {});
    // Runs job on the given thread: at once on the user-interface thread,
    // else at that thread's next processSystemEvents.
    void runOn(std::thread::id thread, std::function<void()> job);
    // A box that never holds the caller, one open per kind; answered set: a
    // Yes/No question whose answer goes to it.
    void notice(std::string_view kind, std::string_view title, std::string_view message, bool quiet,
                std::function<void(int)> answered = {});
    void closeNoticeBox(const std::string& kind);
    int doInstallTray(const std::string& iconFile, const std::string& tooltip, TrayCallback callback);
    int doChooseTray(int item);
    void doRemoveTray();

    const std::thread::id uiThread_;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int nextHandle_ = 1;
    std::map<int, Handle> handles_;
    std::deque<std::function<void()>> uiJobs_;
    bool wakePending_ = false;  // the user-interface thread has been woken and not yet looked at the queue
    struct Asked {
        CtrlValue value;           // the last value another thread asked for
        bool displayOnly = false;  // and a job found the control to be one the user cannot change
    };
    // By panel and control name; a write from the user-interface thread or of
    // an attribute drops the control's entry.
    std::map<int, std::map<std::string, Asked, std::less<>>> askedValues_;
    std::map<std::thread::id, std::deque<std::function<void()>>> threadJobs_;
    std::function<Answer(const Dialog&)> responder_;
    std::deque<Dialog> dialogs_;
    std::map<std::string, std::uint64_t, std::less<>> openNotices_;  // kind -> serial of its box
    // Questions a responder leaves open, by kind: their answer's way back.
    std::map<std::string, std::function<void(int)>, std::less<>> pendingAsks_;
    std::uint64_t noticeSerial_ = 0;
    std::string trayTooltip_;

    std::unique_ptr<Widgets> w_;
};

// A backend for the calling thread, which must be the thread of the existing
// QApplication; nullptr otherwise.
std::shared_ptr<QtUi> MakeQtUi();

// Qt's hot-key marking to and from the panel files' one: "__Exit" <-> "&Exit"
// (a literal '&' is "&&" in Qt).
std::string FromHotKeyText(std::string_view qtText);
// A control value as a text control shows it.
std::string CtrlValueText(const CtrlValue& value);

}  // namespace ui
