#include "platform/ui/qt_ui.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QThread>
#include <QUiLoader>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ui/qt_widgets.hpp"

namespace ui {
namespace {

// Pending jobs per queue: a stuck thread costs at most this much memory.
constexpr std::size_t kMaxQueued = 4096;
// Dynamic property on a panel's top widget: its handle.
constexpr const char* kHandleProperty = "uiHandle";

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

int ToInt(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    double d = 0;
    if (const double* x = std::get_if<double>(&v)) d = *x;
    else d = Q(std::get<std::string>(v)).trimmed().toDouble();  // 0 when not a number
    if (!std::isfinite(d)) return 0;
    return static_cast<int>(std::lround(std::clamp(d, double(INT_MIN), double(INT_MAX))));
}

double ToDouble(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) return *d;
    return Q(std::get<std::string>(v)).trimmed().toDouble();
}

QString ToText(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return QString::number(*i);
    if (const double* d = std::get_if<double>(&v)) return QString::number(*d, 'g', 15);
    return Q(std::get<std::string>(v));
}

// "__Exit" -> "&Exit"; a literal '&' stays visible.
QString ToHotKey(const QString& text) {
    QString out = text;
    out.replace('&', QStringLiteral("&&"));
    out.replace(QStringLiteral("__"), QStringLiteral("&"));
    return out;
}

// Texts of panel files: those without "__" may already be in Qt's form.
QString PanelText(const QString& text) { return text.contains(QStringLiteral("__")) ? ToHotKey(text) : text; }

QColor ColorOf(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
int RgbOf(const QColor& c) { return static_cast<int>(c.rgb() & 0xFFFFFF); }

// Cuts to at most n bytes without splitting a UTF-8 sequence.
std::string Cut(std::string s, int n) {
    if (n <= 0 || s.size() <= static_cast<std::size_t>(n)) return s;
    std::size_t end = static_cast<std::size_t>(n);
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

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

// Makes the instruments of qt_widgets.hpp by their class names.
class PanelLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        // The loader hands each widget to its parent (or to us for the top one).
        if (className == QLatin1String("Lamp")) w = new Lamp(parent);
        else if (className == QLatin1String("Thermometer")) w = new Thermometer(parent);
        else if (className == QLatin1String("Meter")) w = new Meter(parent);
        else return QUiLoader::createWidget(className, parent, name);
        w->setObjectName(name);
        return w;
    }
};

// The close box (and Escape in a dialog) goes to the panel's callback; the
// window itself never closes on its own, the callback decides.
class CloseFilter : public QObject {
public:
    CloseFilter(std::function<void(QWidget*)> onClose, QObject* parent)
        : QObject(parent), onClose_(std::move(onClose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress && qobject_cast<QDialog*>(watched) &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (event->type() != QEvent::Close && !escape) return false;
        event->ignore();
        if (auto* w = qobject_cast<QWidget*>(watched)) onClose_(w);
        return true;
    }

private:
    std::function<void(QWidget*)> onClose_;
};

enum class Attr {
    Visible, Dimmed, LabelText, TextColor, FillColor, FrameColor, OnColor, OffColor,
    MinValue, MaxValue, PasswordMask, CtrlIndex,
};

std::optional<Attr> AttrOf(std::string_view name) {
    static const std::pair<std::string_view, Attr> kNames[] = {
        {"ATTR_VISIBLE", Attr::Visible},       {"ATTR_DIMMED", Attr::Dimmed},
        {"ATTR_LABEL_TEXT", Attr::LabelText},  {"ATTR_TEXT_COLOR", Attr::TextColor},
        {"ATTR_FILL_COLOR", Attr::FillColor},  {"ATTR_FRAME_COLOR", Attr::FrameColor},
        {"ATTR_ON_COLOR", Attr::OnColor},      {"ATTR_OFF_COLOR", Attr::OffColor},
        {"ATTR_MIN_VALUE", Attr::MinValue},    {"ATTR_MAX_VALUE", Attr::MaxValue},
        {"ATTR_PASSWORD_MASK", Attr::PasswordMask}, {"ATTR_CTRL_INDEX", Attr::CtrlIndex},
    };
    for (const auto& [n, a] : kNames)
        if (n == name) return a;
    return std::nullopt;
}

int SetValue(QObject* o, const CtrlValue& v) {
    if (auto* w = qobject_cast<QLabel*>(o)) w->setText(ToText(v));
    else if (auto* w = qobject_cast<QLineEdit*>(o)) w->setText(ToText(v));
    else if (auto* w = qobject_cast<QTextEdit*>(o)) w->setPlainText(ToText(v));
    else if (auto* w = qobject_cast<QPlainTextEdit*>(o)) w->setPlainText(ToText(v));
    else if (auto* w = qobject_cast<QAbstractButton*>(o)) {
        if (w->isCheckable()) w->setChecked(ToInt(v) != 0);
        else w->setText(ToHotKey(ToText(v)));
    } else if (auto* w = qobject_cast<QSpinBox*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) w->setValue(ToDouble(v));
    else if (auto* w = qobject_cast<QAbstractSlider*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QProgressBar*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QComboBox*>(o)) {
        if (!std::holds_alternative<std::string>(v)) {
            w->setCurrentIndex(ToInt(v));
        } else {
            const int index = w->findText(ToText(v));
            if (index >= 0) w->setCurrentIndex(index);
            else if (w->isEditable()) w->setEditText(ToText(v));
            else return -1;
        }
    } else if (auto* w = qobject_cast<Lamp*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<ScaledInstrument*>(o)) w->setValue(ToDouble(v));
    else return -1;
    return 0;
}

std::optional<CtrlValue> GetValue(QObject* o) {
    if (auto* w = qobject_cast<QLabel*>(o)) return S(w->text());
    if (auto* w = qobject_cast<QLineEdit*>(o)) return S(w->text());
    if (auto* w = qobject_cast<QTextEdit*>(o)) return S(w->toPlainText());
    if (auto* w = qobject_cast<QPlainTextEdit*>(o)) return S(w->toPlainText());
    if (auto* w = qobject_cast<QAbstractButton*>(o)) {
        if (w->isCheckable()) return int(w->isChecked());
        return FromHotKeyText(S(w->text()));
    }
    if (auto* w = qobject_cast<QSpinBox*>(o)) return w->value();
    if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) return w->value();
    if (auto* w = qobject_cast<QAbstractSlider*>(o)) return w->value();
    if (auto* w = qobject_cast<QProgressBar*>(o)) return w->value();
    if (auto* w = qobject_cast<QComboBox*>(o)) return w->currentIndex();
    if (auto* w = qobject_cast<Lamp*>(o)) return w->value();
    if (auto* w = qobject_cast<ScaledInstrument*>(o)) return w->value();
    return std::nullopt;
}

// Minimum or maximum of a ranged control.
int SetBound(QObject* o, bool max, const CtrlValue& v) {
    if (auto* w = qobject_cast<QSpinBox*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) max ? w->setMaximum(ToDouble(v)) : w->setMinimum(ToDouble(v));
    else if (auto* w = qobject_cast<QAbstractSlider*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<QProgressBar*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<ScaledInstrument*>(o))
        max ? w->setMaximum(ToDouble(v)) : w->setMinimum(ToDouble(v));
    else return -1;
    return 0;
}

std::optional<CtrlValue> GetBound(QObject* o, bool max) {
    if (auto* w = qobject_cast<QSpinBox*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QAbstractSlider*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QProgressBar*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<ScaledInstrument*>(o)) return max ? w->maximum() : w->minimum();
    return std::nullopt;
}

int SetAttribute(QObject* o, Attr attr, const CtrlValue& v) {
    auto* w = qobject_cast<QWidget*>(o);
    auto* a = qobject_cast<QAction*>(o);
    switch (attr) {
    case Attr::Visible:
        if (w) w->setVisible(ToInt(v) != 0);
        else if (a) a->setVisible(ToInt(v) != 0);
        else return -1;
        return 0;
    case Attr::Dimmed:
        if (w) w->setEnabled(ToInt(v) == 0);
        else if (a) a->setEnabled(ToInt(v) == 0);
        else return -1;
        return 0;
    case Attr::LabelText: {
        const QString t = ToText(v);
        if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(ToHotKey(t));
        else if (auto* l = qobject_cast<QLabel*>(o)) l->setText(t);
        else if (auto* g = qobject_cast<QGroupBox*>(o)) g->setTitle(ToHotKey(t));
        else if (auto* m = qobject_cast<QMenu*>(o)) m->setTitle(ToHotKey(t));
        else if (a) a->setText(ToHotKey(t));
        else if (auto* s = qobject_cast<ScaledInstrument*>(o)) s->setUnit(t);
        else return -1;
        return 0;
    }
    case Attr::TextColor: {
        if (!w) return -1;
        QPalette p = w->palette();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(role, ColorOf(ToInt(v)));
        w->setPalette(p);
        return 0;
    }
    case Attr::FillColor: {
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) {
            s->setFillColor(ColorOf(ToInt(v)));
            return 0;
        }
        if (!w) return -1;
        QPalette p = w->palette();
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) p.setColor(role, ColorOf(ToInt(v)));
        w->setPalette(p);
        w->setAutoFillBackground(true);
        return 0;
    }
    case Attr::FrameColor:
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) {
            s->setFrameColor(ColorOf(ToInt(v)));
            return 0;
        }
        return -1;
    case Attr::OnColor:
    case Attr::OffColor:
        if (auto* l = qobject_cast<Lamp*>(o)) {
            attr == Attr::OnColor ? l->setOnColor(ColorOf(ToInt(v))) : l->setOffColor(ColorOf(ToInt(v)));
            return 0;
        }
        return -1;
    case Attr::MinValue:
    case Attr::MaxValue:
        return SetBound(o, attr == Attr::MaxValue, v);
    case Attr::PasswordMask:
        if (auto* e = qobject_cast<QLineEdit*>(o)) {
            const bool masked =
                std::holds_alternative<std::string>(v) ? !std::get<std::string>(v).empty() : ToInt(v) != 0;
            e->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
            return 0;
        }
        return -1;
    case Attr::CtrlIndex:
        if (auto* c = qobject_cast<QComboBox*>(o)) {
            c->setCurrentIndex(ToInt(v));
            return 0;
        }
        return -1;
    }
    return -1;
}

std::optional<CtrlValue> GetAttribute(QObject* o, Attr attr) {
    auto* w = qobject_cast<QWidget*>(o);
    auto* a = qobject_cast<QAction*>(o);
    switch (attr) {
    case Attr::Visible:
        if (w) return int(!w->isHidden());
        if (a) return int(a->isVisible());
        return std::nullopt;
    case Attr::Dimmed:
        if (w) return int(!w->isEnabled());
        if (a) return int(!a->isEnabled());
        return std::nullopt;
    case Attr::LabelText:
        if (auto* b = qobject_cast<QAbstractButton*>(o)) return FromHotKeyText(S(b->text()));
        if (auto* l = qobject_cast<QLabel*>(o)) return S(l->text());
        if (auto* g = qobject_cast<QGroupBox*>(o)) return FromHotKeyText(S(g->title()));
        if (auto* m = qobject_cast<QMenu*>(o)) return FromHotKeyText(S(m->title()));
        if (a) return FromHotKeyText(S(a->text()));
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) return S(s->unit());
        return std::nullopt;
    case Attr::TextColor:
        if (w) return RgbOf(w->palette().color(w->foregroundRole()));
        return std::nullopt;
    case Attr::FillColor:
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) return RgbOf(s->fillColor());
        if (w) return RgbOf(w->palette().color(w->backgroundRole()));
        return std::nullopt;
    case Attr::FrameColor:
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) return RgbOf(s->frameColor());
        return std::nullopt;
    case Attr::OnColor:
    case Attr::OffColor:
        if (auto* l = qobject_cast<Lamp*>(o)) return RgbOf(attr == Attr::OnColor ? l->onColor() : l->offColor());
        return std::nullopt;
    case Attr::MinValue:
    case Attr::MaxValue:
        return GetBound(o, attr == Attr::MaxValue);
    case Attr::PasswordMask:
        if (auto* e = qobject_cast<QLineEdit*>(o)) return std::string(e->echoMode() == QLineEdit::Password ? "*" : "");
        return std::nullopt;
    case Attr::CtrlIndex:
        if (auto* c = qobject_cast<QComboBox*>(o)) return c->currentIndex();
        return std::nullopt;
    }
    return std::nullopt;
}

// A menu item by name; a submenu counts as the item that opens it.
QAction* MenuItem(QWidget* root, std::string_view name) {
    if (!root || name.empty()) return nullptr;
    if (auto* a = root->findChild<QAction*>(Q(name))) return a;
    if (auto* m = root->findChild<QMenu*>(Q(name))) return m->menuAction();
    return nullptr;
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

// Used when the icon file is missing: a battery, two thirds full.
QIcon DefaultTrayIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3, 8, 24, 16), 2, 2);
    p.setBrush(Qt::black);
    p.drawRect(QRectF(27, 13, 3, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0xB0, 0x20));
    p.drawRect(QRectF(5, 10, 14, 12));
    p.end();
    return QIcon(pixmap);
}

}  // namespace

std::string FromHotKeyText(std::string_view qtText) {
    std::string out;
    for (std::size_t i = 0; i < qtText.size(); ++i) {
        if (qtText[i] != '&') {
            out += qtText[i];
        } else if (i + 1 < qtText.size() && qtText[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (i + 1 < qtText.size()) {
            out += "__";
        }
    }
    return out;
}

std::string CtrlValueText(const CtrlValue& value) { return S(ToText(value)); }

struct QtUi::Widgets {
    struct Panel {
        std::string name;
        std::unique_ptr<QWidget> owned;  // top-level panels; a child panel belongs to its parent's widget
        QPointer<QWidget> widget;
    };
    PanelLoader loader;
    std::map<int, Panel> panels;
    std::vector<int> popups;  // bottom to top
    bool programmatic = false;
    int cursorDepth = 0;
    std::map<std::string, std::unique_ptr<QMessageBox>, std::less<>> notices;
    std::unique_ptr<QMenu> trayMenu;
    std::unique_ptr<QSystemTrayIcon> tray;  // after the menu: it uses it
    TrayCallback trayCallback;
    // Last, so it goes first: with it go every connection to our handlers,
    // the close filter and the wake-up notifier.
    QObject context;
    CloseFilter* closeFilter = nullptr;
};

QtUi::QtUi() : uiThread_(std::this_thread::get_id()), w_(std::make_unique<Widgets>()) {
    // The program lives in the tray: closing its last box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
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
            const std::string callback = S(root->property("callback").toString());
            if (!callback.empty()) fireCtrl(root->property(kHandleProperty).toInt(), "", callback, EVENT_CLOSE, 0);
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
// the shutdown request wakes. Calls these libraries make into the C library
// are therefore not checked; our code, including all it shares with the
// user-interface thread, still is.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libglib-2.0.so\n";
}
#endif

std::shared_ptr<QtUi> MakeQtUi() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    return std::make_shared<QtUi>();
}

// --- thread hand-over

bool QtUi::known(int panel) const {
    std::lock_guard lock(mutex_);
    return handles_.count(panel) != 0;
}

void QtUi::forget(int panel) {
    std::lock_guard lock(mutex_);
    handles_.erase(panel);
}

void QtUi::post(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        // The user-interface thread itself never waits: it is the one that drains.
        if (!onUiThread()) cv_.wait(lock, [&] { return uiJobs_.size() < kMaxQueued; });
        uiJobs_.push_back(std::move(job));
    }
    wake();
}

void QtUi::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void QtUi::runUiJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (uiJobs_.empty()) return;
            job = std::move(uiJobs_.front());
            uiJobs_.pop_front();
        }
        cv_.notify_all();
        job();
    }
}

int QtUi::write(int panel, std::function<int()> job) {
    if (onUiThread()) return job();
    if (!known(panel)) return -1;
    post([job = std::move(job)] { job(); });
    return 0;
}

template <typename R>
R QtUi::call(std::function<R()> fn, bool runOwnCallbacks) {
    if (onUiThread()) return fn();
    std::optional<R> result;
    bool done = false;
    post([&] {
        R r = fn();
        {
            std::lock_guard lock(mutex_);
            result = std::move(r);
            done = true;
        }
        cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    while (!done) {
        if (runOwnCallbacks) {
            auto jobs = takeOwnJobs();
            if (!jobs.empty()) {
                lock.unlock();
                for (auto& job : jobs) job();
                jobs.clear();
                lock.lock();
                continue;
            }
        }
        cv_.wait(lock);
    }
    return std::move(*result);
}

std::deque<std::function<void()>> QtUi::takeOwnJobs() {
    auto it = threadJobs_.find(std::this_thread::get_id());
    if (it == threadJobs_.end()) return {};
    auto jobs = std::move(it->second);
    threadJobs_.erase(it);
    return jobs;
}

void QtUi::dispatch(int panel, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(panel);
        if (it == handles_.end()) return;
        if (it->second.owner != uiThread_) {
            auto& queue = threadJobs_[it->second.owner];
            // A thread that stopped processing loses clicks rather than memory.
            if (queue.size() < kMaxQueued) queue.push_back(std::move(job));
            cv_.notify_all();
            return;
        }
    }
    job();
}

void QtUi::processSystemEvents() {
    if (onUiThread()) {
        runUiJobs();
        QCoreApplication::processEvents();
        return;
    }
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs = takeOwnJobs();
    }
    for (auto& job : jobs) job();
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
    root->setProperty(kHandleProperty, handle);
    root->installEventFilter(w_->closeFilter);
    QObject* ctx = &w_->context;
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.prepend(root);
    for (QObject* o : objects) {
        // Enter in a text field belongs to the field: no button of a dialog
        // panel takes it as its own.
        if (auto* pb = qobject_cast<QPushButton*>(o)) pb->setAutoDefault(false);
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
            QObject::connect(b, &QAbstractButton::clicked, ctx, [commit] { commit(0); });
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
    const QString n = Q(name);
    if (root->objectName() == n) return root;
    if (auto* w = root->findChild<QWidget*>(n)) return w;
    return root->findChild<QAction*>(n);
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

int QtUi::displayPanel(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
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
        return 0;
    });
}

int QtUi::installPopup(int panel) {
    return write(panel, [this, panel] {
        QWidget* w = panelWidget(panel);
        if (!w) return -1;
        w->hide();  // modality only takes effect on the next show
        w->setWindowModality(Qt::ApplicationModal);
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
    return write(panel, [this, panel, control = std::string(control), value] {
        QObject* o = findControl(panel, control);
        if (!o) return -1;
        Programmatic guard(w_->programmatic);
        return SetValue(o, value);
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
    return write(panel, [this, panel, control = std::string(control), attr = *attr, value] {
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

// --- dialogs

std::optional<Answer> QtUi::respond(Dialog dialog) {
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
    call<int>(
        [&] {
            QMessageBox box(QMessageBox::Information, Q(title), Q(message), QMessageBox::Ok);
            box.exec();
            return 0;
        },
        true);
}

int QtUi::confirmPopup(std::string_view title, std::string_view message) {
    if (auto a = respond(Dialog{Dialog::Kind::Confirm, std::string(title), std::string(message)})) return a->button;
    return call<int>(
        [&] {
            QMessageBox box(QMessageBox::Question, Q(title), Q(message), QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            return box.exec() == QMessageBox::Yes ? 1 : 0;
        },
        true);
}

std::optional<std::string> QtUi::promptPopup(std::string_view title, std::string_view message, int maxLength) {
    if (auto a = respond(Dialog{Dialog::Kind::Prompt, std::string(title), std::string(message)})) {
        if (a->button == 0) return std::nullopt;
        return Cut(std::move(a->text), maxLength);
    }
    return call<std::optional<std::string>>(
        [&]() -> std::optional<std::string> {
            QInputDialog dialog;
            dialog.setWindowTitle(Q(title));
            dialog.setLabelText(Q(message));
            dialog.setInputMode(QInputDialog::TextInput);
            if (auto* edit = dialog.findChild<QLineEdit*>(); edit && maxLength > 0) edit->setMaxLength(maxLength);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return Cut(S(dialog.textValue()), maxLength);
        },
        true);
}

std::optional<std::string> QtUi::fileSelectPopup(std::string_view directory, std::string_view defaultName,
                                                 std::string_view filter, std::string_view title, bool save) {
    if (auto a = respond(Dialog{Dialog::Kind::FileSelect, std::string(title), std::string(defaultName)})) {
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
            if (!defaultName.empty()) dialog.selectFile(Q(defaultName));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return S(dialog.selectedFiles().front());
        },
        true);
}

void QtUi::noticePopup(std::string_view kind, std::string_view title, std::string_view message) {
    std::string k(kind);
    std::uint64_t serial = 0;
    bool answered = false;
    {
        std::lock_guard lock(mutex_);
        if (openNotices_.count(k)) return;
        serial = ++noticeSerial_;
        openNotices_[k] = serial;
        dialogs_.push_back(Dialog{Dialog::Kind::Notice, std::string(title), std::string(message)});
        if (dialogs_.size() > kMaxDialogs) dialogs_.pop_front();
        answered = static_cast<bool>(responder_);
    }
    if (answered) return;  // stays open until dismissNotice
    if (onUiThread()) {
        showNotice(k, serial, std::string(title), std::string(message));
        return;
    }
    post([this, k = std::move(k), serial, t = std::string(title), m = std::string(message)] {
        showNotice(k, serial, t, m);
    });
}

void QtUi::showNotice(const std::string& kind, std::uint64_t serial, const std::string& title,
                      const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        auto it = openNotices_.find(kind);
        if (it == openNotices_.end() || it->second != serial) return;  // dismissed before it was shown
    }
    closeNoticeBox(kind);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, Q(title), Q(text), QMessageBox::Ok);
    // Modal like the popups, so it can be answered while one of them is open
    // (a window opened later takes the input); shown without waiting.
    box->setWindowModality(Qt::ApplicationModal);
    QMessageBox* shown = box.get();
    QObject::connect(shown, &QMessageBox::finished, &w_->context, [this, kind, serial, shown] {
        {
            std::lock_guard lock(mutex_);
            auto it = openNotices_.find(kind);
            if (it != openNotices_.end() && it->second == serial) openNotices_.erase(it);
        }
        auto it = w_->notices.find(kind);
        if (it != w_->notices.end() && it->second.get() == shown) closeNoticeBox(kind);
    });
    shown->show();
    shown->raise();
    w_->notices[kind] = std::move(box);
}

void QtUi::closeNoticeBox(const std::string& kind) {
    auto it = w_->notices.find(kind);
    if (it == w_->notices.end()) return;
    std::unique_ptr<QMessageBox> box = std::move(it->second);
    w_->notices.erase(it);
    box->hide();
    box.release()->deleteLater();  // may be inside its own signal
}

void QtUi::dismissNotice(std::string_view kind) {
    std::string k(kind);
    {
        std::lock_guard lock(mutex_);
        openNotices_.erase(k);
    }
    if (onUiThread()) closeNoticeBox(k);
    else post([this, k] { closeNoticeBox(k); });
}

// --- tray

int QtUi::installTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) {
    return call<int>([&] { return doInstallTray(std::string(iconFile), std::string(tooltip), std::move(callback)); });
}

int QtUi::doInstallTray(const std::string& iconFile, const std::string& tooltip, TrayCallback callback) {
    doRemoveTray();
    w_->trayMenu = std::make_unique<QMenu>();
    w_->trayCallback = std::move(callback);
    QString tip = Q(tooltip);
    tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    {
        std::lock_guard lock(mutex_);
        trayTooltip_ = S(tip);
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return 1;
    QIcon icon;
    if (!iconFile.empty() && QFileInfo::exists(Q(iconFile))) icon = QIcon(Q(iconFile));
    if (icon.isNull() || icon.availableSizes().isEmpty()) icon = DefaultTrayIcon();
    w_->tray = std::make_unique<QSystemTrayIcon>(icon);
    w_->tray->setToolTip(tip);
    w_->tray->setContextMenu(w_->trayMenu.get());
    w_->tray->show();
    return 0;
}

int QtUi::insertTrayMenuItem(std::string_view text) {
    return call<int>([&] {
        if (!w_->trayMenu) return -1;
        QAction* a = text.empty() ? w_->trayMenu->addSeparator() : w_->trayMenu->addAction(Q(text).replace('&', "&&"));
        const int item = static_cast<int>(w_->trayMenu->actions().size());
        QObject::connect(a, &QAction::triggered, &w_->context, [this, item] { doChooseTray(item); });
        return item;
    });
}

int QtUi::setTrayMenuItemDimmed(int item, bool dimmed) {
    return call<int>([&] {
        if (!w_->trayMenu) return -1;
        const auto actions = w_->trayMenu->actions();
        if (item < 1 || item > actions.size()) return -1;
        actions[item - 1]->setEnabled(!dimmed);
        return 0;
    });
}

int QtUi::removeTrayIcon() {
    return call<int>([&] {
        doRemoveTray();
        return 0;
    });
}

void QtUi::doRemoveTray() {
    // Later, not now: the removal may come from the tray menu's own callback.
    if (w_->tray) {
        w_->tray->hide();
        w_->tray.release()->deleteLater();
    }
    if (w_->trayMenu) w_->trayMenu.release()->deleteLater();
    w_->trayCallback = nullptr;
}

int QtUi::chooseTrayItem(int item) {
    return call<int>([&] { return doChooseTray(item); });
}

int QtUi::doChooseTray(int item) {
    if (!w_->trayMenu) return -1;
    const auto actions = w_->trayMenu->actions();
    if (item < 1 || item > actions.size()) return -1;
    const QAction* a = actions[item - 1];
    if (a->isSeparator() || !a->isEnabled()) return -1;
    TrayCallback cb = w_->trayCallback;  // the callback may remove the tray
    return cb ? cb(0, item) : -1;
}

std::vector<std::pair<std::string, bool>> QtUi::trayItems() const {
    std::vector<std::pair<std::string, bool>> out;
    if (!w_->trayMenu) return out;
    for (const QAction* a : w_->trayMenu->actions()) out.emplace_back(FromHotKeyText(S(a->text())), !a->isEnabled());
    return out;
}

std::string QtUi::trayTooltip() const {
    std::lock_guard lock(mutex_);
    return trayTooltip_;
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

}  // namespace ui
