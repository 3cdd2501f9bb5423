/*
 * Stands in for the Backend in tests. Each override takes one mutex, updates maps and vectors that
 * mirror what a real toolkit would hold, and mostly returns 0 on success or -1 when the panel,
 * control, table, cell or popup is missing. The test drives the other side with preset, answer,
 * defineTable, answerAsk and the hook setters, then reads back copies of the recorded state
 * through writes, dialogs, tableRows and the other getters. Blocking dialogs take their answers
 * from one queue in the order they are asked; askPopup answers instead wait in a list until
 * processSystemEvents delivers them. Hooks and callbacks are copied under the lock and run after
 * it is released, so they may call back into the backend.
 */
#pragma once
// A user-interface backend for unit tests: keeps panels, popups, control
// values, attributes and menu items in memory, remembers every write and every
// dialog, and answers dialogs from a queue of answers (default: confirm,
// cancel prompts and file dialogs). Callbacks run on the calling thread.

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ui.hpp"

namespace ui {

class RecordingUi final : public Backend {
public:
    // One recorded write. For a panel attribute the control is "." plus the attribute; for a
    // control attribute it is "control.attribute".
    struct Write {
        int panel;
        std::string control;
        CtrlValue value;
    };
    struct Message {
        std::string title;
        std::string text;
    };
    // A loaded panel. visible is set by displayPanel, hidePanel, installPopup and removePopup.
    struct Panel {
        std::string file;
        std::string name;
        bool visible = false;
        std::map<std::string, CtrlValue, std::less<>> attributes;  // panel attributes
    };
    // name is the generated "menu_N" that newMenuItem returns and that setMenuItemAttribute later
    // uses as the item key.
    struct MenuItem {
        std::string menu;
        std::string name;
        std::string text;
        std::string callback;
    };

    // --- panels
    int loadPanel(int, std::string_view file, std::string_view panel) override {
        std::lock_guard lock(mutex_);
        // A panel named by failLoadOf fails with -1 and uses up no handle. Handles start at 1 and
        // are never reused, even after discardPanel.
        if (failLoad_ == panel) return -1;
        const int handle = nextHandle_++;
        Panel entry;
        entry.file = std::string(file);
        entry.name = std::string(panel);
        panels_[handle] = std::move(entry);
        loads_.push_back(std::string(panel));
        return handle;
    }
    int discardPanel(int panel) override {
        std::lock_guard lock(mutex_);
        // Returns 0 even for a handle that was never loaded. It also drops the panel from the
        // popup stack, so removePopup(0) cannot reach it afterwards.
        panels_.erase(panel);
        popups_.erase(std::remove(popups_.begin(), popups_.end(), panel), popups_.end());
        return 0;
    }
    int displayPanel(int panel) override { return setVisible(panel, true); }
    int hidePanel(int panel) override { return setVisible(panel, false); }
    int installPopup(int panel) override {
        std::lock_guard lock(mutex_);
        // Only a loaded panel can become a popup. Installing one twice pushes it twice, so it
        // takes two removePopup calls to clear.
        if (!panels_.count(panel)) return -1;
        panels_[panel].visible = true;
        popups_.push_back(panel);
        return 0;
    }
    int removePopup(int panel) override {
        std::lock_guard lock(mutex_);
        // Panel 0 stands for the most recently installed popup. With 0 and no popups, the call
        // fails.
        if (panel == 0) {
            if (popups_.empty()) return -1;
            panel = popups_.back();
        }
        auto it = std::find(popups_.begin(), popups_.end(), panel);
        if (it == popups_.end()) return -1;
        popups_.erase(it);
        panels_[panel].visible = false;
        return 0;
    }
    int setActivePanel(int) override { return 0; }
    int setPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value) override {
        std::lock_guard lock(mutex_);
        // operator[] records the attribute even for a handle never loaded, creating an empty Panel
        // entry for it.
        panels_[panel].attributes[std::string(attribute)] = value;
        writes_.push_back({panel, "." + std::string(attribute), value});
        return 0;
    }

    // --- controls
    int setCtrlVal(int panel, std::string_view control, const CtrlValue& value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({panel, std::string(control), value});
        // values_ holds the last value per (panel, control) for getCtrlVal to read. Every write is
        // also appended to writes_, so repeated writes of one value all show there.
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
        // Attributes share values_ with control values under the key "control.attribute", which is
        // why getCtrlAttribute can read through getCtrlVal.
        const std::string key = std::string(control) + "." + std::string(attribute);
        writes_.push_back({panel, key, value});
        values_[{panel, key}] = value;
        return 0;
    }
    int getCtrlAttribute(int panel, std::string_view control, std::string_view attribute,
                         CtrlValue& value) override {
        return getCtrlVal(panel, std::string(control) + "." + std::string(attribute), value);
    }

    // --- tables (controls named in defineTable)
    int insertTableRows(int panel, std::string_view control, int before, int count) override {
        std::lock_guard lock(mutex_);
        // The counter goes up before any check, so calls that fail with -1 are counted too.
        ++tableWrites_;
        Table* table = tableOf(panel, control);
        // InsertedRows is declared in ui.hpp. An empty optional rejects the call; otherwise first
        // is a 0-based vector index and count is the number of rows to add.
        const auto rows = table ? InsertedRows(static_cast<int>(table->rows.size()), before, count) : std::nullopt;
        if (!rows) return -1;
        // New rows are blank: one empty string for each of the table's columns.
        table->rows.insert(table->rows.begin() + rows->first, static_cast<std::size_t>(rows->count),
                           std::vector<std::string>(static_cast<std::size_t>(table->columns)));
        // activeRow is 1-based and first is 0-based, so the active row moves down only when rows
        // go in at or above it. Example: active row 3, two rows inserted at index 1 gives active
        // row 5.
        if (table->activeRow > rows->first) table->activeRow += rows->count;
        return 0;
    }
    int insertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows) override {
        std::lock_guard lock(mutex_);
        ++tableWrites_;
        Table* table = tableOf(panel, control);
        const auto span =
            table ? InsertedRows(static_cast<int>(table->rows.size()), before, static_cast<int>(rows.size()))
                  : std::nullopt;
        if (!span) return -1;
        const auto columns = static_cast<std::size_t>(table->columns);
        // Every row is checked before anything changes, so one row wider than the table rejects
        // the whole call. Shorter rows are padded with empty cells.
        for (const auto& row : rows)
            if (row.size() > columns) return -1;
        for (auto& row : rows) row.resize(columns);
        table->rows.insert(table->rows.begin() + span->first, std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
        if (table->activeRow > span->first) table->activeRow += span->count;
        return 0;
    }
    int deleteTableRows(int panel, std::string_view control, int first, int count) override {
        std::lock_guard lock(mutex_);
        ++tableWrites_;
        Table* table = tableOf(panel, control);
        const auto rows = table ? DeletedRows(static_cast<int>(table->rows.size()), first, count) : std::nullopt;
        if (!rows) return -1;
        const auto begin = table->rows.begin() + rows->first;
        table->rows.erase(begin, begin + rows->count);
        // The active cell moves as a table widget's does: with its row, or
        // when its row goes, to the row above the deleted ones, else below.
        int& active = table->activeRow;
        // The deleted rows are 1-based rows first+1 through first+count. Example: 10 rows, active
        // row 5, delete first=3 count=4 (rows 4 to 7): the active row becomes 3. If instead it was
        // row 9, it becomes 5.
        if (active > rows->first + rows->count) active -= rows->count;
        else if (active > rows->first) active = rows->first > 0 ? rows->first : (table->rows.empty() ? 0 : 1);
        // Row 0 means no active cell, so the column is reset to match.
        if (active == 0) table->activeColumn = 0;
        return 0;
    }
    int setTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text) override {
        std::lock_guard lock(mutex_);
        ++tableWrites_;
        // cellOf takes 1-based row and column and returns null outside the table. Nothing is
        // written then, but the call has already been counted.
        std::string* cell = cellOf(panel, control, row, column);
        if (!cell) return -1;
        *cell = std::string(text);
        return 0;
    }
    int getTableCellVal(int panel, std::string_view control, int row, int column, std::string& text) override {
        std::lock_guard lock(mutex_);
        const std::string* cell = cellOf(panel, control, row, column);
        if (!cell) return -1;
        text = *cell;
        return 0;
    }
    int getNumTableRows(int panel, std::string_view control, int& rows) override {
        std::lock_guard lock(mutex_);
        const Table* table = tableOf(panel, control);
        if (!table) return -1;
        rows = static_cast<int>(table->rows.size());
        return 0;
    }
    int setActiveTableCell(int panel, std::string_view control, int row, int column) override {
        std::lock_guard lock(mutex_);
        if (!cellOf(panel, control, row, column)) return -1;
        // cellOf has just found this table, so the dereference cannot be of null.
        Table& table = *tableOf(panel, control);
        table.activeRow = row;
        table.activeColumn = column;
        return 0;
    }
    int getActiveTableCell(int panel, std::string_view control, int& row, int& column) override {
        std::lock_guard lock(mutex_);
        const Table* table = tableOf(panel, control);
        if (!table) return -1;
        row = table->activeRow;
        column = table->activeColumn;
        return 0;
    }

    // --- menus
    int getPanelMenuBar(int panel) override { return panel; }
    std::string newMenuItem(int menuBar, std::string_view menu, std::string_view text,
                            std::string_view callback) override {
        std::lock_guard lock(mutex_);
        // N counts the items on the whole menu bar, not per menu. Example: after one item in
        // "Edit", the first item added to "File" is named "File_2".
        std::string name = std::string(menu) + "_" + std::to_string(menus_[menuBar].size() + 1);
        menus_[menuBar].push_back({std::string(menu), name, std::string(text), std::string(callback)});
        return name;
    }
    int setMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value) override {
        std::lock_guard lock(mutex_);
        values_[{menuBar, std::string(item) + "." + std::string(attribute)}] = value;
        return 0;
    }
    int getMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute) override {
        CtrlValue value;
        // An attribute never set reads as 0. std::get throws std::bad_variant_access if the stored
        // value is not an int.
        if (getCtrlVal(menuBar, std::string(item) + "." + std::string(attribute), value) != 0) return 0;
        return std::get<int>(value);
    }

    // --- dialogs
    void messagePopup(std::string_view title, std::string_view message) override {
        record(Dialog::Kind::Message, title, message);
    }
    int confirmPopup(std::string_view title, std::string_view message, ConfirmDefault defaultAnswer) override {
        Dialog dialog{Dialog::Kind::Confirm, std::string(title), std::string(message)};
        dialog.defaultNo = defaultAnswer == ConfirmDefault::No;
        // The button comes from the next queued answer, or from a default Answer when the queue is
        // empty.
        return record(std::move(dialog)).button;
    }
    std::optional<std::string> promptPopup(std::string_view title, std::string_view message, int maxLength,
                                           bool masked) override {
        // The fallback has button 0, so a prompt with no queued answer comes back as cancelled.
        Answer a = record(Dialog::Kind::Prompt, title, message, Answer{0, {}}, masked, maxLength);
        if (a.button == 0) return std::nullopt;
        return a.text;
    }
    // The dialog's text is its default file name, as the real one records it.
    std::optional<std::string> fileSelectPopup(std::string_view directory, std::string_view defaultName,
                                               std::string_view filter, std::string_view title, bool) override {
        Dialog dialog{Dialog::Kind::FileSelect, std::string(title), std::string(defaultName)};
        dialog.directory = std::string(directory);
        dialog.filter = std::string(filter);
        Answer a = record(std::move(dialog), Answer{0, {}});
        // Without a queued answer, and also when the answer has button 0 or an empty file name,
        // the dialog counts as cancelled.
        if (a.button == 0 || a.text.empty()) return std::nullopt;
        return a.text;
    }
    void noticePopup(std::string_view, std::string_view title, std::string_view message) override {
        record(Dialog::Kind::Notice, title, message);
    }
    void quietNoticePopup(std::string_view, std::string_view title, std::string_view message) override {
        // Recorded as a notice like noticePopup, but with quiet set so a test can tell the two
        // apart.
        record(Dialog::Kind::Notice, title, message, {}, false, 0, true);
    }
    void dismissNotice(std::string_view kind) override {
        std::lock_guard lock(mutex_);
        dismissed_.emplace_back(kind);
        // Closing a notice also drops any open askPopup of the same kind, and its callback is
        // never called.
        asks_.erase(std::string(kind));
    }
    // Recorded as a confirmation; it stays open until answerAsk or dismissNotice.
    void askPopup(std::string_view kind, std::string_view title, std::string_view message,
                  std::function<void(int)> answered) override {
        std::lock_guard lock(mutex_);
        // While an ask of this kind is open, a second ask is ignored entirely and not recorded.
        // Asks never take answers from the answer queue.
        if (!asks_.emplace(std::string(kind), std::move(answered)).second) return;
        dialogs_.push_back(Dialog{Dialog::Kind::Confirm, std::string(title), std::string(message)});
    }

    // --- tray and the rest
    int installTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) override {
        std::lock_guard lock(mutex_);
        trayIcon_ = std::string(iconFile);
        trayTooltip_ = std::string(tooltip);
        tray_ = std::move(callback);
        trayItems_.clear();
        // The icon, tooltip and callback are stored even when the tray is unavailable; only the
        // result (1 in that case) shows the failure. Reinstalling also empties the tray menu.
        return trayAvailable_ ? 0 : 1;
    }
    // A desktop without a notification area: installing the icon fails.
    void setTrayAvailable(bool available) {
        std::lock_guard lock(mutex_);
        trayAvailable_ = available;
    }
    int insertTrayMenuItem(std::string_view text) override {
        std::lock_guard lock(mutex_);
        trayItems_.push_back({std::string(text), false});
        // Items are numbered from 1 in the order they are added, matching the bounds check in
        // setTrayMenuItemDimmed.
        return static_cast<int>(trayItems_.size());
    }
    int setTrayMenuItemDimmed(int item, bool dimmed) override {
        std::lock_guard lock(mutex_);
        if (item < 1 || item > static_cast<int>(trayItems_.size())) return -1;
        trayItems_[item - 1].second = dimmed;
        return 0;
    }
    int removeTrayIcon() override {
        std::lock_guard lock(mutex_);
        // With the callback cleared, chooseTrayItem returns -1.
        tray_ = nullptr;
        trayRemoved_ = true;
        return 0;
    }
    void setWaitCursor(bool busy) override {
        std::lock_guard lock(mutex_);
        busy_ = busy;
        ++cursorChanges_;
    }
    void processSystemEvents() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            // The hook is copied out and called without the lock, because std::mutex is not
            // recursive and hooks usually call back into this backend.
            hook = onProcessEvents_;
        }
        if (hook) hook();
        // Answers given meanwhile reach the asking code here, as from the real
        // event queue.
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard lock(mutex_);
            // Swapping empties the list under the lock. Answers given while these run are queued
            // for the next pass, not delivered now.
            answers.swap(answered_);
        }
        for (auto& deliver : answers) deliver();
    }
    void processDrawEvents() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = onProcessDraw_;
        }
        if (hook) hook();
    }
    int runUserInterface() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = onRun_;
        }
        // With no hook set, this returns at once. It always returns 0, whatever quitUserInterface
        // recorded.
        if (hook) hook();
        return 0;
    }
    void quitUserInterface(int code) override {
        std::lock_guard lock(mutex_);
        // Only records the code for quitCode; nothing stops or returns early.
        quitCode_ = code;
    }

    // --- test side
    void preset(int panel, const std::string& control, CtrlValue value) {
        std::lock_guard lock(mutex_);
        // Seeds a value the code under test will read. Unlike setCtrlVal, it does not appear in
        // writes().
        values_[{panel, control}] = std::move(value);
    }
    // Runs hook whenever the code under test processes events (e.g. to type
    // into a prompt that the code waits on).
    void onProcessEvents(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onProcessEvents_ = std::move(hook);
    }
    // Called at each draw-only event pass.
    void onProcessDraw(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onProcessDraw_ = std::move(hook);
    }
    // Answers the open confirmation of a kind (askPopup): the asking code hears
    // it at its next processSystemEvents. False when none is open.
    bool answerAsk(std::string_view kind, int button) {
        std::lock_guard lock(mutex_);
        auto it = asks_.find(std::string(kind));
        if (it == asks_.end()) return false;
        // The callback is moved into a deferred call and the ask is erased at once, so asking() is
        // false and the same kind can be asked again before the answer is heard.
        answered_.push_back([answered = std::move(it->second), button] { answered(button); });
        asks_.erase(it);
        return true;
    }
    bool asking(std::string_view kind) const {
        std::lock_guard lock(mutex_);
        return asks_.count(std::string(kind)) != 0;
    }
    // Runs as the event loop: RunUserInterface returns when it does.
    void onRunUserInterface(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onRun_ = std::move(hook);
    }
    // Queues the answer to the next blocking dialog.
    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(a));
    }
    // Every control of this name, on any panel, is a table of that many
    // columns (the double has no panel files to learn it from).
    void defineTable(std::string control, int columns) {
        std::lock_guard lock(mutex_);
        // The column count is taken when a table is first used on a panel. Later calls only affect
        // tables not yet used.
        tableColumns_[std::move(control)] = columns;
    }
    // A table's cells, row by row (empty when the control is not a table).
    std::vector<std::vector<std::string>> tableRows(int panel, std::string_view control) {
        std::lock_guard lock(mutex_);
        const Table* table = tableOf(panel, control);
        // Asking for a defined control creates its empty table as a side effect of tableOf.
        return table ? table->rows : std::vector<std::vector<std::string>>{};
    }
    // Calls that change a table's rows or cells (each a separate update of a
    // real table), on any table.
    int tableWrites() const {
        std::lock_guard lock(mutex_);
        return tableWrites_;
    }
    void failLoadOf(std::string panel) {
        std::lock_guard lock(mutex_);
        // Only one name fails at a time; a later call replaces it.
        failLoad_ = std::move(panel);
    }
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    void clearWrites() {
        std::lock_guard lock(mutex_);
        writes_.clear();
    }
    void clearDialogs() {
        std::lock_guard lock(mutex_);
        dialogs_.clear();
    }
    // Message, notice and confirm boxes as (title, text); every dialog in dialogs().
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const Dialog& d : dialogs_)
            if (d.kind == Dialog::Kind::Message || d.kind == Dialog::Kind::Notice) out.push_back({d.title, d.text});
        return out;
    }
    std::vector<Dialog> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    // The kinds of notice the program closed itself, in order.
    std::vector<std::string> dismissedNotices() const {
        std::lock_guard lock(mutex_);
        return dismissed_;
    }
    std::vector<std::string> loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    std::vector<int> popups() const {
        std::lock_guard lock(mutex_);
        return popups_;
    }
    bool isOpen(int panel) const {
        std::lock_guard lock(mutex_);
        return panels_.count(panel) != 0;
    }
    std::optional<Panel> panel(int handle) const {
        std::lock_guard lock(mutex_);
        auto it = panels_.find(handle);
        if (it == panels_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<MenuItem> menuItems(int menuBar) const {
        std::lock_guard lock(mutex_);
        auto it = menus_.find(menuBar);
        return it == menus_.end() ? std::vector<MenuItem>{} : it->second;
    }
    std::vector<std::pair<std::string, bool>> trayItems() const {
        std::lock_guard lock(mutex_);
        return trayItems_;
    }
    // Chooses a tray menu item as the user would.
    int chooseTrayItem(int item) {
        TrayCallback cb;
        {
            std::lock_guard lock(mutex_);
            cb = tray_;
        }
        // The callback runs outside the lock with 0 as its first argument. With no icon installed,
        // or after removeTrayIcon, the result is -1.
        return cb ? cb(0, item) : -1;
    }
    std::string trayTooltip() const {
        std::lock_guard lock(mutex_);
        return trayTooltip_;
    }
    bool trayRemoved() const {
        std::lock_guard lock(mutex_);
        return trayRemoved_;
    }
    bool busy() const {
        std::lock_guard lock(mutex_);
        return busy_;
    }
    std::optional<int> quitCode() const {
        std::lock_guard lock(mutex_);
        return quitCode_;
    }

private:
    // Rows and columns are 1-based at the interface and 0-based in rows. activeRow 0 means no
    // active cell.
    struct Table {
        int columns = 0;
        std::vector<std::vector<std::string>> rows;
        int activeRow = 0, activeColumn = 0;
    };
    // Caller holds mutex_.
    Table* tableOf(int panel, std::string_view control) {
        const std::pair<int, std::string> key{panel, std::string(control)};
        if (auto it = tables_.find(key); it != tables_.end()) return &it->second;
        // A table is created the first time a defined control is looked up on a panel. Until then
        // the control has no rows, and undefined controls make every table call fail.
        auto columns = tableColumns_.find(control);
        if (columns == tableColumns_.end()) return nullptr;
        Table& table = tables_[key];
        table.columns = columns->second;
        return &table;
    }
    std::string* cellOf(int panel, std::string_view control, int row, int column) {
        Table* table = tableOf(panel, control);
        // Row and column must both lie in 1..size. An empty table therefore has no cells, and
        // every cell call on it fails.
        if (!table || row < 1 || row > static_cast<int>(table->rows.size()) || column < 1 || column > table->columns)
            return nullptr;
        return &table->rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    }
    int setVisible(int panel, bool visible) {
        std::lock_guard lock(mutex_);
        auto it = panels_.find(panel);
        if (it == panels_.end()) return -1;
        it->second.visible = visible;
        return 0;
    }
    Answer record(Dialog::Kind kind, std::string_view title, std::string_view text, Answer fallback = {},
                  bool masked = false, int maxLength = 0, bool quiet = false) {
        Dialog dialog;
        dialog.kind = kind;
        dialog.title = std::string(title);
        dialog.text = std::string(text);
        dialog.masked = masked;
        dialog.maxLength = maxLength;
        dialog.quiet = quiet;
        return record(std::move(dialog), std::move(fallback));
    }
    Answer record(Dialog dialog, Answer fallback = {}) {
        std::lock_guard lock(mutex_);
        const Dialog::Kind kind = dialog.kind;
        dialogs_.push_back(std::move(dialog));
        // Messages and notices never take a queued answer. Confirm, prompt and file dialogs take
        // answers strictly in order, so a test must queue answers in the order the dialogs will
        // come.
        if (kind == Dialog::Kind::Message || kind == Dialog::Kind::Notice || answers_.empty()) return fallback;
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }

    // mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    int nextHandle_ = 1;
    std::map<int, Panel> panels_;
    std::vector<int> popups_;
    std::vector<std::string> loads_;
    std::string failLoad_;
    std::vector<Write> writes_;
    // One key space for control values, "control.attribute" keys and menu item attributes.
    std::map<std::pair<int, std::string>, CtrlValue> values_;
    std::map<int, std::vector<MenuItem>> menus_;
    std::map<std::string, int, std::less<>> tableColumns_;
    std::map<std::pair<int, std::string>, Table> tables_;
    int tableWrites_ = 0;
    std::vector<Dialog> dialogs_;
    std::vector<std::string> dismissed_;
    std::deque<Answer> answers_;
    std::string trayIcon_, trayTooltip_;
    TrayCallback tray_;
    bool trayAvailable_ = true;
    std::vector<std::pair<std::string, bool>> trayItems_;
    bool trayRemoved_ = false;
    bool busy_ = false;
    int cursorChanges_ = 0;
    std::optional<int> quitCode_;
    std::function<void()> onProcessEvents_;
    std::function<void()> onProcessDraw_;
    // Keyed by kind, so at most one open ask per kind.
    std::map<std::string, std::function<void(int)>> asks_;  // open confirmations by kind
    // Filled by answerAsk and emptied by processSystemEvents.
    std::vector<std::function<void()>> answered_;          // answers not yet heard
    std::function<void()> onRun_;
};

}  // namespace ui
