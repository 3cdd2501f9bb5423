/*
 * Serves the test protocol on a local socket. StartTestControl replaces any earlier server under
 * the ui object, installs a dialog responder fed from a shared answer queue, and hands each
 * accepted connection to Serve. Serve gathers each socket's bytes into lines, unescapes each line,
 * passes it to one shared Channel, and writes back the escaped reply followed by a newline.
 * Channel::execute dispatches on the first word, in this order: global queries, panel commands
 * whose PANEL is resolved to a handle first, and then commands registered with AddTestCommand.
 * Commands that act as the user would are queued on the event loop through the server object, so
 * the reply is written before they run.
 */
#include "platform/ui/test_control.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/system/clock.hpp"
#include "platform/ui/qt_ui.hpp"

namespace ui {
namespace {

using Command = std::function<std::string(const std::string&)>;

// Guards g_commands, which AddTestCommand writes and execute copies a command out of.
std::mutex g_mutex;
std::map<std::string, Command, std::less<>> g_commands;

constexpr const char* kServerName = "testControl";
// A buffered tail of input with no newline that grows beyond this is dropped, and one error reply
// is sent in its place.
constexpr std::size_t kMaxLine = 64 * 1024;
// Once this many answers are waiting, "answer" is refused, so a test that queues answers without
// opening dialogs cannot grow the queue without limit.
constexpr std::size_t kMaxAnswers = 1000;
// A watched control is looked at this often (and at every draw-only pass of a
// callback that holds the loop); at most this many changes are kept.
constexpr int kWatchEveryMs = 20;
// When this many changes are kept, lookAtWatched records nothing more until a new watch clears the
// list.
constexpr std::size_t kMaxWatched = 100000;

// Answers for the coming blocking dialogs; the responder may run on any thread.
struct Answers {
    // Locked both by answer, which pushes, and by the responder, which pops.
    std::mutex mutex;
    // The front entry is the answer for the next blocking dialog. When the queue is empty, the
    // responder returns a default-constructed Answer.
    std::deque<Answer> queue;
};

// Ok() gives a bare "ok" and Ok("3") gives "ok 3", so an empty text cannot be told apart from no
// text.
std::string Ok(const std::string& text = {}) { return text.empty() ? "ok" : "ok " + text; }
std::string Error(const std::string& text) { return "error " + text; }

// At most n arguments; the last keeps its blanks.
std::vector<std::string> Split(const std::string& rest, std::size_t n) {
    std::vector<std::string> out;
    // Empty input yields no arguments at all, so a command with nothing after its name fails its
    // argument count instead of receiving one empty argument.
    if (rest.empty() || n == 0) return out;
    std::size_t begin = 0;
    // Cuts at single blanks until n-1 pieces are taken. For example, Split("p c hello world", 3)
    // gives "p", "c" and "hello world". Two blanks in a row produce an empty argument.
    while (out.size() + 1 < n) {
        const std::size_t blank = rest.find(' ', begin);
        if (blank == std::string::npos) break;
        out.push_back(rest.substr(begin, blank - begin));
        begin = blank + 1;
    }
    // The remainder always becomes the last argument; it is empty when rest ends in a blank.
    out.push_back(rest.substr(begin));
    return out;
}

std::optional<int> ParseInt(const std::string& s) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars must consume the whole string, so "12x", " 12", "+12" and "" all give nullopt.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A text as the user reads it: hot-key marks of either form left out.
std::string Plain(std::string text) {
    text = FromHotKeyText(text);
    // Each "__" is erased, and the search restarts from the beginning each time, so "____" loses
    // both pairs.
    for (std::size_t at; (at = text.find("__")) != std::string::npos;) text.erase(at, 2);
    return text;
}

const char* KindName(Dialog::Kind kind) {
    switch (kind) {
    case Dialog::Kind::Message: return "message";
    case Dialog::Kind::Confirm: return "confirm";
    case Dialog::Kind::Prompt: return "prompt";
    case Dialog::Kind::FileSelect: return "file";
    case Dialog::Kind::Notice: return "notice";
    }
    // Reached only when kind holds a value other than the listed enumerators.
    return "message";
}

// Holds the command dispatch and the single watch state. One instance is shared by every
// connection, so a watch started on one socket is read by "watched" on any other socket.
class Channel {
public:
    Channel(QtUi& ui, QLocalServer* server, std::shared_ptr<Answers> answers)
        : ui_(ui), server_(server), answers_(std::move(answers)) {}

    // Splits at the first blank only: the command word, then the unparsed rest. A line with no
    // blank has an empty rest. Built-in names are checked before registered ones, so
    // AddTestCommand cannot replace a built-in command.
    std::string execute(const std::string& line) {
        const std::size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);

        if (command == "panels") {
            std::string names;
            for (const auto& p : ui_.panels()) names += (names.empty() ? "" : ",") + p.name;
            return Ok(names);
        }
        if (command == "trayitems") {
            std::string items;
            for (const auto& [text, dimmed] : ui_.trayItems())
                items += (items.empty() ? "" : ";") + text + "|" + (dimmed ? "1" : "0");
            return Ok(items);
        }
        if (command == "dialogs") return Ok(std::to_string(ui_.dialogs().size()));
        if (command == "dialog") return dialog(rest);
        if (command == "answer") return answer(rest);
        if (command == "reply") {
            // reply KIND BUTTON: answers the open question of a kind (askPopup).
            const auto args = Split(rest, 2);
            // Requires exactly KIND and an integer BUTTON. KIND is only checked through
            // answerAsk's result.
            const auto button = args.size() == 2 ? ParseInt(args[1]) : std::nullopt;
            if (!button) return Error("usage: reply KIND BUTTON");
            return ui_.answerAsk(args[0], *button) ? Ok() : Error("no question of kind " + args[0]);
        }
        if (command == "dismiss") {
            if (rest.empty()) return Error("usage: dismiss KIND");
            // Replies ok whether or not a notice of that kind was open.
            ui_.dismissNotice(rest);
            return Ok();
        }
        if (command == "tray") return tray(rest);
        if (command == "watched") return watched();

        // Maps each name to its exact argument count, PANEL included. For example, "type" takes
        // PANEL, CONTROL and TEXT, and "panel" takes only PANEL.
        static const std::map<std::string, std::size_t, std::less<>> kPanelCommands = {
            {"value", 2}, {"attr", 3}, {"panel", 1}, {"window", 1}, {"press", 2},
            {"type", 3},  {"close", 1}, {"menu", 2}, {"menuitems", 2}, {"grab", 2}, {"choose", 3}, {"table", 2},
            {"watch", 3},
        };
        if (auto it = kPanelCommands.find(command); it != kPanelCommands.end()) {
            // Because the count is capped, the last argument keeps its blanks: "type p f a b" has
            // the TEXT "a b".
            std::vector<std::string> args = Split(rest, it->second);
            if (command == "type" && args.size() == 2) args.emplace_back();   // empty text
            if (command == "watch" && args.size() == 2) args.emplace_back();  // the value, no attribute
            // Split never returns more pieces than requested, so only a shortfall can fail here.
            if (args.size() != it->second) return Error("usage: " + command + " needs " + std::to_string(it->second));
            // Resolved before dispatch, so every panel command reports an unknown name the same
            // way.
            const int handle = panelNamed(args[0]);
            if (handle == 0) return Error("no panel " + args[0]);
            return onPanel(command, handle, args);
        }

        // Copied out under the lock and called after the lock is released, so a command that
        // itself calls AddTestCommand does not block on the non-recursive g_mutex.
        Command custom;
        {
            std::lock_guard lock(g_mutex);
            if (auto it = g_commands.find(command); it != g_commands.end()) custom = it->second;
        }
        if (custom) return custom(rest);
        return Error("unknown command " + command);
    }

private:
    // Returns 0 when no open panel has this name, and callers treat 0 as "not found".
    int panelNamed(const std::string& name) const {
        int handle = 0;
        for (const auto& p : ui_.panels())
            if (p.name == name) handle = p.handle;  // in load order: the last one wins
        return handle;
    }

    // User actions run from the event loop after the reply: see the header.
    void later(std::function<void()> action) {
        // Queued with the server as context, so the action runs only after the current readyRead
        // slot has written and flushed the reply. It is dropped if the server is destroyed first.
        QMetaObject::invokeMethod(server_, std::move(action), Qt::QueuedConnection);
    }

    std::string onPanel(const std::string& command, int handle, const std::vector<std::string>& args) {
        if (command == "value") {
            CtrlValue v;
            // Any nonzero status from the backend is reported as "no value".
            if (ui_.getCtrlVal(handle, args[1], v) != 0) return Error("no value of " + args[1]);
            return Ok(CtrlValueText(v));
        }
        if (command == "attr") {
            CtrlValue v;
            if (ui_.getCtrlAttribute(handle, args[1], args[2], v) != 0)
                return Error("no " + args[2] + " of " + args[1]);
            return Ok(CtrlValueText(v));
        }
        if (command == "panel" || command == "window") {
            const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
            for (const auto& p : ui_.panels()) {
                if (p.handle != handle) continue;
                // "panel" answers with handle, visible and popup. "window" puts the title last so
                // that the title may contain blanks.
                if (command == "panel") return Ok(std::to_string(handle) + " " + flag(p.visible) + " " + flag(p.popup));
                return Ok(flag(p.visible) + " " + flag(p.minimized) + " " + flag(p.taskbarButton) + " " + p.title);
            }
            return Error("no panel " + args[0]);
        }
        if (command == "close") {
            // The QPointer turns the queued close into a no-op if the widget is deleted before the
            // event loop gets to it.
            QPointer<QWidget> w = ui_.panelWidget(handle);
            later([w] {
                if (w) w->close();
            });
            return Ok();
        }
        if (command == "grab") {
            // A picture of the panel as drawn, for looking at the windows.
            QWidget* w = ui_.panelWidget(handle);
            // Renders the widget immediately and always writes PNG, whatever FILE's extension. A
            // missing widget and a failed save give the same error.
            if (!w || !w->grab().save(QString::fromStdString(args[1]), "PNG")) return Error("cannot save " + args[1]);
            return Ok();
        }
        if (command == "menu") return menu(handle, args[1]);
        if (command == "watch") return watch(handle, args[1], args[2]);
        if (command == "table") return table(handle, args[1]);
        if (command == "menuitems") {
            // findControl may return any QObject; qobject_cast keeps only menus.
            auto* m = qobject_cast<QMenu*>(ui_.findControl(handle, args[1]));
            if (!m) return Error("no menu " + args[1]);
            std::string items;
            for (const QAction* a : m->actions()) {
                // A submenu entry is named by its menu's objectName, and a plain action by its own
                // objectName.
                const std::string name = (a->menu() ? a->menu()->objectName() : a->objectName()).toStdString();
                // The third field is 1 when the action is disabled (dimmed), and the fourth is 1
                // when it is checked.
                items += (items.empty() ? "" : ";") + name + "|" + FromHotKeyText(a->text().toStdString()) + "|" +
                         (a->isEnabled() ? "0" : "1") + "|" + (a->isChecked() ? "1" : "0");
            }
            return Ok(items);
        }

        // These checks apply alike to press, choose and type: the control must be a widget,
        // enabled, and visible within its window, even if the window itself is not shown.
        QObject* control = ui_.findControl(handle, args[1]);
        auto* w = qobject_cast<QWidget*>(control);
        if (!w) return Error("no control " + args[1]);
        if (!w->isEnabled()) return Error(args[1] + " is dimmed");
        if (!w->isVisibleTo(w->window())) return Error(args[1] + " is hidden");
        if (command == "press") {
            QPointer<QAbstractButton> b = qobject_cast<QAbstractButton*>(w);
            if (!b) return Error(args[1] + " is not a button");
            later([b] {
                // click() toggles a checkable button and emits clicked, as a mouse click would.
                if (b) b->click();
            });
            return Ok();
        }
        if (command == "choose") {
            QPointer<QComboBox> c = qobject_cast<QComboBox*>(w);
            const auto index = ParseInt(args[2]);
            if (!c) return Error(args[1] + " is not a list");
            // The range is checked against the count at this moment; the queued call uses the
            // index without checking it again.
            if (!index || *index < 0 || *index >= c->count()) return Error("no item " + args[2] + " in " + args[1]);
            later([c, i = *index] {
                if (!c) return;
                c->setCurrentIndex(i);
                // setCurrentIndex emits only currentIndexChanged, and only when the index changes.
                // activated is emitted by hand, as for a user's pick, even when the index stays
                // the same.
                emit c->activated(i);
            });
            return Ok();
        }
        // type
        QPointer<QLineEdit> e = qobject_cast<QLineEdit*>(w);
        if (!e) return Error(args[1] + " is not a text field");
        later([e, text = QString::fromStdString(args[2])] {
            if (!e) return;
            e->setText(text);
            // As a user would: in the field, so Enter is the field's (or goes
            // where the panel sends the Enter of that field).
            e->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(e, &press);
            // Handling Enter may close or delete the field; this check keeps the release event
            // from going to a deleted widget.
            if (!e) return;
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(e, &release);
        });
        return Ok();
    }

    // Searches every QAction below the panel widget, skipping submenu entries and separators. An
    // objectName match wins at once. Otherwise, the first action whose Plain text equals
    // Plain(item) is kept, while the search continues looking for a name match.
    std::string menu(int handle, const std::string& item) {
        QWidget* root = ui_.panelWidget(handle);
        QAction* found = nullptr;
        for (QAction* a : root->findChildren<QAction*>()) {
            if (a->menu() || a->isSeparator()) continue;
            if (a->objectName().toStdString() == item) {
                found = a;
                break;
            }
            if (!found && Plain(a->text().toStdString()) == Plain(item)) found = a;
        }
        if (!found) return Error("no menu item " + item);
        if (!found->isEnabled()) return Error(item + " is dimmed");
        later([a = QPointer<QAction>(found)] {
            if (a) a->trigger();
        });
        return Ok();
    }

    // Rows and cells are counted from 1. Each row's cells are read until getTableCellVal fails, so
    // rows may print different widths. For example, two rows of three cells with cell (1,2) active
    // give "2 1 2" followed by two lines such as "a|b|c".
    std::string table(int handle, const std::string& control) {
        int rows = 0, row = 0, column = 0;
        if (ui_.getNumTableRows(handle, control, rows) != 0 || ui_.getActiveTableCell(handle, control, row, column) != 0)
            return Error(control + " is not a table");
        std::string out = std::to_string(rows) + " " + std::to_string(row) + " " + std::to_string(column);
        for (int r = 1; r <= rows; ++r) {
            out += '\n';
            std::string text;
            for (int c = 1; ui_.getTableCellVal(handle, control, r, c, text) == 0; ++c) out += (c > 1 ? "|" : "") + text;
        }
        return Ok(out);
    }

    std::string tray(const std::string& rest) {
        // N counts from 1. Out-of-range, dimmed and separator items are refused before anything is
        // queued.
        const auto n = ParseInt(rest);
        const auto items = ui_.trayItems();
        if (!n || *n < 1 || *n > static_cast<int>(items.size())) return Error("no tray item " + rest);
        if (items[*n - 1].second) return Error("tray item " + rest + " is dimmed");
        if (items[*n - 1].first.empty()) return Error("tray item " + rest + " is a separator");
        // Captures the QtUi by reference, so the QtUi must still exist when the queued call runs.
        later([&ui = ui_, item = *n] { ui.chooseTrayItem(item); });
        return Ok();
    }

    std::string dialog(const std::string& rest) {
        const auto index = ParseInt(rest);
        const auto dialogs = ui_.dialogs();
        const int count = static_cast<int>(dialogs.size());
        if (!index || *index >= count || *index < -count) return Error("no dialog " + rest);
        const Dialog& d = dialogs[*index < 0 ? count + *index : *index];
        return Ok(std::string(KindName(d.kind)) + "|" + d.title + "|" + d.text);
    }

    std::string answer(const std::string& rest) {
        const auto args = Split(rest, 2);
        // The first argument must be an integer. TEXT is everything after the first blank; when it
        // is absent, the text is empty.
        const auto button = args.empty() ? std::nullopt : ParseInt(args[0]);
        if (!button) return Error("usage: answer BUTTON [TEXT]");
        std::lock_guard lock(answers_->mutex);
        if (answers_->queue.size() >= kMaxAnswers) return Error("too many answers waiting");
        answers_->queue.push_back(Answer{*button, args.size() > 1 ? args[1] : std::string()});
        return Ok();
    }

    // From now on each change of the control's value is kept with the
    // program's clock reading when the event loop first saw it; a callback
    // that holds the loop lets it see them only in its draw-only passes,
    // which is when the user sees them too.
    std::string watch(int handle, const std::string& control, const std::string& attribute) {
        // The target fields are set before the read because watchedText reads them.
        watchHandle_ = handle;
        watchControl_ = control;
        watchAttribute_ = attribute;
        const auto now = watchedText();
        if (!now) {
            watchHandle_ = 0;
            return Error("no " + (attribute.empty() ? std::string("value") : attribute) + " of " + control);
        }
        // The current value becomes the baseline, so only later differences are recorded. Changes
        // from any earlier watch are discarded.
        watchLast_ = *now;
        watchChanges_.clear();
        // One timer per Channel, created by the first watch. A later watch restarts it with the
        // new target.
        if (!watchTimer_) {
            watchTimer_ = std::make_unique<QTimer>();
            // Captures this. The timer is owned by the Channel, so the timer and its connection
            // are destroyed with it.
            QObject::connect(watchTimer_.get(), &QTimer::timeout, [this] { lookAtWatched(); });
        }
        watchTimer_->start(kWatchEveryMs);
        return Ok();
    }
    // The watched control's value, or the watched attribute.
    std::optional<std::string> watchedText() {
        CtrlValue v;
        const int got = watchAttribute_.empty() ? ui_.getCtrlVal(watchHandle_, watchControl_, v)
                                                : ui_.getCtrlAttribute(watchHandle_, watchControl_, watchAttribute_, v);
        if (got != 0) return std::nullopt;
        return CtrlValueText(v);
    }
    void lookAtWatched() {
        const auto seen = watchedText();
        // A failed read, for example after the panel is gone, records nothing and keeps the
        // previous value.
        if (!seen) return;
        std::string now = *seen;
        // The comparison uses the full value, line ends included. Once the cap is reached,
        // watchLast_ is no longer updated either.
        if (now == watchLast_ || watchChanges_.size() >= kMaxWatched) return;
        watchLast_ = now;
        while (!now.empty() && (now.back() == '\n' || now.back() == '\r')) now.pop_back();
        char at[32];
        // Three decimals; for example, a reading of 12.3456 seconds is stored as "12.346 ".
        std::snprintf(at, sizeof at, "%.3f ", sys::MonotonicSeconds());
        watchChanges_.push_back(at + now);
    }
    // "ok N", then one line per change: seconds on the program's clock, a
    // blank, the value (its line ends left out).
    std::string watched() {
        // Serve escapes the result, so this multi-line text travels as one line.
        std::string out = std::to_string(watchChanges_.size());
        for (const std::string& change : watchChanges_) out += "\n" + change;
        return Ok(out);
    }

    QtUi& ui_;
    QLocalServer* server_;
    std::shared_ptr<Answers> answers_;
    int watchHandle_ = 0;
    std::string watchControl_, watchAttribute_, watchLast_;
    std::vector<std::string> watchChanges_;
    std::unique_ptr<QTimer> watchTimer_;
};

void Serve(const std::shared_ptr<Channel>& channel, QLocalSocket* socket) {
    // Holds this socket's bytes that do not yet end in a newline; it is shared by the copies of
    // the slot lambda.
    auto pending = std::make_shared<std::string>();
    // Using the socket as context ends the connection when the socket is deleted.
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [channel, socket, pending] {
        const QByteArray bytes = socket->readAll();
        pending->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Several complete lines in one read are each answered in order, and an incomplete tail
        // waits for the next read.
        for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
            std::string line = pending->substr(0, end);
            pending->erase(0, end + 1);
            // Accepts CRLF line ends as well as bare newlines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Unescaping happens after splitting on raw newlines, so an escaped newline inside a
            // command never splits that command.
            const std::string reply = EscapeLine(channel->execute(UnescapeLine(line))) + "\n";
            socket->write(reply.data(), static_cast<qint64>(reply.size()));
        }
        // Only the incomplete tail is measured. For example, 70000 bytes with no newline are
        // discarded and one error line is sent.
        if (pending->size() > kMaxLine) {
            pending->clear();
            socket->write("error line too long\n");
        }
        socket->flush();
    });
    // deleteLater on disconnect frees each finished socket rather than leaving it under the
    // server.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

// A backslash becomes two backslashes and a newline becomes a backslash followed by n. Every other
// byte, carriage return included, is copied unchanged.
std::string EscapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string UnescapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the two escape pairs are decoded. Any other backslash, including a lone trailing
        // one, is kept as it is, so UnescapeLine(EscapeLine(s)) equals s.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void AddTestCommand(const std::string& name, std::function<std::string(const std::string& args)> command) {
    std::lock_guard lock(g_mutex);
    // A name that is already registered is replaced.
    g_commands[name] = std::move(command);
}

bool StartTestControl(QtUi& ui, const std::string& socketPath) {
    QObject* owner = ui.uiObject();
    // Found by object name among direct children only. Clearing the name first keeps a repeated
    // call from finding this server again before deleteLater has run.
    if (auto* old = owner->findChild<QLocalServer*>(kServerName, Qt::FindDirectChildrenOnly)) {
        old->setObjectName(QString());
        old->close();
        old->deleteLater();
    }
    auto answers = std::make_shared<Answers>();
    // Replaces any earlier responder, so answers queued for a previous server are no longer used.
    ui.setResponder([answers](const Dialog&) {
        std::lock_guard lock(answers->mutex);
        // When no answer is queued, the responder returns a default-constructed Answer.
        if (answers->queue.empty()) return Answer{};
        Answer a = std::move(answers->queue.front());
        answers->queue.pop_front();
        return a;
    });

    const QString path = QString::fromStdString(socketPath);
    // Removes a leftover socket at the path so that listen can succeed.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(owner);  // owned by the backend's object
    server->setObjectName(kServerName);
    auto channel = std::make_shared<Channel>(ui, server, answers);
    // Every connection on this server uses the same Channel, which the connected lambda keeps
    // alive.
    QObject::connect(server, &QLocalServer::newConnection, server, [server, channel] {
        while (QLocalSocket* socket = server->nextPendingConnection()) Serve(channel, socket);
    });
    // On failure, the server stays in place as a child of owner, and the responder stays
    // installed.
    return server->listen(path);
}

}  // namespace ui
