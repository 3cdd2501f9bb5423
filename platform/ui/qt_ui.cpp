#include "platform/ui/qt_ui.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <optional>

#include "platform/ui/qt_ui_internal.hpp"

namespace ui {
namespace detail {

// The keys of every panel, and its close box. The close box and Escape go to
// the panel's close action; the window itself never closes on its own, the
// callback decides. Enter presses a button (see EnterButton). Key presses
// reach the panel's top widget when the control with the focus lets them
// pass, as a button, a check box or a one-line field does with these keys.
class CloseFilter : public QObject {
public:
    CloseFilter(std::function<void(QWidget*)> onClose, std::function<QAbstractButton*(QWidget*)> enterButton,
                QObject* parent)
        : QObject(parent), onClose_(std::move(onClose)), enterButton_(std::move(enterButton)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* root = qobject_cast<QWidget*>(watched);
        if (!root) return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            onClose_(root);
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key held down presses once; Ctrl+Enter and the like are not ours.
        if (key->isAutoRepeat() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (key->key() == Qt::Key_Escape) {
            onClose_(root);
            return true;  // also where there is nothing to close: a dialog panel stays until its callback says
        }
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        QAbstractButton* button = enterButton_(root);
        if (!button) return false;
        button->click();
        return true;
    }

private:
    std::function<void(QWidget*)> onClose_;
    std::function<QAbstractButton*(QWidget*)> enterButton_;
};

}  // namespace detail

using namespace detail;

namespace {

// Texts of panel files: those without "__" may already be in Qt's form.
QString PanelText(const QString& text) { return text.contains(QStringLiteral("__")) ? ToHotKey(text) : text; }

// A name usable as an objectName: letters and digits kept, the rest '_'.
std::string NameOf(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return out;
}

bool IsInside(const QWidget* w, const QWidget* root) {
    for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p == root) return true;
    return false;
}

// Dynamic property on a panel's top widget: set once it has been placed on
// the screen (see placeOverOwner).
constexpr const char* kPlacedProperty = "uiPlaced";

// Marks writes made by the program, so signals they cause are not taken for
// the user's doing.
class Programmatic {
public:
    explicit Programmatic(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Programmatic() { flag_ = old_; }
    Programmatic(const Programmatic&) = delete;
    Programmatic& operator=(const Programmatic&) = delete;

private:
    bool& flag_;
    bool old_;
};

// A menu item by name; a submenu counts as the item that opens it.
QAction* MenuItem(QWidget* root, std::string_view name) {
    if (!root || name.empty()) return nullptr;
    if (auto* a = root->findChild<QAction*>(Q(name))) return a;
    if (auto* m = root->findChild<QMenu*>(Q(name))) return m->menuAction();
    return nullptr;
}

// A button the user presses to act: a push or tool button of the panel file,
// toggles included (not a part of another control).
bool IsCommandButton(const QObject* o) {
    if (!qobject_cast<const QPushButton*>(o) && !qobject_cast<const QToolButton*>(o)) return false;
    const QString name = o->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// The button Enter presses in a panel: the focused one; else the one the
// file names as "defaultControl"; else, in a popup, its only button. Never
// from a multi-line text box (Enter is a line end there) or from a field
// whose own callback takes Enter as its answer.
QAbstractButton* EnterButton(QWidget* root, bool popup) {
    QWidget* focus = root->focusWidget();
    if (IsCommandButton(focus)) return qobject_cast<QAbstractButton*>(focus);
    if (qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) && !focus->property("callback").toString().isEmpty()) return nullptr;
    if (const QString named = root->property("defaultControl").toString(); !named.isEmpty())
        return root->findChild<QAbstractButton*>(named);
    if (!popup) return nullptr;
    QAbstractButton* only = nullptr;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // A child panel's buttons are its own window's.
        if (!IsCommandButton(b) || b->window() != root || !b->isVisibleTo(root)) continue;
        if (only) return nullptr;
        only = b;
    }
    return only;
}

// Captions (see the header): how far a caption may sit from its control.
constexpr int kCaptionGap = 12;

bool TakesInput(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QSlider*>(w);
}

// A lamp, an instrument, or a check box without text of its own (its
// caption is a label beside it): captioned from the right or below.
bool IsInstrument(const QWidget* w) {
    if (auto* box = qobject_cast<const QCheckBox*>(w)) return box->text().isEmpty();
    return qobject_cast<const Lamp*>(w) || qobject_cast<const ScaledInstrument*>(w);
}

// How far a label sits from a control where it would caption it: before an
// input field (on its left on the same line, or just above it) or after a lamp
// or instrument (on its right, or just below it); nothing when it does not.
std::optional<int> CaptionGap(const QRect& label, const QRect& control, bool field) {
    const QPoint mid = label.center();
    const bool sameLine = mid.y() >= control.top() && mid.y() <= control.bottom();
    std::optional<int> best;
    auto consider = [&](bool placed, int gap) {
        if (placed && gap >= 0 && gap <= kCaptionGap && (!best || gap < *best)) best = gap;
    };
    if (field) {
        consider(sameLine, control.x() - (label.x() + label.width()));
        consider(label.left() >= control.left() && label.left() <= control.right(),
                 control.y() - (label.y() + label.height()));
    } else {
        consider(sameLine, label.x() - (control.x() + control.width()));
        consider(mid.x() >= control.left() && mid.x() <= control.right(),
                 label.y() - (control.y() + control.height()));
    }
    return best;
}

// A label with a literal '&' stays as it is: as a buddy's caption Qt would
// take the '&' for a hot-key mark.
bool CanCaption(const QLabel* l) {
    const QString t = l->text();
    return !l->buddy() && !t.trimmed().isEmpty() && (!t.contains(u'&') || t.contains(QStringLiteral("__")));
}

// Makes each control's caption its buddy: assistive technology names a
// control after the label that is its buddy, and without one an input field
// would take the title of its group box.
void LinkCaptions(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool field = TakesInput(w);
        QWidget* parent = w->parentWidget();
        // Positions from the file only mean something without a layout.
        if ((!field && !IsInstrument(w)) || !parent || parent->layout() || !w->accessibleName().isEmpty()) continue;
        QLabel* caption = nullptr;
        int captionGap = 0;
        bool captioned = false;
        for (QObject* o : parent->children()) {
            auto* l = qobject_cast<QLabel*>(o);
            if (!l) continue;
            if (l->buddy() == w) captioned = true;
            if (!CanCaption(l)) continue;
            const auto gap = CaptionGap(l->geometry(), w->geometry(), field);
            if (gap && (!caption || *gap < captionGap)) {
                caption = l;
                captionGap = *gap;
            }
        }
        if (caption && !captioned) caption->setBuddy(w);
    }
}

// Where a panel file is found: see the header.
QString PanelPath(const std::string& file, const std::string& panel) {
    QString folder = QFileInfo(Q(file)).fileName();
    if (folder.endsWith(QLatin1String(".uir"), Qt::CaseInsensitive)) folder.chop(4);
    const QString resource = QStringLiteral(":/panels/") + folder + '/' + Q(panel) + QStringLiteral(".ui");
    if (QFile::exists(resource)) return resource;
    if (QFileInfo(Q(file)).isDir()) return Q(file) + '/' + Q(panel) + QStringLiteral(".ui");
    return {};
}

}  // namespace

QtUi::QtUi() : uiThread_(std::this_thread::get_id()), w_(std::make_unique<Widgets>()) {
    // The program lives in the tray: closing its last box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibleInterfaces();
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0) {
        auto* notifier = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, &w_->context);
        QObject::connect(notifier, &QSocketNotifier::activated, &w_->context, [this] {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            runUiJobs();
        });
    }
    w_->closeFilter = new CloseFilter(
        [this](QWidget* root) {
            const int handle = root->property(kHandleProperty).toInt();
            // A panel with a close control: the close box presses it, so its
            // callback sees the commit it knows, and a dimmed one does nothing.
            if (const QString closeControl = root->property("closeControl").toString(); !closeControl.isEmpty()) {
                if (auto* b = qobject_cast<QAbstractButton*>(findControl(handle, S(closeControl)))) b->click();
                return;
            }
            const std::string callback = S(root->property("callback").toString());
            if (!callback.empty()) fireCtrl(handle, "", callback, EVENT_CLOSE, 0);
        },
        [this](QWidget* root) {
            const int handle = root->property(kHandleProperty).toInt();
            const bool popup = std::find(w_->popups.begin(), w_->popups.end(), handle) != w_->popups.end();
            return EnterButton(root, popup);
        },
        &w_->context);
}

QtUi::~QtUi() {
    for (; w_->cursorDepth > 0; --w_->cursorDepth) QApplication::restoreOverrideCursor();
    w_.reset();
    {
        std::lock_guard lock(mutex_);
        uiJobs_.clear();
        threadJobs_.clear();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

#if defined(__SANITIZE_THREAD__)
// Qt is not built for ThreadSanitizer: of its own work the sanitizer sees only
// the allocations and copies it makes through the C library, while the locks
// that order them (futexes) stay invisible. Its raster engine paints big areas
// in a pool of threads, which then reads as a race inside Qt. The same holds
// for GLib, whose event loop and allocator Qt's worker threads use, and for
// Qt's D-Bus module and the D-Bus library under it, whose connection thread
// the shutdown request wakes, and for Qt's X11 platform plugin and libxcb
// under it, whose event-reader thread hands X events to the user-interface
// thread (offscreen tests never load them; a real display does). Calls these
// libraries make into the C library
// are therefore not checked; our code, including all it shares with the
// user-interface thread, still is.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libQt6XcbQpa.so\n"
           "called_from_lib:libxcb.so\n";
}
#endif

std::shared_ptr<QtUi> MakeQtUi() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    return std::make_shared<QtUi>();
}

// --- panels

int QtUi::loadPanel(int parent, std::string_view file, std::string_view panel) {
    int handle = 0;
    {
        std::lock_guard lock(mutex_);
        handle = nextHandle_++;
        handles_[handle] = Handle{std::this_thread::get_id()};
    }
    std::string f(file), p(panel);
    if (onUiThread()) {
        if (doLoad(handle, parent, f, p) == 0) return handle;
        forget(handle);
        return -1;
    }
    post([this, handle, parent, f = std::move(f), p = std::move(p)] {
        if (doLoad(handle, parent, f, p) != 0) forget(handle);
    });
    return handle;
}

int QtUi::doLoad(int handle, int parent, const std::string& file, const std::string& panel) {
    QWidget* parentWidget = nullptr;
    if (parent != 0 && !(parentWidget = panelWidget(parent))) return -1;
    const QString path = PanelPath(file, panel);
    if (path.isEmpty()) return -1;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return -1;
    // Pictures named in the file are found beside it.
    w_->loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
    std::unique_ptr<QWidget> root(w_->loader.load(&in));
    if (!root) return -1;
    if (root->objectName().isEmpty()) root->setObjectName(Q(panel));

    Widgets::Panel entry;
    entry.name = panel;
    entry.widget = root.get();
    if (parentWidget) {
        const Qt::WindowFlags flags = root->windowFlags() | Qt::Window;
        root.release()->setParent(parentWidget, flags);
    } else {
        entry.owned = std::move(root);
    }
    bind(handle, entry.widget);
    w_->panels.emplace(handle, std::move(entry));
    return 0;
}

void QtUi::bind(int handle, QWidget* root) {
    LinkCaptions(root);  // first: a caption's hot key needs its buddy
    root->setProperty(kHandleProperty, handle);
    root->installEventFilter(w_->closeFilter);
    QObject* ctx = &w_->context;
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.prepend(root);
    for (QObject* o : objects) {
        // Enter in a text field belongs to the field: no button of a dialog
        // panel takes it as its own (which button Enter presses: EnterButton).
        if (auto* pb = qobject_cast<QPushButton*>(o)) pb->setAutoDefault(false);
        // Tab leaves a text box for the next control, as in every other field;
        // a text box takes its line ends from Enter.
        if (auto* te = qobject_cast<QTextEdit*>(o)) te->setTabChangesFocus(true);
        if (auto* pe = qobject_cast<QPlainTextEdit*>(o)) pe->setTabChangesFocus(true);
        // Tables show what the program puts in them, whatever the file says;
        // Tab goes on to the next control (the arrow keys move between cells),
        // so a long log does not hold the keyboard.
        if (auto* t = qobject_cast<QTableWidget*>(o)) {
            t->setEditTriggers(QAbstractItemView::NoEditTriggers);
            t->setTabKeyNavigation(false);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(PanelText(b->text()));
        else if (auto* g = qobject_cast<QGroupBox*>(o)) g->setTitle(PanelText(g->title()));
        else if (auto* m = qobject_cast<QMenu*>(o)) m->setTitle(PanelText(m->title()));
        else if (auto* a = qobject_cast<QAction*>(o); a && !a->menu()) a->setText(PanelText(a->text()));
        else if (auto* l = qobject_cast<QLabel*>(o); l && l->text().contains(QStringLiteral("__")))
            // A label only has a hot key when it names a buddy.
            l->setText(l->buddy() ? ToHotKey(l->text()) : QString(l->text()).remove(QStringLiteral("__")));

        const std::string callback = S(o->property("callback").toString());
        if (callback.empty() || o == root) continue;  // the panel's own callback: see CloseFilter
        const std::string name = S(o->objectName());
        auto commit = [this, handle, name, callback](int data1) {
            fireCtrl(handle, name, callback, EVENT_COMMIT, data1);
        };
        auto userChange = [this, commit] {
            if (!w_->programmatic) commit(0);
        };
        if (auto* b = qobject_cast<QAbstractButton*>(o)) {
            // A screen reader's "Press" runs its click a moment later, maybe
            // after the callback that holds the thread: it is not taken then
            // either (kPressedWhileHeld).
            QObject::connect(b, &QAbstractButton::pressed, ctx,
                             [this, b] { b->setProperty(kPressedWhileHeld, w_->drawOnly > 0); });
        }
        if (auto* b = qobject_cast<QAbstractButton*>(o); b && b->isCheckable() && !qobject_cast<QRadioButton*>(b)) {
            // A toggle commits when the user changes it, however: a click,
            // a key, or a screen reader's "Toggle" action (which toggles
            // without a click). One not taken is put back, so the box shows
            // what the program knows.
            QObject::connect(b, &QAbstractButton::toggled, ctx, [this, b, commit](bool checked) {
                if (w_->programmatic) return;
                if (w_->drawOnly > 0 || b->property(kPressedWhileHeld).toBool()) {
                    b->setProperty(kPressedWhileHeld, false);
                    Programmatic guard(w_->programmatic);
                    b->setChecked(!checked);
                    return;
                }
                commit(0);
            });
        } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
            QObject::connect(b, &QAbstractButton::clicked, ctx, [b, commit] {
                if (b->property(kPressedWhileHeld).toBool()) {
                    b->setProperty(kPressedWhileHeld, false);
                    return;
                }
                commit(0);
            });
        } else if (auto* e = qobject_cast<QLineEdit*>(o)) {
            QObject::connect(e, &QLineEdit::returnPressed, ctx, [commit] { commit(VAL_ENTER_VKEY); });
        } else if (auto* c = qobject_cast<QComboBox*>(o)) {
            QObject::connect(c, &QComboBox::activated, ctx, [commit] { commit(0); });
        } else if (auto* s = qobject_cast<QSpinBox*>(o)) {
            QObject::connect(s, &QSpinBox::valueChanged, ctx, userChange);
        } else if (auto* d = qobject_cast<QDoubleSpinBox*>(o)) {
            QObject::connect(d, &QDoubleSpinBox::valueChanged, ctx, userChange);
        } else if (auto* sl = qobject_cast<QAbstractSlider*>(o)) {
            QObject::connect(sl, &QAbstractSlider::valueChanged, ctx, userChange);
        } else if (auto* a = qobject_cast<QAction*>(o)) {
            connectMenuItem(handle, a, callback);
        }
    }
}

void QtUi::connectMenuItem(int handle, QAction* action, const std::string& callback) {
    action->setProperty("callback", Q(callback));
    const std::string name = S(action->objectName());
    QObject::connect(action, &QAction::triggered, &w_->context, [this, handle, action, name, callback](bool checked) {
        // Check marks belong to the program, as its callbacks set them: undo
        // the toggle Qt makes on a click.
        if (action->isCheckable()) action->setChecked(!checked);
        fireMenu(handle, name, callback);
    });
}

void QtUi::fireCtrl(int handle, const std::string& control, const std::string& callback, int event, int data1) {
    CtrlCallback cb = FindCallback(callback);
    if (!cb) return;
    dispatch(handle, [cb = std::move(cb), handle, control, event, data1] { cb(handle, control, event, data1, 0); });
}

void QtUi::fireMenu(int handle, const std::string& item, const std::string& callback) {
    MenuCallback cb = FindMenuCallback(callback);
    if (!cb) return;
    dispatch(handle, [cb = std::move(cb), handle, item] { cb(handle, item, handle); });
}

QWidget* QtUi::panelWidget(int panel) const {
    if (!known(panel)) return nullptr;
    auto it = w_->panels.find(panel);
    return it == w_->panels.end() ? nullptr : it->second.widget.data();
}

QObject* QtUi::findControl(int panel, std::string_view name) const {
    QWidget* root = panelWidget(panel);
    if (!root || name.empty()) return nullptr;
    auto& found = w_->panels.find(panel)->second.controls;
    if (auto it = found.find(name); it != found.end() && it->second) return it->second;
    const QString n = Q(name);
    QObject* o = root;
    if (root->objectName() != n) {
        o = root->findChild<QWidget*>(n);
        if (!o) o = root->findChild<QAction*>(n);
        if (!o) return nullptr;
    }
    found.insert_or_assign(std::string(name), QPointer<QObject>(o));
    return o;
}

std::vector<QtUi::PanelInfo> QtUi::panels() const {
    std::vector<PanelInfo> out;
    for (const auto& [handle, p] : w_->panels) {
        if (!p.widget || !known(handle)) continue;
        const bool popup = std::find(w_->popups.begin(), w_->popups.end(), handle) != w_->popups.end();
        const QWidget* w = p.widget;
        out.push_back(PanelInfo{handle, p.name, w->isVisible(), popup, w->isMinimized(),
                                !w->windowFlags().testFlag(Qt::Tool), S(w->windowTitle())});
    }
    return out;
}

QObject* QtUi::uiObject() const { return &w_->context; }

int QtUi::discardPanel(int panel) {
    if (!known(panel)) return -1;
    forget(panel);  // from now on every call with it does nothing, from any thread
    if (onUiThread()) doDiscard(panel);
    else post([this, panel] { doDiscard(panel); });
    return 0;
}

void QtUi::doDiscard(int panel) {
    auto it = w_->panels.find(panel);
    if (it == w_->panels.end()) return;
    QPointer<QWidget> root = it->second.widget;
    std::unique_ptr<QWidget> owned = std::move(it->second.owned);
    w_->panels.erase(it);
    std::erase(w_->popups, panel);
    // Child panels go with their parent.
    for (auto c = w_->panels.begin(); c != w_->panels.end();) {
        if (c->second.widget && !IsInside(c->second.widget, root)) {
            ++c;
            continue;
        }
        forget(c->first);
        std::erase(w_->popups, c->first);
        c = w_->panels.erase(c);
    }
    if (!root) return;
    root->hide();
    // Later, not now: the discard may come from a callback of this very panel.
    if (owned) owned.release()->deleteLater();
    else root->deleteLater();
}

// The window a panel opening now belongs to: the active one of ours, else the
// topmost popup, else the first panel on screen (the gauge).
QWidget* QtUi::ownerOf(const QWidget* w) const {
    auto ours = [&](QWidget* o) {
        return o && o != w && o->isVisible() && o->isWindow() && o->property(kHandleProperty).isValid();
    };
    if (QWidget* active = QApplication::activeWindow(); ours(active)) return active;
    for (auto it = w_->popups.rbegin(); it != w_->popups.rend(); ++it)
        if (QWidget* p = panelWidget(*it); ours(p)) return p;
    for (const auto& [handle, p] : w_->panels)
        if (ours(p.widget)) return p.widget;
    return nullptr;
}

// Centred over the window it belongs to, kept on that window's screen; where
// there is none yet, the desktop places it.
void QtUi::placeOverOwner(QWidget* w) const {
    const QWidget* owner = ownerOf(w);
    if (!owner || !w->isWindow()) return;
    w->winId();  // its native window, so its frame is known before it first shows
    QRect frame = w->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() - frame.height() + 1)));
    }
    w->move(frame.topLeft());
}

int QtUi::displayPanel(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        // A window is placed when it first opens; after that it stays where the user put it.
        if (!w->property(kPlacedProperty).toBool()) {
            placeOverOwner(w);
            w->setProperty(kPlacedProperty, true);
        }
        w->show();
        w->raise();
        return 0;
    });
}

int QtUi::hidePanel(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        w->hide();
        if (std::erase(w_->popups, panel) > 0) w->setWindowModality(Qt::NonModal);
        w->setProperty(kPopupProperty, false);
        return 0;
    });
}

int QtUi::installPopup(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        w->hide();  // modality only takes effect on the next show
        w->setWindowModality(Qt::ApplicationModal);
        w->setProperty(kPopupProperty, true);
        placeOverOwner(w);
        w->setProperty(kPlacedProperty, true);
        w->show();
        w->raise();
        w->activateWindow();
        std::erase(w_->popups, panel);
        w_->popups.push_back(panel);
        return 0;
    });
}

int QtUi::removePopup(int panel) {
    auto job = [this, panel] {
        int target = panel;
        if (target == 0) {
            if (w_->popups.empty()) return -1;
            target = w_->popups.back();
        }
        if (std::erase(w_->popups, target) == 0) return -1;
        if (QWidget* w = panelWidget(target)) {
            w->hide();
            w->setWindowModality(Qt::NonModal);
            w->setProperty(kPopupProperty, false);
        }
        return 0;
    };
    if (onUiThread()) return job();
    if (panel != 0 && !known(panel)) return -1;
    post(job);
    return 0;
}

int QtUi::setActivePanel(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        w->raise();
        w->activateWindow();
        return 0;
    });
}

int QtUi::setPanelAttribute(int panel, std::string_view attribute, const CtrlValue& value) {
    enum class A { Title, Visible, TaskbarButton, Zoom };
    A attr;
    if (attribute == "ATTR_TITLE") attr = A::Title;
    else if (attribute == "ATTR_VISIBLE") attr = A::Visible;
    else if (attribute == "ATTR_HAS_TASKBAR_BUTTON") attr = A::TaskbarButton;
    else if (attribute == "ATTR_WINDOW_ZOOM") attr = A::Zoom;
    else return -1;
    return write(panel, [this, panel, attr, value] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        switch (attr) {
        case A::Title: w->setWindowTitle(ToText(value)); break;
        case A::Visible: w->setVisible(ToInt(value) != 0); break;
        case A::TaskbarButton: {
            // Changing window flags hides the window; show it again if it was up.
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::Tool, ToInt(value) == 0);
            if (visible) w->show();
            break;
        }
        case A::Zoom:
            switch (ToInt(value)) {
            case VAL_MINIMIZE: w->showMinimized(); break;
            case VAL_MAXIMIZE: w->showMaximized(); break;
            default: w->showNormal(); break;
            }
            break;
        }
        return 0;
    });
}

// --- controls

int QtUi::setCtrlVal(int panel, std::string_view control, const CtrlValue& value) {
    // Most writes of an idle monitor: nothing to make, queue or wake.
    if (!onUiThread() && askedAlready(panel, control, value)) return 0;
    return writeValue(panel, control, value, [this, panel, control = std::string(control), value] {
        QObject* o = findControl(panel, control);
        if (!o) return -1;
        Programmatic guard(w_->programmatic);
        const int result = SetValue(o, value);
        if (result == 0 && IsDisplayOnly(o)) markDisplayOnly(panel, control);
        return result;
    });
}

int QtUi::getCtrlVal(int panel, std::string_view control, CtrlValue& value) {
    if (!onUiThread() && !known(panel)) return -1;
    auto result = call<std::optional<CtrlValue>>([&]() -> std::optional<CtrlValue> {
        QObject* o = findControl(panel, control);
        return o ? GetValue(o) : std::nullopt;
    });
    if (!result) return -1;
    value = std::move(*result);
    return 0;
}

int QtUi::setCtrlAttribute(int panel, std::string_view control, std::string_view attribute, const CtrlValue& value) {
    const auto attr = AttrOf(attribute);
    if (!attr) return -1;
    return writeAttribute(panel, control, [this, panel, control = std::string(control), attr = *attr, value] {
        QObject* o = findControl(panel, control);
        if (!o) return -1;
        Programmatic guard(w_->programmatic);
        return SetAttribute(o, attr, value);
    });
}

int QtUi::getCtrlAttribute(int panel, std::string_view control, std::string_view attribute, CtrlValue& value) {
    const auto attr = AttrOf(attribute);
    if (!attr) return -1;
    if (!onUiThread() && !known(panel)) return -1;
    auto result = call<std::optional<CtrlValue>>([&]() -> std::optional<CtrlValue> {
        QObject* o = findControl(panel, control);
        return o ? GetAttribute(o, *attr) : std::nullopt;
    });
    if (!result) return -1;
    value = std::move(*result);
    return 0;
}

// --- tables

int QtUi::writeTable(int panel, std::string_view control, std::function<int(QTableWidget&)> job) {
    return write(panel, [this, panel, control = std::string(control), job = std::move(job)] {
        auto* table = qobject_cast<QTableWidget*>(findControl(panel, control));
        return table ? job(*table) : -1;
    });
}

int QtUi::readTable(int panel, std::string_view control, const std::function<int(QTableWidget&)>& job) {
    if (!onUiThread() && !known(panel)) return -1;
    return call<int>([&] {
        auto* table = qobject_cast<QTableWidget*>(findControl(panel, control));
        return table ? job(*table) : -1;
    });
}

namespace {

bool HasCell(const QTableWidget& table, int row, int column) {
    return row >= 1 && row <= table.rowCount() && column >= 1 && column <= table.columnCount();
}

// A cell as the program fills it: the user can select it but not edit it.
QTableWidgetItem* NewCell(const QString& text) {
    auto* item = new QTableWidgetItem(text);  // the table takes it
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

int QtUi::insertTableRows(int panel, std::string_view control, int before, int count) {
    return writeTable(panel, control, [before, count](QTableWidget& table) {
        const auto rows = InsertedRows(table.rowCount(), before, count);
        if (!rows) return -1;
        // One call for all: a log of two thousand events is one insert.
        if (rows->count > 0) table.model()->insertRows(rows->first, rows->count);
        return 0;
    });
}

int QtUi::deleteTableRows(int panel, std::string_view control, int first, int count) {
    return writeTable(panel, control, [first, count](QTableWidget& table) {
        const auto rows = DeletedRows(table.rowCount(), first, count);
        if (!rows) return -1;
        if (rows->count > 0) table.model()->removeRows(rows->first, rows->count);
        return 0;
    });
}

int QtUi::setTableCellVal(int panel, std::string_view control, int row, int column, std::string_view text) {
    return writeTable(panel, control, [row, column, text = std::string(text)](QTableWidget& table) {
        if (!HasCell(table, row, column)) return -1;
        QTableWidgetItem* item = table.item(row - 1, column - 1);
        if (!item) {
            item = NewCell({});
            table.setItem(row - 1, column - 1, item);
        }
        item->setText(Q(text));
        return 0;
    });
}

int QtUi::insertTableRowsWithText(int panel, std::string_view control, int before, TableRows rows) {
    return writeTable(panel, control, [before, rows = std::move(rows)](QTableWidget& table) {
        const auto span = InsertedRows(table.rowCount(), before, static_cast<int>(rows.size()));
        if (!span) return -1;
        const int columns = table.columnCount();
        for (const auto& row : rows)
            if (row.size() > static_cast<std::size_t>(columns)) return -1;
        if (span->count == 0) return 0;
        QAbstractItemModel& model = *table.model();
        // Sorting would move each row as it fills; the table sorts once when
        // it is switched back on.
        const bool sorting = table.isSortingEnabled();
        const bool updates = table.updatesEnabled();
        table.setSortingEnabled(false);
        table.setUpdatesEnabled(false);
        model.insertRows(span->first, span->count);
        {
            const QSignalBlocker quiet(model);
            for (int r = 0; r < span->count; ++r) {
                const auto& cells = rows[static_cast<std::size_t>(r)];
                for (std::size_t c = 0; c < cells.size(); ++c)
                    if (!cells[c].empty()) table.setItem(span->first + r, static_cast<int>(c), NewCell(Q(cells[c])));
            }
        }
        if (columns > 0)
            emit model.dataChanged(model.index(span->first, 0),
                                   model.index(span->first + span->count - 1, columns - 1));
        table.setUpdatesEnabled(updates);
        table.setSortingEnabled(sorting);
        return 0;
    });
}

int QtUi::getTableCellVal(int panel, std::string_view control, int row, int column, std::string& text) {
    std::string cell;
    const int result = readTable(panel, control, [&](QTableWidget& table) {
        if (!HasCell(table, row, column)) return -1;
        if (const QTableWidgetItem* item = table.item(row - 1, column - 1)) cell = S(item->text());
        return 0;
    });
    if (result == 0) text = std::move(cell);
    return result;
}

int QtUi::getNumTableRows(int panel, std::string_view control, int& rows) {
    int count = 0;
    const int result = readTable(panel, control, [&](QTableWidget& table) {
        count = table.rowCount();
        return 0;
    });
    if (result == 0) rows = count;
    return result;
}

int QtUi::setActiveTableCell(int panel, std::string_view control, int row, int column) {
    return writeTable(panel, control, [row, column](QTableWidget& table) {
        if (!HasCell(table, row, column)) return -1;
        table.setCurrentCell(row - 1, column - 1);
        return 0;
    });
}

int QtUi::getActiveTableCell(int panel, std::string_view control, int& row, int& column) {
    int r = 0, c = 0;
    const int result = readTable(panel, control, [&](QTableWidget& table) {
        if (table.currentRow() >= 0 && table.currentColumn() >= 0) {
            r = table.currentRow() + 1;
            c = table.currentColumn() + 1;
        }
        return 0;
    });
    if (result == 0) {
        row = r;
        column = c;
    }
    return result;
}

// --- menus

int QtUi::getPanelMenuBar(int panel) { return known(panel) ? panel : -1; }

std::string QtUi::newMenuItem(int menuBar, std::string_view menu, std::string_view text, std::string_view callback) {
    if (!onUiThread() && !known(menuBar)) return {};
    return call<std::string>([&]() -> std::string {
        QWidget* root = panelWidget(menuBar);
        auto* m = root ? root->findChild<QMenu*>(Q(menu)) : nullptr;
        if (!m) return {};
        QAction* a = text.empty() ? m->addSeparator() : m->addAction(ToHotKey(Q(text)));
        const std::string base = std::string(menu) + "_" + (text.empty() ? std::string("SEPARATOR") : NameOf(text));
        std::string name = base;
        for (int n = 2; root->findChild<QObject*>(Q(name)); ++n) name = base + "_" + std::to_string(n);
        a->setObjectName(Q(name));
        if (!callback.empty()) connectMenuItem(menuBar, a, std::string(callback));
        return name;
    });
}

int QtUi::setMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute, int value) {
    const bool dimmed = attribute == "ATTR_DIMMED";
    if (!dimmed && attribute != "ATTR_CHECKED") return -1;
    return write(menuBar, [this, menuBar, item = std::string(item), dimmed, value] {
        QAction* a = MenuItem(panelWidget(menuBar), item);
        if (!a) return -1;
        if (dimmed) {
            a->setEnabled(value == 0);
        } else {
            if (value) a->setCheckable(true);
            a->setChecked(value != 0);
        }
        return 0;
    });
}

int QtUi::getMenuItemAttribute(int menuBar, std::string_view item, std::string_view attribute) {
    const bool dimmed = attribute == "ATTR_DIMMED";
    if (!dimmed && attribute != "ATTR_CHECKED") return -1;
    if (!onUiThread() && !known(menuBar)) return -1;
    return call<int>([&] {
        QAction* a = MenuItem(panelWidget(menuBar), item);
        if (!a) return -1;
        return int(dimmed ? !a->isEnabled() : a->isChecked());
    });
}

// --- the rest

void QtUi::setWaitCursor(bool busy) {
    auto job = [this, busy] {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            ++w_->cursorDepth;
        } else if (w_->cursorDepth > 0) {
            QApplication::restoreOverrideCursor();
            --w_->cursorDepth;
        }
    };
    if (onUiThread()) job();
    else post(job);
}

int QtUi::runUserInterface() {
    if (!onUiThread()) return -1;
    return QApplication::exec();
}

void QtUi::quitUserInterface(int code) {
    // Through the queue even on this thread: the loop ends once the callback
    // that asks for it has returned.
    post([code] { QCoreApplication::exit(code); });
}

void QtUi::whenReadable(int fd, std::function<void()> callback) {
    post([this, fd, callback = std::move(callback)] {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &w_->context);
        QObject::connect(notifier, &QSocketNotifier::activated, &w_->context, [notifier, callback] {
            // Once: the descriptor stays readable, as it was left unread.
            notifier->setEnabled(false);
            callback();
        });
    });
}

}  // namespace ui
