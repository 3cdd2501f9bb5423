#pragma once
// What the files of the Qt backend share: conversions between control values
// and Qt's types, the value and attribute table of each control kind, the
// user-interface thread's state and the hand-over's call template. Private to
// platform/ui.

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUiLoader>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/qt_ui.hpp"
#include "platform/ui/qt_widgets.hpp"

namespace ui {
namespace detail {

// Pending jobs per queue: a stuck thread costs at most this much memory.
constexpr std::size_t kMaxQueued = 4096;
// Dynamic property on a panel's top widget: its handle.
constexpr const char* kHandleProperty = "uiHandle";
// Set on a button pressed during a draw-only pass: the click that ends that
// press is not taken, whenever it comes.
constexpr const char* kPressedWhileHeld = "uiPressedWhileHeld";

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

int ToInt(const CtrlValue& v);
double ToDouble(const CtrlValue& v);
QString ToText(const CtrlValue& v);
// "__Exit" -> "&Exit"; a literal '&' stays visible.
QString ToHotKey(const QString& text);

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

class CloseFilter;

enum class Attr {
    Visible, Dimmed, LabelText, TextColor, FillColor, FrameColor, OnColor, OffColor,
    MinValue, MaxValue, PasswordMask, CtrlIndex, ActiveCtrl, ColorRamp,
    // A text box's lines (read only): the first one in view, how many are in
    // view, how many there are.
    FirstVisibleLine, VisibleLines, TotalLines,
};

std::optional<Attr> AttrOf(std::string_view name);
// A control's value and attributes by its kind; -1 / nothing for a kind
// that has no such thing.
int SetValue(QObject* o, const CtrlValue& v);
std::optional<CtrlValue> GetValue(QObject* o);
int SetAttribute(QObject* o, Attr attr, const CtrlValue& v);
std::optional<CtrlValue> GetAttribute(QObject* o, Attr attr);
// A control whose value the user cannot change: only the program's writes do.
bool IsDisplayOnly(const QObject* o);

}  // namespace detail

struct QtUi::Widgets {
    struct Panel {
        std::string name;
        std::unique_ptr<QWidget> owned;  // top-level panels; a child panel belongs to its parent's widget
        QPointer<QWidget> widget;
        // Controls by name as found: a search of the whole panel for every
        // write is most of what a write costs.
        std::map<std::string, QPointer<QObject>, std::less<>> controls;
    };
    detail::PanelLoader loader;
    std::map<int, Panel> panels;
    std::vector<int> popups;  // bottom to top
    bool programmatic = false;
    // Inside a draw-only pass (processDrawEvents): a callback holds the
    // thread, and what a user does meanwhile is not taken.
    int drawOnly = 0;
    int cursorDepth = 0;
    std::map<std::string, std::unique_ptr<QMessageBox>, std::less<>> notices;
    std::unique_ptr<QMenu> trayMenu;
    std::unique_ptr<QSystemTrayIcon> tray;  // after the menu: it uses it
    TrayCallback trayCallback;
    // Last, so it goes first: with it go every connection to our handlers,
    // the close filter and the wake-up notifier.
    QObject context;
    detail::CloseFilter* closeFilter = nullptr;
};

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

}  // namespace ui
