// Blocking dialogs, notices and the test responder that answers them.

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "platform/ui/qt_ui_internal.hpp"

namespace ui {

using namespace detail;

namespace {

// Cuts to at most n bytes without splitting a UTF-8 sequence.
std::string Cut(std::string s, int n) {
    if (n <= 0 || s.size() <= static_cast<std::size_t>(n)) return s;
    // An n of 0 or less means no limit. s[end] is the first byte to drop. While it is a
    // continuation byte (10xxxxxx), its character began earlier, so end steps back to that
    // character's lead byte, which is dropped too. For "aé", the bytes 61 C3 A9 with n = 2, end
    // lands on A9 and the result is "a".
    std::size_t end = static_cast<std::size_t>(n);
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

}  // namespace

// --- dialogs

std::optional<Answer> QtUi::respond(Dialog dialog) {
    // Every dialog is recorded, responder or not, in a history capped at kMaxDialogs that drops
    // its oldest entry. The responder is copied under the lock and run after it is released, so
    // the lock is not held while it answers. nullopt tells the caller that no responder is set and
    // a real dialog is needed.
    std::function<Answer(const Dialog&)> responder;
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(dialog);
        if (dialogs_.size() > kMaxDialogs) dialogs_.pop_front();
        responder = responder_;
    }
    if (!responder) return std::nullopt;
    // A message box has nothing to answer: it takes no answer meant for the
    // next question.
    if (dialog.kind == Dialog::Kind::Message) return Answer{};
    return responder(dialog);
}

void QtUi::setResponder(std::function<Answer(const Dialog&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<Dialog> QtUi::dialogs() const {
    std::lock_guard lock(mutex_);
    return {dialogs_.begin(), dialogs_.end()};
}

void QtUi::messagePopup(std::string_view title, std::string_view message) {
    if (respond(Dialog{Dialog::Kind::Message, std::string(title), std::string(message)})) return;
    // With no responder the real box is shown through call, and its result is not used.
    call<int>(
        [&] {
            QMessageBox box(QMessageBox::Information, Q(title), Q(message), QMessageBox::Ok);
            box.exec();
            return 0;
        },
        true);
}

int QtUi::confirmPopup(std::string_view title, std::string_view message, ConfirmDefault defaultAnswer) {
    Dialog dialog{Dialog::Kind::Confirm, std::string(title), std::string(message)};
    dialog.defaultNo = defaultAnswer == ConfirmDefault::No;
    // A responder's button is returned as it stands. The real box gives 1 for Yes and 0 for any
    // other way it closes.
    if (auto a = respond(std::move(dialog))) return a->button;
    return call<int>(
        [&] {
            QMessageBox box(QMessageBox::Question, Q(title), Q(message), QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(defaultAnswer == ConfirmDefault::No ? QMessageBox::No : QMessageBox::Yes);
            return box.exec() == QMessageBox::Yes ? 1 : 0;
        },
        true);
}

std::optional<std::string> QtUi::promptPopup(std::string_view title, std::string_view message, int maxLength,
                                             bool masked) {
    if (auto a = respond(Dialog{Dialog::Kind::Prompt, std::string(title), std::string(message), masked, maxLength})) {
        // Button 0 from the responder is a cancel; otherwise its text is held to the same byte
        // limit as a typed answer.
        if (a->button == 0) return std::nullopt;
        return Cut(std::move(a->text), maxLength);
    }
    return call<std::optional<std::string>>(
        [&]() -> std::optional<std::string> {
            QInputDialog dialog;
            dialog.setWindowTitle(Q(title));
            dialog.setLabelText(Q(message));
            dialog.setInputMode(QInputDialog::TextInput);
            if (masked) dialog.setTextEchoMode(QLineEdit::Password);
            // setMaxLength counts characters, not bytes, so the Cut below is still needed for
            // multibyte text.
            if (auto* edit = dialog.findChild<QLineEdit*>(); edit && maxLength > 0) edit->setMaxLength(maxLength);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return Cut(S(dialog.textValue()), maxLength);
        },
        true);
}

std::optional<std::string> QtUi::fileSelectPopup(std::string_view directory, std::string_view defaultName,
                                                 std::string_view filter, std::string_view title, bool save) {
    // The Dialog's message field carries the proposed file name.
    Dialog asked{Dialog::Kind::FileSelect, std::string(title), std::string(defaultName)};
    asked.directory = std::string(directory);
    asked.filter = std::string(filter);
    if (auto a = respond(std::move(asked))) {
        // An empty text from the responder counts as a cancel, like button 0.
        if (a->button == 0 || a->text.empty()) return std::nullopt;
        return a->text;
    }
    return call<std::optional<std::string>>(
        [&]() -> std::optional<std::string> {
            QFileDialog dialog(nullptr, Q(title), Q(directory));
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            // "*.csv;*.txt" is Qt's "*.csv *.txt".
            if (!filter.empty()) dialog.setNameFilter(Q(filter).replace(';', ' '));
            // The name field proposes a name to keep; a pattern belongs to the filter.
            if (const QString name = Q(defaultName); !name.isEmpty() && !name.contains(u'*') && !name.contains(u'?'))
                dialog.selectFile(name);
            // A cancelled dialog, or one with no file chosen, gives nullopt.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return S(dialog.selectedFiles().front());
        },
        true);
}

void QtUi::noticePopup(std::string_view kind, std::string_view title, std::string_view message) {
    notice(kind, title, message, false);
}

void QtUi::quietNoticePopup(std::string_view kind, std::string_view title, std::string_view message) {
    notice(kind, title, message, true);
}

void QtUi::notice(std::string_view kind, std::string_view title, std::string_view message, bool quiet,
                  std::function<void(int)> answered) {
    // At most one notice per kind is open, so another of the same kind is dropped unrecorded until
    // the first is dismissed, answered or closed. Each notice gets a fresh serial, so a show or
    // close meant for an earlier notice of the kind can tell it is stale.
    std::string k(kind);
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(mutex_);
        if (openNotices_.count(k)) return;
        serial = ++noticeSerial_;
        openNotices_[k] = serial;
        // Recorded as a Confirm when an answer is wanted and as a Notice otherwise, in the same
        // capped history respond uses.
        Dialog dialog{answered ? Dialog::Kind::Confirm : Dialog::Kind::Notice, std::string(title),
                      std::string(message)};
        dialog.quiet = quiet;
        dialogs_.push_back(std::move(dialog));
        if (dialogs_.size() > kMaxDialogs) dialogs_.pop_front();
        if (responder_) {
            // Stays open until dismissNotice, or a question until answerAsk.
            if (answered) pendingAsks_[k] = std::move(answered);
            return;
        }
    }
    // Without a responder the box is built on the UI thread: at once if the call is already there,
    // otherwise posted with its own copies of the texts, since the string views need not outlive
    // this call.
    if (onUiThread()) {
        showNotice(k, serial, std::string(title), std::string(message), quiet, std::move(answered));
        return;
    }
    post([this, k = std::move(k), serial, t = std::string(title), m = std::string(message), quiet,
          answered = std::move(answered)]() mutable { showNotice(k, serial, t, m, quiet, std::move(answered)); });
}

void QtUi::askPopup(std::string_view kind, std::string_view title, std::string_view message,
                    std::function<void(int)> answered) {
    // The answer goes back to the thread that asked, as its panels' callbacks do.
    notice(kind, title, message, false,
           [this, asker = std::this_thread::get_id(), answered = std::move(answered)](int button) {
               // runOn routes by the asking thread: the UI thread runs the answer directly or by
               // post, and any other thread gets it queued.
               runOn(asker, [answered, button] { answered(button); });
           });
}

// Only asks made while a responder was set are pending here, and false means there is no such ask
// of that kind. The reply runs after the lock is released, and clearing the open entry lets a new
// notice of the kind open.
bool QtUi::answerAsk(std::string_view kind, int button) {
    std::function<void(int)> reply;
    {
        std::lock_guard lock(mutex_);
        auto it = pendingAsks_.find(kind);
        if (it == pendingAsks_.end()) return false;
        reply = std::move(it->second);
        pendingAsks_.erase(it);
        openNotices_.erase(std::string(kind));
    }
    reply(button);
    return true;
}

void QtUi::runOn(std::thread::id thread, std::function<void()> job) {
    // Jobs for the UI thread run now when already on it and are posted otherwise. Jobs for any
    // other thread are queued under its id; once kMaxQueued wait, further ones are dropped, and
    // cv_ wakes the waiters.
    if (thread == uiThread_) {
        if (onUiThread()) job();
        else post(std::move(job));
        return;
    }
    std::lock_guard lock(mutex_);
    auto& queue = threadJobs_[thread];
    if (queue.size() < kMaxQueued) queue.push_back(std::move(job));
    cv_.notify_all();
}

void QtUi::showNotice(const std::string& kind, std::uint64_t serial, const std::string& title,
                      const std::string& text, bool quiet, std::function<void(int)> answered) {
    {
        std::lock_guard lock(mutex_);
        auto it = openNotices_.find(kind);
        if (it == openNotices_.end() || it->second != serial) return;  // dismissed before it was shown
    }
    // A box of the same kind still on screen from an earlier serial is closed before the new one
    // takes its place in w_->notices.
    closeNoticeBox(kind);
    auto box = answered ? std::make_unique<QMessageBox>(QMessageBox::Question, Q(title), Q(text),
                                                        QMessageBox::Yes | QMessageBox::No)
                        : std::make_unique<QMessageBox>(QMessageBox::Warning, Q(title), Q(text), QMessageBox::Ok);
    if (answered) box->setDefaultButton(QMessageBox::Yes);
    // Modal like the popups, so it can be answered while one of them is open
    // (a window opened later takes the input); shown without waiting.
    // A quiet one waits behind: it neither blocks a popup's buttons nor takes
    // the keyboard from it.
    if (quiet) {
        box->setWindowModality(Qt::NonModal);  // a message box is modal unless told
        box->setAttribute(Qt::WA_ShowWithoutActivating);
    } else {
        box->setWindowModality(Qt::ApplicationModal);
    }
    QMessageBox* shown = box.get();
    // The slot is tied to w_->context, so it is disconnected when that object is destroyed. shown
    // is the raw pointer, because box itself is moved into w_->notices below.
    QObject::connect(shown, &QMessageBox::finished, &w_->context, [this, kind, serial, shown, answered](int result) {
        // A question closed by the program (its matter is over) answers nothing.
        bool current = false;
        {
            // Only the notice still registered under this serial counts as current; dismissNotice
            // or a newer notice of the kind makes it stale.
            std::lock_guard lock(mutex_);
            auto it = openNotices_.find(kind);
            current = it != openNotices_.end() && it->second == serial;
            if (current) openNotices_.erase(it);
        }
        auto it = w_->notices.find(kind);
        // The box is closed only if it is still the one stored for the kind, so an old box
        // finishing does not close its successor.
        if (it != w_->notices.end() && it->second.get() == shown) closeNoticeBox(kind);
        if (answered && current) answered(result == QMessageBox::Yes ? 1 : 0);
    });
    shown->show();
    if (!quiet) shown->raise();
    // The map owns the box from here until closeNoticeBox takes it out.
    w_->notices[kind] = std::move(box);
}

void QtUi::closeNoticeBox(const std::string& kind) {
    auto it = w_->notices.find(kind);
    if (it == w_->notices.end()) return;
    // Taken out of the map before hiding, so the map never holds a box that is on its way to
    // deletion.
    std::unique_ptr<QMessageBox> box = std::move(it->second);
    w_->notices.erase(it);
    box->hide();
    box.release()->deleteLater();  // may be inside its own signal
}

void QtUi::dismissNotice(std::string_view kind) {
    std::string k(kind);
    {
        std::lock_guard lock(mutex_);
        // Clearing both entries under the lock makes a show still posted for this kind skip
        // itself, and makes a box finishing later count as not current, so a dismissed question
        // answers nothing.
        openNotices_.erase(k);
        pendingAsks_.erase(k);
    }
    // The box itself is only touched on the UI thread, directly or by post.
    if (onUiThread()) closeNoticeBox(k);
    else post([this, k] { closeNoticeBox(k); });
}

}  // namespace ui
