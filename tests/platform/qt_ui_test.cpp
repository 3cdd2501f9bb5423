// The Qt backend of the user-interface layer, driven offscreen with the panel
// files in ui_fixtures/ (and, for what assistive technology reads, with the
// program's own).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/system/clock.hpp"
#include "platform/ui/qt_ui.hpp"
#include "platform/ui/qt_widgets.hpp"
#include "platform/ui/recording_ui.hpp"
#include "platform/ui/test_control.hpp"
#include "tests/support/fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::Fd;
using testing_support::TempDir;
using namespace std::chrono_literals;

// Passed to loadPanel as the panel file of the fixture panels TESTP, POPUP and TECH.
constexpr const char* kFixtures = UI_FIXTURES;

// One QApplication for the whole program, made before the first test and
// gone before the program's statics.
class QtEnvironment : public ::testing::Environment {
public:
    // QApplication keeps references to argc and argv, so both live in this object as long as the
    // application does.
    void SetUp() override { app_.emplace(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // A writable array, since argv holds char*. "qt_ui_test" takes 10 characters plus the NUL,
    // within 12.
    char name_[12] = "qt_ui_test";
    char* argv_[2] = {name_, nullptr};
    // Held in an optional so that it is built in SetUp and destroyed in TearDown, not at static
    // destruction.
    std::optional<QApplication> app_;
};
// gtest owns registered environments.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Patience for work handed between threads; a broken hand-over fails the test
// instead of hanging it.
constexpr auto kPatience = 20s;

// Calls processSystemEvents until done() holds. It returns false once kPatience has passed, so a
// lost hand-over fails the test instead of hanging it. done is checked before each pump, so a
// condition already true returns at once.
template <typename Done>
bool PumpUntil(ui::QtUi& screen, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        screen.processSystemEvents();
        std::this_thread::yield();
    }
    return true;
}

// What one control callback saw. thread records which thread ran it, so tests can check where
// callbacks run.
struct Call {
    int panel;
    std::string control;
    int event;
    int data1;
    std::thread::id thread;
};

class QtUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = ui::MakeQtUi();
        ASSERT_TRUE(screen);
    }
    // Every callback name the tests install is cleared here. The recorders capture test-local
    // vectors by reference, and those vectors die with the test. Posted DeferredDelete events are
    // then sent, so widgets scheduled with deleteLater are gone before the next test.
    void TearDown() override {
        for (const char* name :
             {"PanelCb", "EditCb", "CheckCb", "ButtonCb", "SpinCb", "ComboCb", "Exit_Callback", "ExitSlideCallback"})
            ui::InstallCallback(name, nullptr);
        for (const char* name : {"ExitCb", "EmailCb", "BuzzerCb", "AddedCb"}) ui::InstallMenuCallback(name, nullptr);
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Parent 0 loads a top-level panel.
    int load(const char* panel) { return screen->loadPanel(0, kFixtures, panel); }
    // Loads each panel of the program's panel files in turn and hands it on
    // (its name, handle and window); discarded afterwards.
    void forEachProgramPanel(const std::function<void(const std::string&, int, QWidget*)>& check) {
        // Walks the .ui files under the ":/panels" resource. Example: ":/panels/SETUP/MAIL.ui"
        // loads panel "MAIL" from "SETUP.uir", because the file is the folder name plus ".uir" and
        // the panel is the base name.
        for (QDirIterator it(":/panels", {"*.ui"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QFileInfo file(it.next());
            const std::string name = file.baseName().toStdString();
            SCOPED_TRACE(name);
            const int p = screen->loadPanel(0, (file.dir().dirName() + ".uir").toStdString(), name);
            ASSERT_GT(p, 0);
            check(name, p, screen->panelWidget(p));
            screen->discardPanel(p);
        }
    }

    // Records the calls of a control callback.
    void record(const char* name, std::vector<Call>& calls) {
        // Returns 0 for every call. The vector must outlive the installation, which TearDown ends.
        ui::InstallCallback(name, [&calls](int panel, std::string_view control, int event, int data1, int) {
            calls.push_back({panel, std::string(control), event, data1, std::this_thread::get_id()});
            return 0;
        });
    }

    template <typename T>
    T* control(int panel, const char* name) {
        // nullptr both when no control has that name and when it is not a T.
        return qobject_cast<T*>(screen->findControl(panel, name));
    }

    // The read must succeed. On failure the default CtrlValue is returned after the test has been
    // marked failed.
    ui::CtrlValue value(int panel, const char* name) {
        ui::CtrlValue v;
        EXPECT_EQ(screen->getCtrlVal(panel, name, v), 0) << name;
        return v;
    }

    ui::CtrlValue attribute(int panel, const char* name, const char* attr) {
        ui::CtrlValue v;
        EXPECT_EQ(screen->getCtrlAttribute(panel, name, attr, v), 0) << name << " " << attr;
        return v;
    }

    std::shared_ptr<ui::QtUi> screen;
};

// --- panels and controls

TEST_F(QtUiTest, ValuesOfEveryControlKind) {
    const int p = load("TESTP");
    ASSERT_GT(p, 0);
    struct Case {
        const char* control;
        ui::CtrlValue set;
        ui::CtrlValue expected;
    };
    // Values are converted to each control's kind. A label given 42 reads "42". A spin box given "
    // 12" reads 12, and given 3.6 reads 4. A combo given "Beta" reads its index 1. A meter given
    // 12 reads 12.0. In the text box "\n\r" also counts as one line end: a, b, c and d end their
    // lines, the two "\n\r" after d give an empty line, then e.
    const Case cases[] = {
        {"TESTP_LABEL", std::string("hello"), std::string("hello")},
        {"TESTP_LABEL", 42, std::string("42")},
        {"TESTP_EDIT", std::string("abc"), std::string("abc")},
        {"TESTP_EDIT", 2.5, std::string("2.5")},
        {"TESTP_TEXT", std::string("one\ntwo"), std::string("one\ntwo")},
        // Every line end the program writes is one line of the box.
        {"TESTP_TEXT", std::string("a\n\rb\r\nc\rd\n\r\n\re"), std::string("a\nb\nc\nd\n\ne")},
        {"TESTP_CHECK", 1, 1},
        {"TESTP_CHECK", 0, 0},
        {"TESTP_BUTTON", std::string("__Cancel"), std::string("__Cancel")},
        {"TESTP_SPIN", 7, 7},
        {"TESTP_SPIN", std::string(" 12"), 12},
        {"TESTP_SPIN", 3.6, 4},
        {"TESTP_DSPIN", 2.5, 2.5},
        {"TESTP_SLIDER", 30, 30},
        {"TESTP_PROGRESS", 55, 55},
        {"TESTP_COMBO", 2, 2},
        {"TESTP_COMBO", std::string("Beta"), 1},
        {"TESTP_LAMP", 1, 1},
        {"TESTP_THERM", 36.6, 36.6},
        {"TESTP_METER", 12, 12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(screen->setCtrlVal(p, c.control, c.set), 0);
        EXPECT_EQ(value(p, c.control), c.expected);
    }
    // The "__" hot-key mark becomes Qt's '&' on the widget, while the value reads back as it was
    // set.
    EXPECT_EQ(control<QAbstractButton>(p, "TESTP_BUTTON")->text(), "&Cancel");
    // A text that is not among the combo's items is refused with -1, and the index stays 1 from
    // "Beta".
    EXPECT_EQ(screen->setCtrlVal(p, "TESTP_COMBO", std::string("Delta")), -1);
    EXPECT_EQ(value(p, "TESTP_COMBO"), ui::CtrlValue(1));

    ui::CtrlValue v;
    // An unknown control name fails both ways with a negative code.
    EXPECT_LT(screen->setCtrlVal(p, "NO_SUCH", 1), 0);
    EXPECT_LT(screen->getCtrlVal(p, "NO_SUCH", v), 0);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // Installed as an event filter on w. Qt drops the filter when this object is destroyed, so a
    // stack instance counts only while it lives.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // false lets the paint reach the widget, so counting does not change what is drawn.
        return false;
    }
};

// Delivers the repaints that updates have asked for.
void Repaint() {
    // Several rounds, so events posted while earlier ones are handled are delivered as well.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST_F(QtUiTest, UnchangedValueOrSettingCostsNoRepaint) {
    const int p = load("TESTP");
    ASSERT_GT(p, 0);
    // Shown, so that updates lead to real paint events.
    screen->displayPanel(p);
    struct Case {
        const char* control;
        const char* attr;  // nullptr: the value
        ui::CtrlValue first, second;
    };
    // Each case sets a value, or an attribute when attr is set, twice to first and then to second.
    // Repeating first must draw nothing, and changing to second must draw.
    const Case cases[] = {
        {"TESTP_LABEL", nullptr, std::string("12:34"), std::string("12 34")},
        {"TESTP_PROGRESS", nullptr, 40, 50},
        {"TESTP_LAMP", nullptr, 1, 0},
        {"TESTP_LAMP", "ATTR_ON_COLOR", 0xFF0000, 0x00FF00},
        {"TESTP_LAMP", "ATTR_OFF_COLOR", 0x101010, 0x202020},
        {"TESTP_THERM", nullptr, 21.5, 22.0},
        {"TESTP_THERM", "ATTR_MIN_VALUE", -10.0, 0.0},
        {"TESTP_THERM", "ATTR_MAX_VALUE", 100.0, 110.0},
        {"TESTP_THERM", "ATTR_FILL_COLOR", 0xFF0000, 0x0000FF},
        {"TESTP_THERM", "ATTR_LABEL_TEXT", std::string("C"), std::string("F")},
        {"TESTP_METER", nullptr, 3, 5},
        {"TESTP_METER", "ATTR_FRAME_COLOR", 0xFF0000, 0x808080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + (c.attr ? c.attr : "value"));
        auto set = [&](const ui::CtrlValue& v) {
            return c.attr ? screen->setCtrlAttribute(p, c.control, c.attr, v) : screen->setCtrlVal(p, c.control, v);
        };
        auto* w = control<QWidget>(p, c.control);
        ASSERT_NE(w, nullptr);
        w->setMinimumSize(w->sizeHint());  // a lamp may else be squeezed to nothing, and nothing is drawn
        ASSERT_EQ(set(c.first), 0);
        Repaint();
        // The counter starts after the first set has been drawn, so it sees only the repeat and
        // the change.
        PaintCounter paints(w);
        ASSERT_EQ(set(c.first), 0);
        Repaint();
        // Setting what is already there causes no repaint.
        EXPECT_EQ(paints.count, 0);
        ASSERT_EQ(set(c.second), 0);
        Repaint();
        EXPECT_GT(paints.count, 0);  // a change is drawn
    }
}

TEST_F(QtUiTest, PanelFileSettingsAndHotKeys) {
    const int p = load("TESTP");
    ASSERT_GT(p, 0);
    QWidget* w = screen->panelWidget(p);
    EXPECT_EQ(w->windowTitle(), "Test Panel");
    // The title comes from the file, and the panel stays hidden until displayed.
    EXPECT_FALSE(w->isVisible());  // loading does not show
    // "__" marks the hot key; a literal '&' stays one.
    EXPECT_EQ(control<QAbstractButton>(p, "TESTP_BUTTON")->text(), "&OK && go");
    // The value reads back in the file's notation, with "__" for the hot key and a single '&'.
    EXPECT_EQ(value(p, "TESTP_BUTTON"), ui::CtrlValue(std::string("__OK & go")));
    // Instruments get their properties from the file, the rest by default.
    EXPECT_EQ(attribute(p, "TESTP_THERM", "ATTR_LABEL_TEXT"), ui::CtrlValue(std::string("C")));
    EXPECT_EQ(attribute(p, "TESTP_THERM", "ATTR_MIN_VALUE"), ui::CtrlValue(-20.0));
    EXPECT_EQ(attribute(p, "TESTP_THERM", "ATTR_MAX_VALUE"), ui::CtrlValue(120.0));
    EXPECT_EQ(attribute(p, "TESTP_METER", "ATTR_MAX_VALUE"), ui::CtrlValue(16.0));
    EXPECT_EQ(attribute(p, "TESTP_METER", "ATTR_FRAME_COLOR"), ui::CtrlValue(0x000080));
    EXPECT_EQ(attribute(p, "TESTP_LAMP", "ATTR_ON_COLOR"), ui::CtrlValue(0x00FF00));

    // TECH carries a menu bar. Its menus and items are found by name like controls, with "__"
    // turned into '&' in their titles.
    const int t = load("TECH");
    ASSERT_GT(t, 0);
    EXPECT_EQ(control<QMenu>(t, "SYSTEM_FILE")->title(), "&File");
    EXPECT_EQ(control<QAction>(t, "SYSTEM_FILE_EXIT")->text(), "&Exit Advanced Panel");
    EXPECT_EQ(control<QMenu>(t, "SYSTEM_SETUP")->title(), "Setup");
}

TEST_F(QtUiTest, ControlAttributes) {
    const int p = load("TESTP");
    ASSERT_GT(p, 0);
    struct Case {
        const char* control;
        const char* attr;
        ui::CtrlValue set;
        ui::CtrlValue expected;
    };
    // Each attribute reads back as set. The one conversion is the thermometer's ATTR_MAX_VALUE:
    // given the int 250, it reads 250.0.
    const Case cases[] = {
        {"TESTP_LABEL", "ATTR_VISIBLE", 0, 0},
        {"TESTP_LABEL", "ATTR_VISIBLE", 1, 1},
        {"TESTP_EDIT", "ATTR_DIMMED", 1, 1},
        {"TESTP_EDIT", "ATTR_DIMMED", 0, 0},
        {"TESTP_BUTTON", "ATTR_LABEL_TEXT", std::string("__Exit"), std::string("__Exit")},
        {"TESTP_LABEL", "ATTR_LABEL_TEXT", std::string("Volts"), std::string("Volts")},
        {"TESTP_LABEL", "ATTR_TEXT_COLOR", 0xFF0000, 0xFF0000},
        {"TESTP_EDIT", "ATTR_TEXT_COLOR", 0x123456, 0x123456},
        {"TESTP_LABEL", "ATTR_FILL_COLOR", 0x00FFFF, 0x00FFFF},
        {"TESTP_THERM", "ATTR_FILL_COLOR", 0x0000FF, 0x0000FF},
        {"TESTP_METER", "ATTR_FRAME_COLOR", 0x808080, 0x808080},
        {"TESTP_LAMP", "ATTR_ON_COLOR", 0xFF0000, 0xFF0000},
        {"TESTP_LAMP", "ATTR_OFF_COLOR", 0x101010, 0x101010},
        {"TESTP_SPIN", "ATTR_MIN_VALUE", 5, 5},
        {"TESTP_SPIN", "ATTR_MAX_VALUE", 50, 50},
        {"TESTP_DSPIN", "ATTR_MAX_VALUE", 9.5, 9.5},
        {"TESTP_THERM", "ATTR_MAX_VALUE", 250, 250.0},
        {"TESTP_THERM", "ATTR_LABEL_TEXT", std::string("F"), std::string("F")},
        {"TESTP_EDIT", "ATTR_PASSWORD_MASK", std::string("*"), std::string("*")},
        {"TESTP_COMBO", "ATTR_CTRL_INDEX", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.attr);
        EXPECT_EQ(screen->setCtrlAttribute(p, c.control, c.attr, c.set), 0);
        EXPECT_EQ(attribute(p, c.control, c.attr), c.expected);
    }
    // ATTR_PASSWORD_MASK switches the line edit to password echo.
    EXPECT_EQ(control<QLineEdit>(p, "TESTP_EDIT")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QAbstractButton>(p, "TESTP_BUTTON")->text(), "&Exit");
    // A spin box follows its new range.
    EXPECT_EQ(value(p, "TESTP_SPIN"), ui::CtrlValue(5));

    // Unknown attributes and attributes a control does not have change nothing.
    ui::CtrlValue v;
    EXPECT_LT(screen->setCtrlAttribute(p, "TESTP_LABEL", "ATTR_NO_SUCH", 1), 0);
    EXPECT_LT(screen->getCtrlAttribute(p, "TESTP_LABEL", "ATTR_NO_SUCH", v), 0);
    // ATTR_FRAME_COLOR belongs to a meter and ATTR_ON_COLOR to a lamp, so a label refuses both.
    EXPECT_LT(screen->setCtrlAttribute(p, "TESTP_LABEL", "ATTR_FRAME_COLOR", 1), 0);
    EXPECT_LT(screen->setCtrlAttribute(p, "TESTP_LABEL", "ATTR_ON_COLOR", 1), 0);
    EXPECT_LT(screen->setPanelAttribute(p, "ATTR_NO_SUCH", 1), 0);
}

TEST_F(QtUiTest, PanelAttributes) {
    const int p = load("TESTP");
    QWidget* w = screen->panelWidget(p);
    // The new title reaches the window's title bar.
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_TITLE", std::string("Gauge 947 V1")), 0);
    EXPECT_EQ(w->windowTitle(), "Gauge 947 V1");
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_VISIBLE", 1), 0);
    EXPECT_TRUE(w->isVisible());
    // Without a taskbar button the panel becomes a Qt::Tool window and stays visible.
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_HAS_TASKBAR_BUTTON", 0), 0);
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_HAS_TASKBAR_BUTTON", 1), 0);
    // Minimising keeps the window visible, as the next lines check; VAL_NO_ZOOM restores it.
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_WINDOW_ZOOM", ui::VAL_MINIMIZE), 0);
    EXPECT_TRUE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(screen->setPanelAttribute(p, "ATTR_WINDOW_ZOOM", ui::VAL_NO_ZOOM), 0);
    EXPECT_FALSE(w->isMinimized());
    // hidePanel hides the window and leaves the handle valid.
    EXPECT_EQ(screen->hidePanel(p), 0);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(QtUiTest, LoadFailuresAndDiscardedHandles) {
    // A missing panel name, a missing file and an unknown parent handle each fail with a negative
    // code.
    EXPECT_LT(load("NO_SUCH_PANEL"), 0);
    EXPECT_LT(screen->loadPanel(0, "NoSuchFile.uir", "TESTP"), 0);
    EXPECT_LT(screen->loadPanel(999, kFixtures, "TESTP"), 0);  // unknown parent

    const int a = load("TESTP");
    const int b = load("TESTP");
    ASSERT_GT(a, 0);
    // Handles grow, so a second load of the same panel gets a larger one.
    EXPECT_GT(b, a);
    QPointer<QWidget> w = screen->panelWidget(a);
    EXPECT_EQ(screen->discardPanel(a), 0);
    // The widget is deleted later. Sending the posted DeferredDelete events makes the QPointer
    // null here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    ui::CtrlValue v;
    // Every call on a discarded handle fails, including a second discard.
    EXPECT_LT(screen->discardPanel(a), 0);
    EXPECT_LT(screen->displayPanel(a), 0);
    EXPECT_LT(screen->setCtrlVal(a, "TESTP_LABEL", 1), 0);
    EXPECT_LT(screen->getCtrlVal(a, "TESTP_LABEL", v), 0);
    EXPECT_LT(screen->installPopup(a), 0);
    EXPECT_LT(screen->getPanelMenuBar(a), 0);
    EXPECT_GT(load("TESTP"), b);  // never reused
    // Discarding a refuses a only; b still works.
    EXPECT_EQ(screen->setCtrlVal(b, "TESTP_LABEL", 1), 0);
}

TEST_F(QtUiTest, ChildPanelGoesWithItsParent) {
    const int parent = load("TESTP");
    const int child = screen->loadPanel(parent, kFixtures, "POPUP");
    ASSERT_GT(child, 0);
    // Loaded under a parent, the child is still a window of its own.
    EXPECT_TRUE(screen->panelWidget(child)->isWindow());
    screen->discardPanel(parent);
    // Discarding the parent takes its child's handle too, and no panel remains.
    EXPECT_LT(screen->displayPanel(child), 0);
    EXPECT_TRUE(screen->panels().empty());
}

TEST_F(QtUiTest, PopupsStack) {
    const int main = load("TESTP");
    const int first = load("POPUP");
    const int second = load("POPUP");
    screen->displayPanel(main);
    // Popups stack: second is installed over first, shown application-modal.
    EXPECT_EQ(screen->installPopup(first), 0);
    EXPECT_EQ(screen->installPopup(second), 0);
    QWidget* w1 = screen->panelWidget(first);
    QWidget* w2 = screen->panelWidget(second);
    EXPECT_TRUE(w2->isVisible());
    EXPECT_EQ(w2->windowModality(), Qt::ApplicationModal);

    // Handle 0 removes the topmost popup, and the one below stays shown.
    EXPECT_EQ(screen->removePopup(0), 0);  // the topmost
    EXPECT_FALSE(w2->isVisible());
    EXPECT_TRUE(w1->isVisible());
    // A panel that is not a popup is refused with -1 and stays shown.
    EXPECT_EQ(screen->removePopup(main), -1);  // not a popup
    EXPECT_TRUE(screen->panelWidget(main)->isVisible());

    EXPECT_EQ(screen->installPopup(second), 0);
    // A popup can also be removed by handle from under the top, and the top stays.
    EXPECT_EQ(screen->removePopup(first), 0);  // by handle, from under the top
    EXPECT_FALSE(w1->isVisible());
    EXPECT_TRUE(w2->isVisible());
    EXPECT_EQ(screen->removePopup(0), 0);
    // With no popup left, -1.
    EXPECT_EQ(screen->removePopup(0), -1);  // none left
    // Shown again as a plain window, it is not modal.
    screen->displayPanel(second);
    // installPopup made it application-modal; displayPanel shows it without modality.
    EXPECT_EQ(w2->windowModality(), Qt::NonModal);
}

TEST_F(QtUiTest, PopupsOpenCentredOverTheWindowTheyBelongTo) {
    // The gauge somewhere on the screen, a panel over it, a box over that.
    const int gauge = screen->loadPanel(0, "EB-947.uir", "KRV_863");
    const int panel = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL");
    const int low = screen->loadPanel(0, "Roreru-863A.uir", "BatteryLow");
    const int status = screen->loadPanel(0, "Roreru-863A.uir", "STATUS");
    QWidget* g = screen->panelWidget(gauge);
    g->move(40, 500);
    screen->displayPanel(gauge);
    auto centre = [](int handle, ui::QtUi& ui) { return ui.panelWidget(handle)->frameGeometry().center(); };
    // Two pixels of Manhattan distance allow for rounding of the centres.
    auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };

    ASSERT_EQ(screen->installPopup(low), 0);
    // With no popup open, the popup centres over the displayed gauge.
    EXPECT_TRUE(near(centre(low, *screen), centre(gauge, *screen)));
    screen->removePopup(low);

    ASSERT_EQ(screen->installPopup(panel), 0);
    ASSERT_EQ(screen->installPopup(status), 0);  // over the topmost popup, not the gauge
    EXPECT_TRUE(near(centre(status, *screen), centre(panel, *screen)));
    EXPECT_FALSE(near(centre(status, *screen), centre(gauge, *screen)));
    // Kept on the screen where the window it belongs to would push it off.
    const QRect room = g->screen()->availableGeometry();
    // The gauge sits at (40, 500). Centring the panel over it could push the panel off the screen,
    // so the whole panel geometry must lie inside the available area.
    EXPECT_TRUE(room.contains(screen->panelWidget(panel)->geometry()));
}

TEST_F(QtUiTest, CloseBoxCallsThePanelCallbackAndLeavesTheWindowOpen) {
    std::vector<Call> calls;
    record("PanelCb", calls);
    const int p = load("TESTP");
    screen->displayPanel(p);
    QWidget* w = screen->panelWidget(p);
    // close() returns false: the close is refused and the window stays. The panel callback gets
    // EVENT_CLOSE with an empty control name.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].panel, p);
    EXPECT_EQ(calls[0].control, "");
    EXPECT_EQ(calls[0].event, ui::EVENT_CLOSE);

    // Escape in a dialog panel is the close box too.
    const int d = load("POPUP");
    // Installed as a popup, the POPUP panel is a dialog panel.
    screen->installPopup(d);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(screen->panelWidget(d), &escape);
    // Escape leaves the window open like the close box, so closing is up to the callback.
    EXPECT_TRUE(screen->panelWidget(d)->isVisible());
}

// --- keys

// Every callback a panel of the program names, recorded as "callback:control:event"
// (the panel's own callback has an empty control), for as long as it lives.
class CallbackLog {
public:
    // Installs a recorder for each name that writes entries like "name:control:event". The lambdas
    // capture this, so copying is deleted and the destructor uninstalls them.
    explicit CallbackLog(std::vector<const char*> names) : names_(std::move(names)) {
        for (const char* name : names_)
            ui::InstallCallback(name, [this, name](int, std::string_view control, int event, int, int) {
                calls_.push_back(std::string(name) + ":" + std::string(control) + ":" + std::to_string(event));
                return 0;
            });
    }
    ~CallbackLog() {
        for (const char* name : names_) ui::InstallCallback(name, nullptr);
    }
    CallbackLog(const CallbackLog&) = delete;
    CallbackLog& operator=(const CallbackLog&) = delete;
    // Returns what has been recorded and starts an empty list.
    std::vector<std::string> take() { return std::exchange(calls_, {}); }

private:
    std::vector<const char*> names_;
    std::vector<std::string> calls_;
};

// A key as the user types it: to the control with the focus, from where Qt
// hands it on to the window when the control lets it pass.
void Type(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key goes to the focused control, or to the window when nothing has focus. Qt passes it
    // on to the window when the control does not take it.
    QWidget* to = window->focusWidget() ? window->focusWidget() : window;
    // With the character the key types, as a keyboard sends it.
    const std::map<int, QString> typed = {
        {Qt::Key_Tab, QStringLiteral("\t")}, {Qt::Key_Return, QStringLiteral("\r")},
        {Qt::Key_Enter, QStringLiteral("\r")}, {Qt::Key_Escape, QStringLiteral("\x1b")}};
    const auto text = typed.find(key);
    // Keys outside the map carry no text.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text == typed.end() ? QString() : text->second);
    QCoreApplication::sendEvent(to, &press);
}

TEST_F(QtUiTest, EnterPressesAButtonAndEscapeTheCloseBoxInThePanelsOfTheProgram) {
    CallbackLog log({"BatteryLow_Callback", "Exit_Shutdown_Callback", "AlarmOff_Callback", "PasswordCallback",
                     "PasswordPanelCallback", "LearnMoreCallback", "OKCallback", "Yes_Callback", "NO_Callback",
                     "StatusExitCallback", "SendMailCallback", "MailExitCallback", "Buzz_Test_Callback",
                     "DiagExitCallback", "exit_Callback", "TechCallback", "HrdCanCallback"});
    // Suffixes for entries in the log's format. A close has an empty control, so it reads
    // "name::event".
    const std::string commit = ":" + std::to_string(ui::EVENT_COMMIT);
    const std::string close = "::" + std::to_string(ui::EVENT_CLOSE);
    // A value no Qt key has, standing for Enter with the keypad modifier in the cases below.
    const int keypad = -1;  // Enter of the number pad
    const struct {
        const char* file;
        const char* panel;
        const char* focus;  // control with the focus; nullptr: none
        int key;            // 0: the close box
        std::vector<std::string> calls;
    } cases[] = {
        // The nurse's battery-low popup: its OK, however it is answered.
        {"Roreru-863A.uir", "BatteryLow", nullptr, Qt::Key_Return,
         {"BatteryLow_Callback:BatteryLow_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "BatteryLow", nullptr, keypad, {"BatteryLow_Callback:BatteryLow_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "BatteryLow", nullptr, Qt::Key_Escape,
         {"BatteryLow_Callback:BatteryLow_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "BatteryLow", nullptr, 0, {"BatteryLow_Callback:BatteryLow_COMMANDBUTTON" + commit}},
        // The shutdown popups: OK too, unless the user went to Alarm Off.
        {"Roreru-863A.uir", "ShutDown_1", "ShutDown_1_TIME_STR", Qt::Key_Return,
         {"Exit_Shutdown_Callback:ShutDown_1_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "ShutDown_1", nullptr, Qt::Key_Escape,
         {"Exit_Shutdown_Callback:ShutDown_1_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "ShutDown_1", nullptr, 0, {"Exit_Shutdown_Callback:ShutDown_1_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "ShutDown_1", "ShutDown_1_COMMANDBUTTON_2", Qt::Key_Return,
         {"AlarmOff_Callback:ShutDown_1_COMMANDBUTTON_2" + commit}},
        {"Roreru-863A.uir", "ShutDown_1", "ShutDown_1_COMMANDBUTTON_2", Qt::Key_Escape,
         {"Exit_Shutdown_Callback:ShutDown_1_COMMANDBUTTON" + commit}},
        // The password prompt: Enter answers in the field (never "Learn More..."); Escape and the close box leave it.
        {"Roreru-863A.uir", "PASSW", "PASSW_PASSWORD", Qt::Key_Return, {"PasswordCallback:PASSW_PASSWORD" + commit}},
        {"Roreru-863A.uir", "PASSW", "PASSW_PASSWORD", Qt::Key_Escape, {"PasswordPanelCallback" + close}},
        {"Roreru-863A.uir", "PASSW", nullptr, 0, {"PasswordPanelCallback" + close}},
        // One button: Enter from a field presses it; two: Enter from a field presses nothing.
        {"SETUP.uir", "PNOTES", "PNOTES_STRING", Qt::Key_Return, {"OKCallback:PNOTES_OK" + commit}},
        {"Roreru-863A.uir", "QUESTION", "QUESTION_STRING", Qt::Key_Return, {}},
        {"Roreru-863A.uir", "QUESTION", "QUESTION_COMMANDBUTTON_2", Qt::Key_Return,
         {"NO_Callback:QUESTION_COMMANDBUTTON_2" + commit}},
        {"Roreru-863A.uir", "STATUS", nullptr, Qt::Key_Return, {"StatusExitCallback:STATUS_COMMANDBUTTON" + commit}},
        {"Roreru-863A.uir", "STATUS", nullptr, Qt::Key_Escape, {"StatusExitCallback:STATUS_COMMANDBUTTON" + commit}},
        // A text box keeps Enter as a line end.
        {"SETUP.uir", "MAIL", "MAIL_MESSAGE", Qt::Key_Return, {}},
        {"SETUP.uir", "MAIL", "MAIL_SEND", Qt::Key_Return, {"SendMailCallback:MAIL_SEND" + commit}},
        {"SETUP.uir", "MAIL", "MAIL_MESSAGE", Qt::Key_Escape, {"MailExitCallback:MAIL_EXIT" + commit}},
        // The technician panel: a focused toggle is pressed; Escape presses "Exit".
        {"LogoTavon-863A.uir", "PANEL", "PANEL_BUZZTEST", keypad, {"Buzz_Test_Callback:PANEL_BUZZTEST" + commit}},
        {"LogoTavon-863A.uir", "PANEL", "PANEL_BUZZTEST", Qt::Key_Escape,
         {"DiagExitCallback:PANEL_COMMANDBUTTON" + commit}},
        {"LogoTavon-863A.uir", "PANEL", nullptr, Qt::Key_Return, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.panel) + " " + (c.focus ? c.focus : "-") + " " + std::to_string(c.key));
        const int p = screen->loadPanel(0, c.file, c.panel);
        ASSERT_GT(p, 0);
        // "Learn More..." shown: the prompt then has one button, which must not take the field's Enter.
        if (std::string_view(c.panel) == "PASSW") screen->setCtrlAttribute(p, "PASSW_LEARNMORE", "ATTR_VISIBLE", 1);
        // Each case shows its panel as a popup, the way the program shows these panels.
        screen->installPopup(p);
        QWidget* w = screen->panelWidget(p);
        if (c.focus) qobject_cast<QWidget*>(screen->findControl(p, c.focus))->setFocus();
        else if (w->focusWidget()) w->focusWidget()->clearFocus();
        // Key 0 uses the close box, whose close must be refused.
        if (c.key == 0) EXPECT_FALSE(w->close());
        else if (c.key == keypad) Type(w, Qt::Key_Enter, Qt::KeypadModifier);
        else Type(w, c.key);
        EXPECT_EQ(log.take(), c.calls);
        EXPECT_TRUE(w->isVisible()) << "the callback decides";
        // Discarded so that the next case's panel is the only popup.
        screen->discardPanel(p);
    }

    // Not a popup, the gauge window: its close box hides it, and so does Escape.
    const int gauge = screen->loadPanel(0, "EB-947.uir", "KRV_863");
    screen->displayPanel(gauge);
    QWidget* w = screen->panelWidget(gauge);
    qobject_cast<QWidget*>(screen->findControl(gauge, "KRV_863_COMMANDBUTTON"))->setFocus();
    // Return on the focused button commits it, Escape gives the panel's close, and Ctrl+Return
    // presses nothing, so the log holds exactly two entries.
    Type(w, Qt::Key_Return);
    Type(w, Qt::Key_Escape);
    Type(w, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"TechCallback:KRV_863_COMMANDBUTTON" + commit, "exit_Callback" + close}));
}

TEST_F(QtUiTest, EveryPanelOfTheProgramAnswersEscapeAndEnterAsItsCloseBoxAndButtonsSay) {
    // What Escape and then Enter press in each panel shown as a popup, with the
    // focus on no control: a control's name, "close" for the panel's own
    // callback, "" for nothing.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"ABOUTMAIN", {"ABOUTMAIN_ABOUT", "ABOUTMAIN_ABOUT"}},
        {"PANEL", {"PANEL_COMMANDBUTTON", ""}},
        {"LODR", {"LODR_COMMANDBUTTON_7", ""}},
        {"PANEL_2", {"PANEL_2_COMMANDBUTTON", ""}},
        {"PNOTES", {"", "PNOTES_OK"}},
        {"MAIL", {"MAIL_EXIT", ""}},
        {"SETEMAIL", {"SETEMAIL_EXIT", ""}},
        {"MESSAG", {"MESSAG_EXIT", ""}},
        {"KRV_863", {"close", ""}},
        {"NEWPASSW", {"NEWPASSW_CANCEL", ""}},
        {"DIAG_PANEL", {"DIAG_PANEL_COMMANDBUTTON", ""}},
        {"GUISETUP", {"GUISETUP_COMMANDBUTTON", ""}},
        {"MAILPANEL", {"", ""}},
        {"FLEETSP", {"FLEETSP_EXIT", ""}},
        {"PASSW", {"close", ""}},
        {"SERIES863", {"SERIES863_COMMANDBUTTON", ""}},
        {"FIRMINFO", {"FIRMINFO_EXITBUT", ""}},
        {"STATUS", {"STATUS_COMMANDBUTTON", "STATUS_COMMANDBUTTON"}},
        {"QUESTION", {"", ""}},
        {"PANEL_4", {"PANEL_4_COMMANDBUTTON", ""}},
        {"LEARN", {"LEARN_COMMANDBUTTON", "LEARN_COMMANDBUTTON"}},
        {"BatteryLow", {"BatteryLow_COMMANDBUTTON", "BatteryLow_COMMANDBUTTON"}},
        {"SLIDER", {"SLIDER_COMMANDBUTTON", "SLIDER_COMMANDBUTTON"}},
        {"ShutDown_1", {"ShutDown_1_COMMANDBUTTON", "ShutDown_1_COMMANDBUTTON"}},
        {"PSAVE", {"PSAVE_EXITBUT", ""}},
    };
    // Names of the panels checked. Only panels found in expected reach the insert, because the
    // ASSERT returns from the lambda first.
    std::set<std::string> seen;
    forEachProgramPanel([&](const std::string& name, int p, QWidget* w) {
        std::vector<std::string> pressed;
        std::vector<std::string> callbacks;
        // The panel itself and all its children. Any of them with a "callback" property gets a
        // recorder under that name.
        QList<QObject*> objects = w->findChildren<QObject*>();
        objects.prepend(w);
        for (QObject* o : objects) {
            const std::string callback = o->property("callback").toString().toStdString();
            if (callback.empty()) continue;
            callbacks.push_back(callback);
            ui::InstallCallback(callback, [&pressed](int, std::string_view control, int event, int, int) {
                // A close is recorded as "close"; anything else is recorded by the control's name.
                pressed.push_back(event == ui::EVENT_CLOSE ? "close" : std::string(control));
                return 0;
            });
        }
        screen->installPopup(p);
        // With no focused control, keys go to the window, where Escape and Enter act for the
        // panel.
        if (w->focusWidget()) w->focusWidget()->clearFocus();
        // At most one press each.
        const auto press = [&](int key) {
            pressed.clear();
            Type(w, key);
            EXPECT_LE(pressed.size(), 1u);
            return pressed.empty() ? std::string() : pressed.front();
        };
        const std::string escape = press(Qt::Key_Escape);
        const std::string enter = press(Qt::Key_Return);
        const auto want = expected.find(name);
        // Every panel of the program must be listed in expected.
        ASSERT_NE(want, expected.end());
        EXPECT_EQ(std::make_pair(escape, enter), want->second);
        // The recorders capture this panel's pressed vector, so they are removed before it goes
        // out of scope.
        for (const std::string& callback : callbacks) ui::InstallCallback(callback, nullptr);
        seen.insert(name);
    });
    // All names seen are keys of expected, so equal sizes mean every listed panel was loaded and
    // checked.
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(QtUiTest, TabWalksThroughEveryControlOfEveryPanelOfTheProgram) {
    forEachProgramPanel([&](const std::string&, int p, QWidget* w) {
        // A filled table, where Tab could otherwise go from cell to cell.
        for (auto* table : w->findChildren<QTableWidget*>()) {
            const std::string t = table->objectName().toStdString();
            screen->insertTableRows(p, t, -1, 3);
            for (int row = 1; row <= 3; ++row)
                for (int column = 1; column <= table->columnCount(); ++column)
                    screen->setTableCellVal(p, t, row, column, "x");
            screen->setActiveTableCell(p, t, 1, 1);
        }
        screen->installPopup(p);
        std::vector<QWidget*> stops;
        // Tab stops: controls that take focus by Tab, have no focus proxy, are enabled and visible
        // within the panel, and belong to the panel's window and not to a child window.
        for (QWidget* c : w->findChildren<QWidget*>())
            if ((c->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !c->focusProxy() && c->isEnabled() &&
                c->isVisibleTo(w) && c->window() == w)
                stops.push_back(c);
        if (stops.empty()) return;
        stops.front()->setFocus();
        std::set<QWidget*> visited;
        // Twice as many presses as stops, so the cycle goes round at least once from the first
        // stop.
        for (std::size_t i = 0; i < 2 * stops.size(); ++i) {
            visited.insert(w->focusWidget());
            Type(w, Qt::Key_Tab);
        }
        // visited is a set, so a count of 1 means the stop received focus at least once.
        for (QWidget* stop : stops) EXPECT_EQ(visited.count(stop), 1u) << stop->objectName().toStdString();
        // And none holds on to Tab.
        for (QWidget* stop : stops) {
            stop->setFocus();
            Type(w, Qt::Key_Tab);
            if (stops.size() > 1) {
                EXPECT_NE(w->focusWidget(), stop) << stop->objectName().toStdString();
            }
        }
    });
}

TEST_F(QtUiTest, TabLeavesATextBoxThatKeepsItsLineEnds) {
    const int p = screen->loadPanel(0, "SETUP.uir", "MAIL");
    screen->installPopup(p);
    QWidget* w = screen->panelWidget(p);
    auto* box = control<QPlainTextEdit>(p, "MAIL_MESSAGE");
    ASSERT_TRUE(box);
    box->setFocus();
    box->setPlainText("first");
    box->moveCursor(QTextCursor::End);
    // Return adds a line end to the box. Tab adds nothing and moves the focus to MAIL_SEND.
    Type(w, Qt::Key_Return);
    Type(w, Qt::Key_Tab);
    EXPECT_EQ(box->toPlainText().toStdString(), "first\n");
    EXPECT_EQ(w->focusWidget(), screen->findControl(p, "MAIL_SEND"));
}

// A text box the user cannot edit is the program's log: as its text grows it
// keeps its newest line in view, as a terminal does, while a reader who has
// scrolled back keeps the place; a box the user edits shows a new text from
// its top.
TEST_F(QtUiTest, ALogBoxKeepsItsNewestLineInViewUnlessTheReaderScrolledBack) {
    const auto lines = [](int from, int count) {
        std::string text;
        for (int i = from; i < from + count; ++i) text += "line " + std::to_string(i) + "\r\n";
        return text;
    };
    const int p = screen->loadPanel(0, "LogoTavon-863A.uir", "LODR");
    ASSERT_GT(p, 0);
    screen->installPopup(p);
    auto* box = control<QPlainTextEdit>(p, "LODR_TEXTBOX");
    ASSERT_TRUE(box && box->isReadOnly());
    const auto lineAttr = [&](int panel, const char* control, const char* attr) {
        return std::get<int>(attribute(panel, control, attr));
    };
    const auto first = [&] { return lineAttr(p, "LODR_TEXTBOX", "ATTR_FIRST_VISIBLE_LINE"); };
    // The newest line is in view when the first visible line plus the number of visible lines
    // reaches the total.
    const auto newestInView = [&] {
        return first() + lineAttr(p, "LODR_TEXTBOX", "ATTR_VISIBLE_LINES") >=
               lineAttr(p, "LODR_TEXTBOX", "ATTR_TOTAL_LINES");
    };

    std::string text = lines(0, 200);
    ASSERT_EQ(screen->setCtrlVal(p, "LODR_TEXTBOX", text), 0);
    EXPECT_EQ(lineAttr(p, "LODR_TEXTBOX", "ATTR_TOTAL_LINES"), 201);  // the last line end opens an empty line
    const int visible = lineAttr(p, "LODR_TEXTBOX", "ATTR_VISIBLE_LINES");
    EXPECT_GT(visible, 5);
    EXPECT_LT(visible, 100);
    // Of 201 lines, with fewer than 100 visible, a first visible line above 100 means the box has
    // scrolled to the end.
    EXPECT_GT(first(), 100);
    EXPECT_TRUE(newestInView());
    text += lines(200, 30);
    ASSERT_EQ(screen->setCtrlVal(p, "LODR_TEXTBOX", text), 0);
    EXPECT_TRUE(newestInView());

    // Scrolled back, the reader keeps the place while more comes; back at
    // the end, the box follows again.
    box->verticalScrollBar()->setValue(20);
    ASSERT_EQ(first(), 20);
    text += lines(230, 30);
    ASSERT_EQ(screen->setCtrlVal(p, "LODR_TEXTBOX", text), 0);
    EXPECT_EQ(first(), 20);
    // At the scroll bar's maximum the reader is at the end again, and the next write scrolls with
    // the text.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    text += lines(260, 30);
    ASSERT_EQ(screen->setCtrlVal(p, "LODR_TEXTBOX", text), 0);
    EXPECT_TRUE(newestInView());

    // The mail dialog's message, which the user edits, starts at its top.
    const int mail = screen->loadPanel(0, "SETUP.uir", "MAIL");
    ASSERT_GT(mail, 0);
    screen->installPopup(mail);
    ASSERT_EQ(screen->setCtrlVal(mail, "MAIL_MESSAGE", lines(0, 200)), 0);
    EXPECT_EQ(lineAttr(mail, "MAIL_MESSAGE", "ATTR_FIRST_VISIBLE_LINE"), 0);
    // Lines are a text box's only: other controls have none.
    ui::CtrlValue none;
    // A label has no lines to count, so ATTR_TOTAL_LINES is refused.
    EXPECT_NE(screen->getCtrlAttribute(p, "LODR_TXTMG", "ATTR_TOTAL_LINES", none), 0);
    // The first visible line can be read, not set.
    EXPECT_NE(screen->setCtrlAttribute(p, "LODR_TEXTBOX", "ATTR_FIRST_VISIBLE_LINE", 3), 0);
}

TEST_F(QtUiTest, UserActionsCallTheirCallbacksOnTheUiThread) {
    std::vector<Call> buttons, edits, checks, spins, combos;
    record("ButtonCb", buttons);
    record("EditCb", edits);
    record("CheckCb", checks);
    record("SpinCb", spins);
    record("ComboCb", combos);
    const int p = load("TESTP");

    control<QAbstractButton>(p, "TESTP_BUTTON")->click();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].panel, p);
    EXPECT_EQ(buttons[0].control, "TESTP_BUTTON");
    EXPECT_EQ(buttons[0].event, ui::EVENT_COMMIT);
    // A click runs its callback at once on the thread that clicked, which is this test's thread.
    EXPECT_EQ(buttons[0].thread, std::this_thread::get_id());

    auto* edit = control<QLineEdit>(p, "TESTP_EDIT");
    edit->setText("secret");
    // Return in a line edit calls its callback with data1 set to VAL_ENTER_VKEY.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &enter);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].data1, ui::VAL_ENTER_VKEY);

    control<QAbstractButton>(p, "TESTP_CHECK")->click();
    ASSERT_EQ(checks.size(), 1u);
    // The click toggles the check box, and its value reads 1.
    EXPECT_EQ(value(p, "TESTP_CHECK"), ui::CtrlValue(1));

    // The program's own writes are not the user's doing.
    screen->setCtrlVal(p, "TESTP_SPIN", 9);
    screen->setCtrlVal(p, "TESTP_CHECK", 0);
    screen->setCtrlVal(p, "TESTP_COMBO", 1);
    EXPECT_TRUE(spins.empty());
    EXPECT_EQ(checks.size(), 1u);
    EXPECT_TRUE(combos.empty());
    // stepUp goes through the spin box as a user's step would, and it is reported.
    control<QSpinBox>(p, "TESTP_SPIN")->stepUp();
    EXPECT_EQ(spins.size(), 1u);

    // A callback name with nothing behind it does nothing; one installed
    // later is found at event time.
    ui::InstallCallback("ButtonCb", nullptr);
    // With nothing installed under "ButtonCb", the click calls nothing.
    control<QAbstractButton>(p, "TESTP_BUTTON")->click();
    record("ButtonCb", buttons);
    control<QAbstractButton>(p, "TESTP_BUTTON")->click();
    // The first click at the top and this last one: the callback is looked up by name when the
    // event comes.
    EXPECT_EQ(buttons.size(), 2u);

    // A discarded panel's controls call nothing.
    QPointer<QAbstractButton> button = control<QAbstractButton>(p, "TESTP_BUTTON");
    screen->discardPanel(p);
    // The widget still exists until deferred deletion runs, yet its click reaches no callback.
    button->click();
    EXPECT_EQ(buttons.size(), 2u);
}

// A callback that holds the thread lets the window paint and answer only
// (processDrawEvents). What still reaches a control then, chiefly a screen
// reader's action, which comes over the accessibility bus and not as input,
// is not taken: not then, and not when a pressed button's click lands after
// the callback has let go. A check box shows what the program knows.
TEST_F(QtUiTest, WhatReachesAControlWhileACallbackHoldsTheThreadIsNotTaken) {
    std::vector<Call> buttons, checks, spins;
    record("ButtonCb", buttons);
    record("CheckCb", checks);
    record("SpinCb", spins);
    const int p = load("TESTP");
    auto* button = control<QAbstractButton>(p, "TESTP_BUTTON");
    auto* check = control<QAbstractButton>(p, "TESTP_CHECK");
    auto* spin = control<QSpinBox>(p, "TESTP_SPIN");
    // Builds a call that runs a named accessibility action on o, the way a screen reader asks for
    // one.
    const auto act = [](QObject* o, const QString& action) {
        return [o, action] { QAccessible::queryAccessibleInterface(o)->actionInterface()->doAction(action); };
    };
    const struct {
        const char* name;
        std::function<void()> action;
        std::vector<Call>& calls;
    } cases[] = {
        {"a click", [button] { button->click(); }, buttons},
        {"a screen reader's Press", act(button, QAccessibleActionInterface::pressAction()), buttons},
        {"a screen reader's Toggle", act(check, QAccessibleActionInterface::toggleAction()), checks},
        {"a screen reader's Press on a check box", act(check, QAccessibleActionInterface::pressAction()), checks},
        {"a screen reader's new value",
         [spin] { QAccessible::queryAccessibleInterface(spin)->valueInterface()->setCurrentValue(spin->value() + 1); },
         spins},
    };
    // All that was started has landed: no button is still down.
    const auto settled = [&] { return PumpUntil(*screen, [&] { return !button->isDown() && !check->isDown(); }); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = c.calls.size();
        const bool checked = check->isChecked();
        // Queued, so it arrives inside the pass as the bus's calls do.
        QMetaObject::invokeMethod(qApp, c.action, Qt::QueuedConnection);
        screen->processDrawEvents();
        ASSERT_TRUE(settled());
        // Nothing was taken: no callback, and the check box kept its state.
        EXPECT_EQ(c.calls.size(), before);
        EXPECT_EQ(check->isChecked(), checked);
        // The same, with nothing holding the thread, is taken.
        c.action();
        ASSERT_TRUE(settled());
        EXPECT_EQ(c.calls.size(), before + 1);
    }
}

// --- tables
// --- tables

constexpr const char* kTable = "TESTP_TABLE";  // three columns, empty at load

// The table's cells through the layer, rows joined by ';' and cells by '|'.
std::string Cells(int panel) {
    // Example: two rows with only cell (1,1) holding "a" give "a||;||".
    std::string out;
    int rows = 0;
    EXPECT_EQ(ui::GetNumTableRows(panel, kTable, rows), 0);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= 3; ++column) {
            // "?" stays in the output if the read fails, so a failed read shows in the compared
            // string.
            std::string text = "?";
            EXPECT_EQ(ui::GetTableCellVal(panel, kTable, row, column, text), 0);
            out += text + (column < 3 ? "|" : "");
        }
        if (row < rows) out += ';';
    }
    return out;
}

std::pair<int, int> ActiveCell(int panel) {
    // -1 is left if the read fails; an empty table reports (0, 0).
    int row = -1, column = -1;
    EXPECT_EQ(ui::GetActiveTableCell(panel, kTable, row, column), 0);
    return {row, column};
}

// The table rules every backend keeps, through the layer's free functions.
void ExpectTableRules(int p) {
    // An empty table has no cells and reports its active cell as (0, 0).
    EXPECT_EQ(Cells(p), "");
    EXPECT_EQ(ActiveCell(p), std::make_pair(0, 0));

    EXPECT_EQ(ui::InsertTableRows(p, kTable, -1, 3), 0);
    // Three appended rows, all empty.
    EXPECT_EQ(Cells(p), "||;||;||");
    EXPECT_EQ(ui::SetTableCellVal(p, kTable, 1, 1, "a"), 0);
    // Leading and trailing blanks are kept as written.
    EXPECT_EQ(ui::SetTableCellVal(p, kTable, 3, 3, " 25 °C  "), 0);
    EXPECT_EQ(Cells(p), "a||;||;|| 25 °C  ");
    EXPECT_EQ(ui::SetActiveTableCell(p, kTable, 3, 2), 0);
    EXPECT_EQ(ActiveCell(p), std::make_pair(3, 2));

    // Rows inserted and deleted above the active cell move it with its row.
    EXPECT_EQ(ui::InsertTableRows(p, kTable, 2, 2), 0);
    EXPECT_EQ(ui::InsertTableRows(p, kTable, 6, 1), 0);  // one past the last: appended
    EXPECT_EQ(ui::SetTableCellVal(p, kTable, 6, 2, "end"), 0);
    EXPECT_EQ(Cells(p), "a||;||;||;||;|| 25 °C  ;|end|");
    // The active row 3 moved down two with its row to 5.
    EXPECT_EQ(ActiveCell(p), std::make_pair(5, 2));
    // Rows 2 to 4 are deleted; the active row 5 moves up three to 2.
    EXPECT_EQ(ui::DeleteTableRows(p, kTable, 2, 3), 0);
    EXPECT_EQ(Cells(p), "a||;|| 25 °C  ;|end|");
    EXPECT_EQ(ActiveCell(p), std::make_pair(2, 2));
    // Its own row deleted, it goes to the row above.
    EXPECT_EQ(ui::DeleteTableRows(p, kTable, 2, 1), 0);
    EXPECT_EQ(ActiveCell(p), std::make_pair(1, 2));
    // A count of -1 deletes from row 2 to the end.
    EXPECT_EQ(ui::DeleteTableRows(p, kTable, 2, -1), 0);
    EXPECT_EQ(Cells(p), "a||");
    EXPECT_EQ(ui::DeleteTableRows(p, kTable, 1, -1), 0);
    EXPECT_EQ(ui::DeleteTableRows(p, kTable, 1, -1), 0);  // emptying an empty table is no error
    EXPECT_EQ(Cells(p), "");
    // An emptied table reports (0, 0) again.
    EXPECT_EQ(ActiveCell(p), std::make_pair(0, 0));

    ASSERT_EQ(ui::InsertTableRows(p, kTable, -1, 2), 0);
    ASSERT_EQ(ui::SetTableCellVal(p, kTable, 1, 1, "kept"), 0);
    ASSERT_EQ(ui::SetActiveTableCell(p, kTable, 2, 3), 0);
    // -7 and "untouched" show whether a refused call wrote its outputs.
    int rows = -7, row = -7, column = -7;
    std::string text = "untouched";
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // The table now has 2 rows and 3 columns. Row 3 is the only valid insert position beyond them,
    // so row 4 is refused. The limit case asks for 2 + kMaxTableRows − 1 rows, one over. "delete
    // past the last row" needs rows 2 and 3.
    const Case cases[] = {
        {"insert before row 0", [&] { return ui::InsertTableRows(p, kTable, 0, 1); }},
        {"insert before row 4", [&] { return ui::InsertTableRows(p, kTable, 4, 1); }},
        {"insert -1 rows", [&] { return ui::InsertTableRows(p, kTable, -1, -1); }},
        {"insert beyond the limit", [&] { return ui::InsertTableRows(p, kTable, -1, ui::kMaxTableRows - 1); }},
        {"delete from row 0", [&] { return ui::DeleteTableRows(p, kTable, 0, 1); }},
        {"delete from row 4", [&] { return ui::DeleteTableRows(p, kTable, 4, -1); }},
        {"delete past the last row", [&] { return ui::DeleteTableRows(p, kTable, 2, 2); }},
        {"delete -2 rows", [&] { return ui::DeleteTableRows(p, kTable, 1, -2); }},
        {"set row 0", [&] { return ui::SetTableCellVal(p, kTable, 0, 1, "x"); }},
        {"set row 3", [&] { return ui::SetTableCellVal(p, kTable, 3, 1, "x"); }},
        {"set column 0", [&] { return ui::SetTableCellVal(p, kTable, 1, 0, "x"); }},
        {"set column 4", [&] { return ui::SetTableCellVal(p, kTable, 1, 4, "x"); }},
        {"get row 3", [&] { return ui::GetTableCellVal(p, kTable, 3, 1, text); }},
        {"get column 4", [&] { return ui::GetTableCellVal(p, kTable, 1, 4, text); }},
        {"activate row 3", [&] { return ui::SetActiveTableCell(p, kTable, 3, 1); }},
        {"activate column 0", [&] { return ui::SetActiveTableCell(p, kTable, 1, 0); }},
        {"insert into a label", [&] { return ui::InsertTableRows(p, "TESTP_LABEL", -1, 1); }},
        {"rows of a label", [&] { return ui::GetNumTableRows(p, "TESTP_LABEL", rows); }},
        {"active cell of a label", [&] { return ui::GetActiveTableCell(p, "TESTP_LABEL", row, column); }},
        {"cell of an unknown control", [&] { return ui::GetTableCellVal(p, "NO_SUCH", 1, 1, text); }},
        {"panel 0", [&] { return ui::GetNumTableRows(0, kTable, rows); }},
    };
    // Each is refused with a negative code.
    for (const Case& c : cases) EXPECT_LT(c.call(), 0) << c.what;
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(std::make_tuple(rows, row, column), std::make_tuple(-7, -7, -7));
    // Nothing changed: the cells, the active cell and the output values are as before.
    EXPECT_EQ(Cells(p), "kept||;||");
    EXPECT_EQ(ActiveCell(p), std::make_pair(2, 3));
}

// Rows given with their text in one call: the table that an insert and
// cell-by-cell writes make, the active cell moving with its row; a row too
// wide for the table refuses the whole call.
void ExpectBulkFillRules(int p) {
    ASSERT_EQ(ui::DeleteTableRows(p, kTable, 1, -1), 0);
    ASSERT_EQ(ui::InsertTableRows(p, kTable, -1, 2), 0);
    ASSERT_EQ(ui::SetTableCellVal(p, kTable, 1, 1, "kept"), 0);
    ASSERT_EQ(ui::SetActiveTableCell(p, kTable, 2, 3), 0);
    // Three rows go in before row 2: a full row, an empty row and a one-cell row, with missing
    // cells left empty. The old row 2 becomes row 5, and the active cell goes with it from (2,3)
    // to (5,3).
    EXPECT_EQ(ui::InsertTableRowsWithText(p, kTable, 2, {{"a", "", " 25 °C  "}, {}, {"c"}}), 0);
    const std::string filled = "kept||;a|| 25 °C  ;||;c||;||";
    EXPECT_EQ(Cells(p), filled);
    EXPECT_EQ(ActiveCell(p), std::make_pair(5, 3));
    EXPECT_EQ(ui::InsertTableRowsWithText(p, kTable, -1, {}), 0);  // nothing to add is no error

    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // The table has 5 rows, so row 6 would append and row 7 is refused. The limit case asks for 5
    // + kMaxTableRows − 4 rows, one over. A single bad row, such as one with four cells, refuses
    // the whole call.
    const Case refused[] = {
        {"a row of four cells", [&] { return ui::InsertTableRowsWithText(p, kTable, -1, {{"x"}, {"1", "2", "3", "4"}}); }},
        {"before row 0", [&] { return ui::InsertTableRowsWithText(p, kTable, 0, {{"x"}}); }},
        {"before row 7", [&] { return ui::InsertTableRowsWithText(p, kTable, 7, {{"x"}}); }},
        {"beyond the limit",
         [&] { return ui::InsertTableRowsWithText(p, kTable, -1, ui::TableRows(ui::kMaxTableRows - 4)); }},
        {"into a label", [&] { return ui::InsertTableRowsWithText(p, "TESTP_LABEL", -1, {{"x"}}); }},
        {"panel 0", [&] { return ui::InsertTableRowsWithText(0, kTable, -1, {{"x"}}); }},
    };
    for (const Case& c : refused) EXPECT_LT(c.call(), 0) << c.what;
    // The refused calls changed no cell and did not move the active cell.
    EXPECT_EQ(Cells(p), filled);
    EXPECT_EQ(ActiveCell(p), std::make_pair(5, 3));
}

TEST_F(QtUiTest, TableRowsCellsAndActiveCell) {
    // The free ui:: functions go to this screen until the backend is set back to nullptr.
    ui::SetBackend(screen);
    const int p = load("TESTP");
    ASSERT_GT(p, 0);
    ExpectTableRules(p);
    ExpectBulkFillRules(p);
    ui::SetBackend(nullptr);
    // The user only looks: whatever the file says, no cell opens for editing.
    auto* table = control<QTableWidget>(p, kTable);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // item(0,0) was filled cell by cell and item(1,0) by the bulk insert. Neither opens for
    // editing.
    EXPECT_FALSE(table->item(0, 0)->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(table->item(1, 0)->flags().testFlag(Qt::ItemIsEditable)) << "a cell filled with its row";
}

// A long log in one call: the same cells as row by row and cell by cell, and
// the table hears of it once (one insert, one change of the block) where it
// heard of every row and every cell before.
TEST_F(QtUiTest, RowsFilledInOneCallMatchCellByCellAndUpdateTheTableOnce) {
    ui::SetBackend(screen);
    const int byCell = load("TESTP");
    const int atOnce = load("TESTP");
    ASSERT_GT(byCell, 0);
    ASSERT_GT(atOnce, 0);
    ui::TableRows rows;
    // Example rows: 1 is {"r1", " 7 °C"}; 2 is {"r2", " 14 °C", ",,"}; 3 is {"r3", "", ",,,"}. Row
    // 5 gets a third cell of 5 % 5 = 0 commas, which is empty.
    for (int row = 1; row <= 300; ++row) {
        // Every third row shorter, so empty cells are among them.
        rows.push_back({"r" + std::to_string(row), row % 3 == 0 ? "" : " " + std::to_string(row * 7) + " °C"});
        if (row % 3 != 1) rows.back().push_back(std::string(static_cast<std::size_t>(row % 5), ','));
    }
    for (int row = 1; row <= 300; ++row) {
        ASSERT_EQ(ui::InsertTableRows(byCell, kTable, -1, 1), 0);
        const auto& cells = rows[static_cast<std::size_t>(row - 1)];
        for (std::size_t column = 0; column < cells.size(); ++column)
            ASSERT_EQ(ui::SetTableCellVal(byCell, kTable, row, static_cast<int>(column) + 1, cells[column]), 0);
    }
    // Signals are counted only on atOnce's table, after byCell has been filled.
    QAbstractItemModel* model = control<QTableWidget>(atOnce, kTable)->model();
    int inserts = 0, changes = 0;
    // Counted only while the counts live.
    QObject counter;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &counter, [&] { ++inserts; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &counter, [&] { ++changes; });
    ASSERT_EQ(ui::InsertTableRowsWithText(atOnce, kTable, -1, rows), 0);
    EXPECT_EQ(Cells(atOnce), Cells(byCell));
    // One rowsInserted and one dataChanged for all 300 rows.
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(changes, 1);

    // The event viewer's own table at its size limit: 49,000 rows of 14
    // cells, still one insert and one change.
    const int viewer = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL_2");
    ASSERT_GT(viewer, 0);
    auto* log = control<QTableWidget>(viewer, "PANEL_2_TABLE");
    inserts = changes = 0;
    QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, &counter, [&] { ++inserts; });
    QObject::connect(log->model(), &QAbstractItemModel::dataChanged, &counter, [&] { ++changes; });
    // 49,000 rows of 14 cells each, every cell "x".
    ASSERT_EQ(ui::InsertTableRowsWithText(viewer, "PANEL_2_TABLE", -1,
                                          ui::TableRows(49000, std::vector<std::string>(14, "x"))),
              0);
    EXPECT_EQ(log->rowCount(), 49000);
    // item(48999, 13) is the last row's last cell, counted from 0.
    EXPECT_EQ(log->item(48999, 13)->text(), "x");
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(changes, 1);
    ui::SetBackend(nullptr);
}

TEST(RecordingUiTest, TablesKeepTheRulesOfTheRealOne) {
    auto recording = std::make_shared<ui::RecordingUi>();
    // The recording backend is told the table's name and its three columns.
    recording->defineTable(kTable, 3);
    ui::SetBackend(recording);
    const int p = ui::LoadPanel(0, kFixtures, "TESTP");
    ExpectTableRules(p);
    // After the table rules, rows of plain cell texts: "kept" with empties, then an empty row.
    EXPECT_EQ(recording->tableRows(p, kTable), (std::vector<std::vector<std::string>>{{"kept", "", ""}, {"", "", ""}}));
    ExpectBulkFillRules(p);
    EXPECT_EQ(recording->tableRows(p, kTable)[1], (std::vector<std::string>{"a", "", " 25 °C  "}));
    ui::SetBackend(nullptr);
    // With no backend nothing is done and nothing is filled in.
    int rows = -7;
    std::string text = "untouched";
    // With no backend set, every call returns -1 and writes none of its outputs.
    EXPECT_EQ(ui::InsertTableRows(p, kTable, -1, 1), -1);
    EXPECT_EQ(ui::GetNumTableRows(p, kTable, rows), -1);
    EXPECT_EQ(ui::GetTableCellVal(p, kTable, 1, 1, text), -1);
    EXPECT_EQ(rows, -7);
    EXPECT_EQ(text, "untouched");
}

TEST_F(QtUiTest, TableFromAnotherThreadAppliesInOrder) {
    std::atomic<bool> done{false};
    // Written by the worker only, read after the join.
    std::vector<std::string> reads;
    int handle = 0, rows = 0, row = 0, column = 0, outOfRange = 0, afterDiscard = 0, readAfterDiscard = 0;
    std::string first, untouched = "untouched";
    // The worker makes every call. The UI thread only pumps, which is what applies the handed-over
    // work.
    std::thread worker([&] {
        handle = screen->loadPanel(0, kFixtures, "TESTP");
        screen->insertTableRows(handle, kTable, -1, 20);
        for (int i = 1; i <= 20; ++i) {
            screen->setTableCellVal(handle, kTable, i, 2, std::to_string(i));
            std::string text;
            // Each read comes right after its write and must see it, so handed-over writes are
            // applied before a later read answers.
            screen->getTableCellVal(handle, kTable, i, 2, text);
            reads.push_back(text);
        }
        // Rows 1 to 5 go, leaving 15 rows. The old row 6 becomes row 1, so first reads "6".
        screen->deleteTableRows(handle, kTable, 1, 5);
        screen->setActiveTableCell(handle, kTable, 15, 2);
        screen->getNumTableRows(handle, kTable, rows);
        screen->getActiveTableCell(handle, kTable, row, column);
        screen->getTableCellVal(handle, kTable, 1, 2, first);
        // Row 16 is past the 15 rows: refused, with untouched left as it was.
        outOfRange = screen->getTableCellVal(handle, kTable, 16, 2, untouched);
        screen->discardPanel(handle);
        afterDiscard = screen->insertTableRows(handle, kTable, -1, 1);
        int none = 0;
        readAfterDiscard = screen->getNumTableRows(handle, kTable, none);  // answered without the UI thread
        done = true;
    });
    // Pumps the UI thread until the worker is done, so the worker's calls that are handed over get
    // answered.
    ASSERT_TRUE(PumpUntil(*screen, [&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(reads.size(), 20u);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(reads[i - 1], std::to_string(i));
    EXPECT_EQ(rows, 15);
    EXPECT_EQ(std::make_pair(row, column), std::make_pair(15, 2));
    EXPECT_EQ(first, "6");
    EXPECT_LT(outOfRange, 0);
    EXPECT_EQ(untouched, "untouched");
    EXPECT_LT(afterDiscard, 0);
    EXPECT_LT(readAfterDiscard, 0);
}

TEST_F(QtUiTest, EventViewerAndProgressPanelsLoadWithTheirControls) {
    std::vector<Call> exits, stops;
    record("Exit_Callback", exits);
    record("ExitSlideCallback", stops);
    const int viewer = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL_2");
    const int slide = screen->loadPanel(0, "Roreru-863A.uir", "SLIDER");
    ASSERT_GT(viewer, 0);
    ASSERT_GT(slide, 0);

    auto* table = control<QTableWidget>(viewer, "PANEL_2_TABLE");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 14);
    // Column index 8, counted from 0, is the ninth column; its header holds a line break.
    EXPECT_EQ(table->horizontalHeaderItem(8)->text(), "Controller\nTemp #1");
    EXPECT_EQ(table->rowCount(), 0);
    // The button text keeps its blanks exactly as the file gives them.
    EXPECT_EQ(value(viewer, "PANEL_2_COMMANDBUTTON"), ui::CtrlValue(std::string(" Exit  ")));
    EXPECT_EQ(value(slide, "SLIDER_TEXTMSG"), ui::CtrlValue(std::string("Please wait while the data \nis being downloading.")));

    // The slide takes the settings the uploads give it.
    EXPECT_EQ(attribute(slide, "SLIDER_EVENTNUM", "ATTR_MAX_VALUE"), ui::CtrlValue(2016));
    EXPECT_EQ(screen->setCtrlAttribute(slide, "SLIDER_EVENTNUM", "ATTR_FILL_COLOR", 0x00FF00), 0);
    EXPECT_EQ(screen->setCtrlAttribute(slide, "SLIDER_EVENTNUM", "ATTR_MAX_VALUE", 37), 0);
    EXPECT_EQ(screen->setCtrlVal(slide, "SLIDER_EVENTNUM", 12), 0);
    EXPECT_EQ(value(slide, "SLIDER_EVENTNUM"), ui::CtrlValue(12));
    auto* bar = control<QProgressBar>(slide, "SLIDER_EVENTNUM");
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), QColor(0x00, 0xFF, 0x00));  // the bar itself
    EXPECT_EQ(attribute(slide, "SLIDER_EVENTNUM", "ATTR_FILL_COLOR"), ui::CtrlValue(0x00FF00));

    // The close box presses the exit button, unless that is dimmed.
    EXPECT_FALSE(screen->panelWidget(viewer)->close());
    EXPECT_FALSE(screen->panelWidget(slide)->close());
    screen->setCtrlAttribute(slide, "SLIDER_COMMANDBUTTON", "ATTR_DIMMED", 1);
    // With its exit button dimmed, the slide's close box presses nothing, so stops still holds one
    // call.
    screen->panelWidget(slide)->close();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].event, ui::EVENT_COMMIT);
    EXPECT_EQ(exits[0].control, "PANEL_2_COMMANDBUTTON");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].event, ui::EVENT_COMMIT);
    EXPECT_EQ(stops[0].control, "SLIDER_COMMANDBUTTON");
}

// --- threads

TEST_F(QtUiTest, PanelLoadedByAnotherThreadRunsItsCallbacksThere) {
    std::vector<Call> calls;  // only touched by the worker
    record("ButtonCb", calls);
    std::atomic<int> handle{0};
    std::atomic<bool> clicked{false};
    std::atomic<bool> before{false}, after{false};
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        handle = screen->loadPanel(0, kFixtures, "TESTP");
        while (!clicked) std::this_thread::yield();
        // The click on the main thread only queued the callback for the worker, which runs it at
        // its processSystemEvents.
        before = calls.empty();
        screen->processSystemEvents();
        after = calls.size() == 1;
    });
    // The widget is made on the UI thread, so the pump must run before the worker's panel exists.
    ASSERT_TRUE(PumpUntil(*screen, [&] { return handle > 0 && screen->panelWidget(handle) != nullptr; }));
    control<QAbstractButton>(handle, "TESTP_BUTTON")->click();
    clicked = true;
    worker.join();
    EXPECT_TRUE(before);  // queued, not run by the click
    EXPECT_TRUE(after);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, workerId);
    EXPECT_EQ(calls[0].panel, handle.load());
    EXPECT_EQ(calls[0].control, "TESTP_BUTTON");
}

TEST_F(QtUiTest, WritesFromAnotherThreadApplyInOrder) {
    std::atomic<bool> done{false};
    // Written by the worker only, read after the join.
    std::vector<std::string> reads;
    ui::CtrlValue label, visible;
    int handle = 0, afterDiscard = 0, readAfterDiscard = 0;
    std::thread worker([&] {
        handle = screen->loadPanel(0, kFixtures, "TESTP");
        // Posted right behind the load, applied after it.
        screen->setCtrlVal(handle, "TESTP_LABEL", std::string("first"));
        for (int i = 1; i <= 20; ++i) {
            screen->setCtrlVal(handle, "TESTP_EDIT", i);
            ui::CtrlValue v;
            screen->getCtrlVal(handle, "TESTP_EDIT", v);
            reads.push_back(std::get<std::string>(v));
        }
        // Hidden, written, shown again: the reads after see the last of each.
        screen->setCtrlAttribute(handle, "TESTP_LABEL", "ATTR_VISIBLE", 0);
        screen->setCtrlVal(handle, "TESTP_LABEL", std::string("last"));
        screen->setCtrlAttribute(handle, "TESTP_LABEL", "ATTR_VISIBLE", 1);
        screen->getCtrlVal(handle, "TESTP_LABEL", label);
        screen->getCtrlAttribute(handle, "TESTP_LABEL", "ATTR_VISIBLE", visible);
        screen->discardPanel(handle);
        ui::CtrlValue v;
        afterDiscard = screen->setCtrlVal(handle, "TESTP_LABEL", 1);
        readAfterDiscard = screen->getCtrlVal(handle, "TESTP_LABEL", v);  // answered without the UI thread
        done = true;
    });
    ASSERT_TRUE(PumpUntil(*screen, [&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(reads.size(), 20u);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(reads[i - 1], std::to_string(i));
    EXPECT_EQ(label, ui::CtrlValue(std::string("last")));
    EXPECT_EQ(visible, ui::CtrlValue(1));
    EXPECT_LT(afterDiscard, 0);
    EXPECT_LT(readAfterDiscard, 0);
    // Runs the posted discard, after which no panel remains.
    screen->processSystemEvents();
    EXPECT_TRUE(screen->panels().empty());
}

TEST_F(QtUiTest, ValueAskedAgainFromAnotherThreadIsHandedOverOnlyWhenItMayHaveChanged) {
    const int p = load("TESTP");
    // Runs fn on a new thread, then pumps so that whatever fn handed over is applied.
    auto fromWorker = [&](std::function<void()> fn) {
        std::thread(std::move(fn)).join();
        screen->processSystemEvents();
    };
    auto setText = [&](const char* name, const char* text) {
        if (auto* label = control<QLabel>(p, name)) label->setText(text);
        else control<QLineEdit>(p, name)->setText(text);
    };
    // A write from another thread of the value the layer last wrote is not handed over, unless
    // something may have changed the control since. setText below changes the widget behind the
    // layer's back, so a skipped write shows as "changed".
    struct Case {
        const char* control;
        const char* between;  // what happens after the first write has been applied
        std::function<void()> act;
        bool handedOver;
    };
    // A write on the UI thread, another value, or a label text in between makes the layer hand the
    // next "same" over. A text field is always handed over, because the user may have typed into
    // it.
    const Case cases[] = {
        {"TESTP_LABEL", "nothing", [] {}, false},
        {"TESTP_LABEL", "a write on the UI thread",
         [&] { screen->setCtrlVal(p, "TESTP_LABEL", std::string("from the UI thread")); }, true},
        {"TESTP_LABEL", "another value", [&] { fromWorker([&] { screen->setCtrlVal(p, "TESTP_LABEL", 7); }); }, true},
        {"TESTP_LABEL", "its label text",
         [&] {
             fromWorker([&] { screen->setCtrlAttribute(p, "TESTP_LABEL", "ATTR_LABEL_TEXT", std::string("attr")); });
         },
         true},
        // The user may have typed into a text field: never taken as known.
        {"TESTP_EDIT", "nothing", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " after " + c.between);
        // Written on the UI thread, so each case starts from a value the layer knows.
        screen->setCtrlVal(p, c.control, std::string());  // a start the layer knows of
        fromWorker([&] { EXPECT_EQ(screen->setCtrlVal(p, c.control, std::string("same")), 0); });
        ASSERT_EQ(value(p, c.control), ui::CtrlValue(std::string("same")));
        c.act();
        // Behind the layer's back, so a write that is left out shows.
        setText(c.control, "changed");
        fromWorker([&] { EXPECT_EQ(screen->setCtrlVal(p, c.control, std::string("same")), 0); });
        // handedOver true: the write reached the widget and replaced "changed" with "same".
        EXPECT_EQ(value(p, c.control), ui::CtrlValue(std::string(c.handedOver ? "same" : "changed")));
    }
    // A discarded panel answers as before.
    screen->discardPanel(p);
    // After discard, writes from another thread are still refused.
    fromWorker([&] { EXPECT_LT(screen->setCtrlVal(p, "TESTP_LABEL", std::string("same")), 0); });
}

TEST_F(QtUiTest, QuitFromAnotherThreadEndsTheEventLoop) {
    // The quit asked before the loop runs is still honoured: the loop returns its code 7.
    std::thread([&] { screen->quitUserInterface(7); }).join();
    EXPECT_EQ(screen->runUserInterface(), 7);
}

// What a signal handler writes into its pipe reaches the event loop: the
// callback runs once, on the user-interface thread, and leaves the byte.
TEST_F(QtUiTest, AReadableDescriptorRunsItsCallbackOnceOnTheUserInterfaceThread) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const Fd readEnd(ends[0]), writeEnd(ends[1]);
    int calls = 0;
    const auto uiThread = std::this_thread::get_id();
    // The callback counts its calls and quits the loop with the count.
    screen->whenReadable(readEnd.get(), [&] {
        ++calls;
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        screen->quitUserInterface(calls);
    });
    // The byte is written from another thread, the way a signal handler writes into its pipe.
    std::thread([&] { EXPECT_EQ(::write(writeEnd.get(), "T", 1), 1); }).join();
    EXPECT_EQ(screen->runUserInterface(), 1);
    // A second byte after the loop ended does not run the callback again.
    EXPECT_EQ(::write(writeEnd.get(), "T", 1), 1);
    for (int i = 0; i < 5; ++i) screen->processSystemEvents();
    EXPECT_EQ(calls, 1);
    char bytes[4] = {};
    // Both bytes are still in the pipe: the callback read none.
    EXPECT_EQ(::read(readEnd.get(), bytes, sizeof bytes), 2);
}

TEST_F(QtUiTest, WaitCursorIsBalanced) {
    // Two requests, so two releases are needed before the cursor goes.
    screen->setWaitCursor(true);
    screen->setWaitCursor(true);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    screen->setWaitCursor(false);
    screen->setWaitCursor(false);
    screen->setWaitCursor(false);  // one too many: ignored
    // The extra release did not go below zero, so the cursor stays cleared.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- menus

TEST_F(QtUiTest, MenuItemsAddedAtRunTime) {
    struct MenuCall {
        int menuBar;
        std::string item;
        int panel;
    };
    std::vector<MenuCall> calls;
    ui::InstallMenuCallback("AddedCb", [&](int menuBar, std::string_view item, int panel) {
        calls.push_back({menuBar, std::string(item), panel});
    });
    const int p = load("TECH");
    const int bar = screen->getPanelMenuBar(p);
    // The menu bar's handle is the panel's own.
    EXPECT_EQ(bar, p);

    // An empty text adds a separator. Item names are the menu name plus the text with spaces as
    // underscores, and a repeated name gets "_2".
    EXPECT_EQ(screen->newMenuItem(bar, "SYSTEM_SETUP", "", ""), "SYSTEM_SETUP_SEPARATOR");
    EXPECT_EQ(screen->newMenuItem(bar, "SYSTEM_SETUP", "Upgrade Firmware", "AddedCb"), "SYSTEM_SETUP_Upgrade_Firmware");
    EXPECT_EQ(screen->newMenuItem(bar, "SYSTEM_SETUP", "", ""), "SYSTEM_SETUP_SEPARATOR_2");
    EXPECT_EQ(screen->newMenuItem(bar, "SYSTEM_SETUP", "Upgrade Firmware", "AddedCb"),
              "SYSTEM_SETUP_Upgrade_Firmware_2");
    // An unknown menu gives an empty name and adds nothing.
    EXPECT_EQ(screen->newMenuItem(bar, "NO_SUCH_MENU", "x", "AddedCb"), "");

    const auto actions = control<QMenu>(p, "SYSTEM_SETUP")->actions();
    ASSERT_EQ(actions.size(), 6);  // Email Info, Buzzer, and the four new ones
    // After the file's two items, actions[2] is the first separator and actions[3] the first
    // "Upgrade Firmware".
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Upgrade Firmware");

    EXPECT_EQ(screen->setMenuItemAttribute(bar, "SYSTEM_SETUP_Upgrade_Firmware", "ATTR_DIMMED", 1), 0);
    EXPECT_EQ(screen->getMenuItemAttribute(bar, "SYSTEM_SETUP_Upgrade_Firmware", "ATTR_DIMMED"), 1);
    // A dimmed item's trigger calls nothing; undimmed, it passes menu bar, item name and panel.
    actions[3]->trigger();
    EXPECT_TRUE(calls.empty());  // dimmed
    screen->setMenuItemAttribute(bar, "SYSTEM_SETUP_Upgrade_Firmware", "ATTR_DIMMED", 0);
    actions[3]->trigger();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].menuBar, bar);
    EXPECT_EQ(calls[0].item, "SYSTEM_SETUP_Upgrade_Firmware");
    EXPECT_EQ(calls[0].panel, p);
}

TEST_F(QtUiTest, MenuItemsFromThePanelFile) {
    std::vector<std::string> items;
    ui::InstallMenuCallback("BuzzerCb", [&](int, std::string_view item, int) { items.emplace_back(item); });
    const int p = load("TECH");
    const int bar = screen->getPanelMenuBar(p);

    // Checking one item of the pair leaves the other unchecked.
    EXPECT_EQ(screen->setMenuItemAttribute(bar, "SYSTEM_SETUP_BUZZER_DISABLE", "ATTR_CHECKED", 1), 0);
    EXPECT_EQ(screen->getMenuItemAttribute(bar, "SYSTEM_SETUP_BUZZER_DISABLE", "ATTR_CHECKED"), 1);
    EXPECT_EQ(screen->getMenuItemAttribute(bar, "SYSTEM_SETUP_BUZZER_ENABLE", "ATTR_CHECKED"), 0);
    // A click does not move the check mark: the callback does that.
    control<QAction>(p, "SYSTEM_SETUP_BUZZER_DISABLE")->trigger();
    EXPECT_EQ(items, std::vector<std::string>{"SYSTEM_SETUP_BUZZER_DISABLE"});
    EXPECT_EQ(screen->getMenuItemAttribute(bar, "SYSTEM_SETUP_BUZZER_DISABLE", "ATTR_CHECKED"), 1);

    // A submenu is dimmed as the item that opens it.
    EXPECT_EQ(screen->setMenuItemAttribute(bar, "SYSTEM_SETUP_BUZZER", "ATTR_DIMMED", 1), 0);
    // Dimming a submenu by name disables the action that opens it.
    EXPECT_FALSE(control<QMenu>(p, "SYSTEM_SETUP_BUZZER")->menuAction()->isEnabled());

    // Unknown items and unknown attributes are refused with negative codes.
    EXPECT_LT(screen->setMenuItemAttribute(bar, "NO_SUCH_ITEM", "ATTR_DIMMED", 1), 0);
    EXPECT_LT(screen->getMenuItemAttribute(bar, "NO_SUCH_ITEM", "ATTR_DIMMED"), 0);
    EXPECT_LT(screen->setMenuItemAttribute(bar, "SYSTEM_SETUP_EMAILINFO", "ATTR_NO_SUCH", 1), 0);
}

// --- dialogs

QMessageBox* VisibleMessageBox() {
    // The first visible message box among the top-level widgets, or nullptr.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

int VisibleMessageBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++n;
    return n;
}

TEST_F(QtUiTest, ResponderAnswersBlockingDialogsAndEveryDialogIsRecorded) {
    // Six answers for six dialogs that wait for one; the message box takes none. The prompt's
    // maximum length of 4 cuts "abcdefgh" to "abcd". A 0 answer cancels, and a file selection
    // answered with an empty path chooses nothing.
    std::deque<ui::Answer> answers = {{1, ""}, {0, ""}, {1, "abcdefgh"}, {0, "ignored"}, {1, "/tmp/x.csv"}, {1, ""}};
    std::vector<ui::Dialog::Kind> asked;
    screen->setResponder([&](const ui::Dialog& d) {
        asked.push_back(d.kind);
        ui::Answer a = answers.front();
        answers.pop_front();
        return a;
    });
    screen->messagePopup("File Error", "cannot be opened");  // nothing to answer: takes none
    EXPECT_EQ(screen->confirmPopup(" WARNING", "Sure?", ui::ConfirmDefault::Yes), 1);
    EXPECT_EQ(screen->confirmPopup(" WARNING", "Sure?", ui::ConfirmDefault::Yes), 0);
    EXPECT_EQ(screen->promptPopup("Notes", "Enter notes", 4, false), std::optional<std::string>("abcd"));
    EXPECT_EQ(screen->promptPopup("Notes", "Enter notes", 4, false), std::nullopt);
    EXPECT_EQ(screen->fileSelectPopup("/tmp", "x.csv", "*.csv", "Save Log", true),
              std::optional<std::string>("/tmp/x.csv"));
    EXPECT_EQ(screen->fileSelectPopup("/tmp", "", "*.csv", "Open Log", false), std::nullopt);  // nothing chosen
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(asked.size(), 6u);

    const auto d = screen->dialogs();
    // Seven records, the message included. Index 5 is the first of the two file selections, "Save
    // Log".
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[0].kind, ui::Dialog::Kind::Message);
    EXPECT_EQ(d[0].title, "File Error");
    EXPECT_EQ(d[0].text, "cannot be opened");
    EXPECT_EQ(d[1].kind, ui::Dialog::Kind::Confirm);
    EXPECT_EQ(d[3].kind, ui::Dialog::Kind::Prompt);
    EXPECT_EQ(d[5].kind, ui::Dialog::Kind::FileSelect);
    EXPECT_EQ(d[5].title, "Save Log");
}

TEST_F(QtUiTest, EnterGivesTheConfirmationsDefaultAnswer) {
    for (const auto& [defaultAnswer, expected] :
         {std::pair{ui::ConfirmDefault::Yes, 1}, std::pair{ui::ConfirmDefault::No, 0}}) {
        SCOPED_TRACE(expected);
        // The timer, started with 0, fires while confirmPopup runs its own loop. It waits for the
        // modal box, presses Return once and stops.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            Type(box, Qt::Key_Return);
            user.stop();
        });
        user.start(0);
        EXPECT_EQ(screen->confirmPopup(" WARNING", "Sure?", defaultAnswer), expected);
        // The record notes which answer was the default.
        EXPECT_EQ(screen->dialogs().back().defaultNo, defaultAnswer == ui::ConfirmDefault::No);
    }
}

TEST_F(QtUiTest, FileDialogOpensInItsFolderWithANameButNeverAPattern) {
    TempDir dir;
    const struct {
        const char* name;
        const char* field;
    } cases[] = {{"Ser_947_KRV-42.csv", "Ser_947_KRV-42.csv"}, {"*.txt", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder, field, filter;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit) return;
            folder = dialog->directory().absolutePath().toStdString();
            field = edit->text().toStdString();
            filter = dialog->selectedNameFilter().toStdString();
            // Rejected, so fileSelectPopup returns nullopt.
            dialog->reject();
            user.stop();
        });
        user.start(0);
        EXPECT_EQ(screen->fileSelectPopup(dir.path(), c.name, "*.csv", "Enter A file Name", true), std::nullopt);
        EXPECT_EQ(folder, QDir(QString::fromStdString(dir.path())).absolutePath().toStdString());
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(filter, "*.csv");
    }
}

TEST_F(QtUiTest, MaskedPromptShowsDotsWhileTypedAndAnswersWhatWasTyped) {
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        std::optional<QLineEdit::EchoMode> echo;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
            if (!edit) return;
            echo = edit->echoMode();
            edit->setText("s3cret");
            dialog->accept();
            user.stop();
        });
        user.start(0);
        // The typed text comes back whether or not it was masked; the record keeps the mask flag
        // and the maximum length.
        EXPECT_EQ(screen->promptPopup("IP Password", "Please enter", 40, masked), std::optional<std::string>("s3cret"));
        EXPECT_EQ(echo, masked ? QLineEdit::Password : QLineEdit::Normal);
        ASSERT_FALSE(screen->dialogs().empty());
        EXPECT_EQ(screen->dialogs().back().masked, masked);
        EXPECT_EQ(screen->dialogs().back().maxLength, 40);
    }
}

TEST_F(QtUiTest, BlockingDialogFromAnotherThreadIsShownByTheUiThread) {
    const int p = load("TESTP");
    // Answers the box as the user would, once it is up and a write made by
    // another thread meanwhile has reached the window: the box's own event
    // loop runs what is handed over.
    bool written = false, shown = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!written) {
            // Written from another thread while the box is up. The box's own event loop must apply
            // the write.
            std::thread([&] { screen->setCtrlVal(p, "TESTP_LABEL", std::string("while asked")); }).join();
            written = true;
        }
        shown = control<QLabel>(p, "TESTP_LABEL")->text() == "while asked";
        // Keeps polling until the write shows or the deadline passes, then answers Yes.
        if (!shown && std::chrono::steady_clock::now() < deadline) return;
        box->button(QMessageBox::Yes)->click();
        user.stop();
    });
    user.start(0);
    std::atomic<int> answer{-1};
    // The worker asks and waits for the answer. The box itself is shown by the UI thread, which
    // runs runUserInterface below.
    std::thread worker([&] {
        answer = screen->confirmPopup("Sleep Mode", "Go to sleep?", ui::ConfirmDefault::Yes);
        screen->quitUserInterface(0);
    });
    // The program's own event loop, which takes handed-over work when woken.
    EXPECT_EQ(screen->runUserInterface(), 0);
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(shown);
}

TEST_F(QtUiTest, NoticeOncePerKindUntilDismissed) {
    screen->setResponder([](const ui::Dialog&) { return ui::Answer{}; });
    screen->noticePopup("link", "Error", "No link");
    screen->noticePopup("link", "Error", "No link again");  // still open
    screen->noticePopup("battery", "Warning", "Low");
    std::thread([&] { screen->noticePopup("link", "Error", "from another thread"); }).join();
    // A second "link" notice while the first is open is dropped, also from another thread;
    // "battery" is a kind of its own.
    EXPECT_EQ(screen->dialogs().size(), 2u);
    screen->dismissNotice("link");
    // After dismissal the same kind is recorded again.
    screen->noticePopup("link", "Error", "No link third");
    const auto d = screen->dialogs();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].kind, ui::Dialog::Kind::Notice);
    EXPECT_EQ(d[2].text, "No link third");
    EXPECT_EQ(VisibleMessageBoxes(), 0);  // a responder means nothing is shown
}

// A quiet notice (a mail error) stays behind a popup that is open: the popup
// keeps the input, and the notice can be answered once it is gone.
TEST_F(QtUiTest, AQuietNoticeLeavesTheInputWithTheOpenPopup) {
    const int popup = load("POPUP");
    ASSERT_GT(popup, 0);
    // The popup must hold application modality before the notice comes.
    ASSERT_EQ(screen->installPopup(popup), 0);
    screen->processSystemEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), screen->panelWidget(popup));
    std::thread([&] { screen->quietNoticePopup("mail", "Email Error Message", "No server"); }).join();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(PumpUntil(*screen, [&] { return (box = VisibleMessageBox()) != nullptr; }));
    EXPECT_EQ(box->text(), "No server");
    // Not modal and shown without activating, so the popup keeps the modal input.
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(QApplication::activeModalWidget(), screen->panelWidget(popup));
    ASSERT_FALSE(screen->dialogs().empty());
    EXPECT_TRUE(screen->dialogs().back().quiet);
    screen->dismissNotice("mail");
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

TEST_F(QtUiTest, NoticeBoxIsShownWithoutHoldingTheCaller) {
    // Returns at once; the box appears when the UI thread pumps.
    std::thread([&] { screen->noticePopup("link", "Error", "No link"); }).join();  // returns at once
    QMessageBox* box = nullptr;
    ASSERT_TRUE(PumpUntil(*screen, [&] { return (box = VisibleMessageBox()) != nullptr; }));
    EXPECT_EQ(box->text(), "No link");
    // Modal, so it takes the input even over a popup opened before it.
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    // Same kind while the box is open: still one box.
    screen->noticePopup("link", "Error", "again");
    screen->processSystemEvents();
    EXPECT_EQ(VisibleMessageBoxes(), 1);

    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(VisibleMessageBoxes(), 0);
    // Asked on the UI thread, the notice is shown at once, with no pump.
    screen->noticePopup("link", "Error", "after");
    ASSERT_NE(box = VisibleMessageBox(), nullptr);
    EXPECT_EQ(box->text(), "after");
    screen->dismissNotice("link");
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

// A question asked from another thread does not hold it: the box is shown
// by the user-interface thread, and the answer reaches the asking thread at
// its next look at its events; a question closed unanswered answers nothing.
TEST_F(QtUiTest, AQuestionFromAnotherThreadIsAnsweredThereWithoutHoldingIt) {
    std::vector<int> heard;  // only touched by the worker
    std::thread::id heardOn;
    // The two threads take turns: the worker asks at odd steps, this thread
    // answers at even ones. kGiveUp lets the worker end when a check failed.
    constexpr int kGiveUp = 1000;
    // Steps: worker asks (1), main answers Yes (2), worker asks (3), main answers No (4), worker
    // asks a third time (5), main dismisses it (6).
    std::atomic<int> step{0};
    // Yields until turn(step) holds; returns false once the main thread has set kGiveUp.
    const auto waitFor = [&](const std::function<bool(int)>& turn) {
        while (!turn(step.load()) && step.load() < kGiveUp) std::this_thread::yield();
        return step.load() < kGiveUp;
    };
    std::thread worker([&] {
        for (const int yes : {1, 0}) {
            screen->askPopup("stop", "Message Info", "Stop?", [&](int answer) {
                heard.push_back(answer);
                heardOn = std::this_thread::get_id();
            });
            ++step;  // asked: the call did not wait for the answer
            if (!waitFor([](int at) { return at % 2 == 0; })) return;
            screen->processSystemEvents();
            // The answer reaches the worker only at its processSystemEvents: [1] after the first,
            // [1, 0] after the second.
            EXPECT_EQ(heard.size(), yes ? 1u : 2u);
        }
        screen->askPopup("stop", "Message Info", "Stop?", [&](int answer) { heard.push_back(answer + 10); });
        ++step;
        if (!waitFor([](int at) { return at == 6; })) return;
        screen->processSystemEvents();
    });
    const auto answerAll = [&] {
        // The step the worker reaches after asking: 1, then 3.
        int asked = 1;  // the worker's step once it has asked
        for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
            QMessageBox* box = nullptr;
            if (!PumpUntil(*screen, [&] { return step.load() == asked && (box = VisibleMessageBox()) != nullptr; }))
                return false;
            EXPECT_EQ(box->text(), "Stop?");
            EXPECT_TRUE(box->isModal());
            box->button(button)->click();
            ++step;
            asked += 2;
        }
        // The third question stays open until dismissNotice closes it unanswered; its callback,
        // which would add 10, never runs.
        if (!PumpUntil(*screen, [&] { return step.load() == 5 && VisibleMessageBox() != nullptr; })) return false;
        screen->dismissNotice("stop");
        EXPECT_EQ(VisibleMessageBoxes(), 0);
        ++step;
        return true;
    };
    const bool answered = answerAll();
    // On failure the main thread sets kGiveUp, so the waiting worker can finish and be joined.
    if (!answered) step = kGiveUp;
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(heard, (std::vector<int>{1, 0}));
    // The answers were heard on the worker, not on this thread.
    EXPECT_NE(heardOn, std::this_thread::get_id());
}

// Under a responder the question is only recorded and stays open until the
// test answers it (as the control socket's "reply" does).
TEST_F(QtUiTest, AQuestionUnderAResponderWaitsForItsReply) {
    screen->setResponder([](const ui::Dialog&) { return ui::Answer{}; });
    int heard = -1;
    screen->askPopup("stop", "Message Info", "Stop?", [&](int answer) { heard = answer; });
    // A second question of the same kind while one is open is dropped, and its callback never
    // runs.
    screen->askPopup("stop", "Message Info", "again", [&](int) { heard = 99; });  // one open per kind
    ASSERT_EQ(screen->dialogs().size(), 1u);
    EXPECT_EQ(screen->dialogs()[0].kind, ui::Dialog::Kind::Confirm);
    EXPECT_EQ(heard, -1);
    // answerAsk runs the callback with the answer and reports that a question was open.
    EXPECT_TRUE(screen->answerAsk("stop", 1));
    EXPECT_EQ(heard, 1);
    // The question was answered, so nothing is open under "stop" any more.
    EXPECT_FALSE(screen->answerAsk("stop", 0));
    EXPECT_EQ(VisibleMessageBoxes(), 0);
}

// --- tray

TEST_F(QtUiTest, TrayMenuItemsAreNumberedFromOne) {
    std::vector<int> chosen;
    const int installed = screen->installTrayIcon("/no/such/icon.ico",
                                              "Roreru 947 Application\rRight mouse click for\rMenu Options",
                                              [&](int, int item) {
                                                  chosen.push_back(item);
                                                  return 0;
                                              });
    // 0 when a system tray is available, 1 when not; the menu works either way.
    EXPECT_EQ(installed, QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1);
    // Each '\r' of the tooltip becomes '\n'.
    EXPECT_EQ(screen->trayTooltip(), "Roreru 947 Application\nRight mouse click for\nMenu Options");
    // Items are numbered from 1 in order; an empty text is a separator.
    EXPECT_EQ(screen->insertTrayMenuItem("Exit Roreru 947 Application "), 1);
    EXPECT_EQ(screen->insertTrayMenuItem(""), 2);
    EXPECT_EQ(screen->insertTrayMenuItem("Display Nurses Screen  "), 3);
    EXPECT_EQ(screen->setTrayMenuItemDimmed(1, true), 0);
    EXPECT_LT(screen->setTrayMenuItemDimmed(4, true), 0);

    // Dimmed items, separators and numbers past the last are refused with -1, and no callback
    // runs.
    EXPECT_EQ(screen->chooseTrayItem(1), -1);  // dimmed
    EXPECT_EQ(screen->chooseTrayItem(2), -1);  // separator
    EXPECT_EQ(screen->chooseTrayItem(3), 0);
    EXPECT_EQ(screen->chooseTrayItem(4), -1);
    EXPECT_EQ(chosen, std::vector<int>{3});
    const std::vector<std::pair<std::string, bool>> items = {
        {"Exit Roreru 947 Application ", true}, {"", false}, {"Display Nurses Screen  ", false}};
    EXPECT_EQ(screen->trayItems(), items);

    // Chosen over the bus (a notification area that speaks D-Bus) while a
    // callback holds the thread: not taken.
    QAction* display = nullptr;
    // The tray's menu is found among the top-level widgets by its item's text.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w))
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("Display Nurses Screen  ")) display = a;
    ASSERT_NE(display, nullptr);
    // Queued, so the trigger runs inside processDrawEvents and is not taken.
    QMetaObject::invokeMethod(qApp, [display] { display->trigger(); }, Qt::QueuedConnection);
    screen->processDrawEvents();
    EXPECT_EQ(chosen, std::vector<int>{3});
    display->trigger();
    EXPECT_EQ(chosen, (std::vector<int>{3, 3}));

    // After removal the items are gone: choosing and inserting fail.
    EXPECT_EQ(screen->removeTrayIcon(), 0);
    EXPECT_EQ(screen->chooseTrayItem(3), -1);
    EXPECT_LT(screen->insertTrayMenuItem("x"), 0);
}

// --- test control channel

// A client of the channel on this thread: it pumps the user-interface thread
// while it waits for each reply.
class ControlClient {
public:
    ControlClient(ui::QtUi& screen, const std::string& path) : screen_(screen) {
        // Non-blocking, so recv in ask returns at once when no bytes have come.
        fd_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path; addr was zeroed, so the path stays
        // NUL-terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool connected() const { return connected_; }

    // Sends one line, then pumps the UI thread until a full reply line has come. Bytes past that
    // line stay in pending_ for the next ask. A failed send gives "(send failed)", a timeout gives
    // "(no reply)".
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (::send(fd_.get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "(send failed)";
        std::string reply = "(no reply)";
        PumpUntil(screen_, [&] {
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
            const std::size_t end = pending_.find('\n');
            if (end == std::string::npos) return false;
            reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        });
        return reply;
    }

private:
    ui::QtUi& screen_;
    Fd fd_;
    bool connected_ = false;
    std::string pending_;
};

// Replies starting with "error " count as errors.
bool IsError(const std::string& reply) { return reply.rfind("error ", 0) == 0; }

class TestControlTest : public QtUiTest {
protected:
    void SetUp() override {
        QtUiTest::SetUp();
        path = dir.path() + "/control";
        // A file already at the path must not stop the channel from starting there.
        std::ofstream(path) << "stale";  // left over by a crashed run
        ASSERT_TRUE(ui::StartTestControl(*screen, path));
    }
    TempDir dir{"qt-ui-test"};
    std::string path;
};

TEST_F(TestControlTest, ReadsPanelsValuesAndAttributes) {
    const int first = load("TESTP");
    const int p = load("TESTP");
    load("TECH");
    screen->discardPanel(first);
    screen->setCtrlVal(p, "TESTP_LABEL", std::string("two\nlines \\ here"));
    screen->displayPanel(p);
    const int popup = load("POPUP");
    screen->installPopup(popup);

    ControlClient c(*screen, path);
    ASSERT_TRUE(c.connected());
    // The discarded panel is gone; the rest are listed by name, in load order.
    EXPECT_EQ(c.ask("panels"), "ok TESTP,TECH,POPUP");
    // TESTP is displayed and POPUP installed as a popup, which the last field tells apart.
    EXPECT_EQ(c.ask("panel TESTP"), "ok " + std::to_string(p) + " 1 0");
    EXPECT_EQ(c.ask("panel POPUP"), "ok " + std::to_string(popup) + " 1 1");
    EXPECT_TRUE(IsError(c.ask("panel NOPE")));
    screen->setPanelAttribute(p, "ATTR_TITLE", std::string("Gauge 947"));
    screen->setPanelAttribute(p, "ATTR_WINDOW_ZOOM", ui::VAL_MINIMIZE);
    // After minimising, "1 1 1"; without a taskbar button and unzoomed, "1 0 0"; then the title.
    EXPECT_EQ(c.ask("window TESTP"), "ok 1 1 1 Gauge 947");
    screen->setPanelAttribute(p, "ATTR_HAS_TASKBAR_BUTTON", 0);
    screen->setPanelAttribute(p, "ATTR_WINDOW_ZOOM", ui::VAL_NO_ZOOM);
    EXPECT_EQ(c.ask("window TESTP"), "ok 1 0 0 Gauge 947");
    // A line end is sent as "\n" and a backslash as "\\", so each reply stays on one line.
    EXPECT_EQ(c.ask("value TESTP TESTP_LABEL"), "ok two\\nlines \\\\ here");
    EXPECT_EQ(c.ask("value TESTP TESTP_METER"), "ok 0");
    EXPECT_TRUE(IsError(c.ask("value TESTP NO_SUCH")));
    // The lamp's on colour 0x00FF00 is 65280 in decimal.
    EXPECT_EQ(c.ask("attr TESTP TESTP_LAMP ATTR_ON_COLOR"), "ok 65280");
    EXPECT_EQ(c.ask("attr TESTP TESTP_HIDDEN ATTR_VISIBLE"), "ok 0");
    // Items are separated by ';' and fields by '|'. The text is kept in the file's notation, with
    // "__" for the hot key.
    EXPECT_EQ(c.ask("menuitems TECH SYSTEM_SETUP"),
              "ok SYSTEM_SETUP_EMAILINFO|Email Info|0|0;SYSTEM_SETUP_BUZZER|Buzzer|0|0");
    EXPECT_EQ(c.ask("menuitems TECH SYSTEM_FILE"), "ok SYSTEM_FILE_EXIT|__Exit Advanced Panel|0|0");
    EXPECT_TRUE(IsError(c.ask("value TESTP")));
    EXPECT_TRUE(IsError(c.ask("bogus")));

    // A command added by name; its escaped arguments are passed through unchanged.
    ui::AddTestCommand("echo", [](const std::string& args) { return "ok " + args; });
    EXPECT_EQ(c.ask("echo a b\\nc\\\\"), "ok a b\\nc\\\\");
}

TEST_F(TestControlTest, ReadsATableWithItsActiveCell) {
    const int p = load("TESTP");
    ControlClient c(*screen, path);
    // Rows, then the active row and column: an empty table has 0 rows and active cell (0, 0).
    EXPECT_EQ(c.ask("table TESTP TESTP_TABLE"), "ok 0 0 0");
    screen->insertTableRows(p, kTable, -1, 2);
    screen->setTableCellVal(p, kTable, 1, 1, "A1");
    screen->setTableCellVal(p, kTable, 1, 3, " x y ");
    screen->setTableCellVal(p, kTable, 2, 2, "B2");
    screen->setActiveTableCell(p, kTable, 2, 1);
    // "2 2 1" is 2 rows with cell (2,1) active; then one row per escaped line end, cells joined by
    // '|'.
    EXPECT_EQ(c.ask("table TESTP TESTP_TABLE"), "ok 2 2 1\\nA1|| x y \\n|B2|");
    EXPECT_TRUE(IsError(c.ask("table TESTP TESTP_LABEL")));
    EXPECT_TRUE(IsError(c.ask("table TESTP")));
}

// Each change of a watched control is kept with the program's clock reading
// when the event loop saw it, its line ends left out.
TEST_F(TestControlTest, WatchesAControlsChangesOnTheProgramsClock) {
    sys::VirtualClock clock;
    sys::ScopedClock scoped(clock);
    const int p = load("TESTP");
    ControlClient c(*screen, path);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.ask("watched"), "ok 0");
    EXPECT_TRUE(IsError(c.ask("watch TESTP NO_SUCH")));
    screen->setCtrlVal(p, "TESTP_LABEL", std::string("before"));
    // Watching starts here, so "before" is not recorded.
    EXPECT_EQ(c.ask("watch TESTP TESTP_LABEL"), "ok");
    const auto shows = [&](const char* count) {
        // Pumps until the "watched" reply begins with the given count.
        return PumpUntil(*screen, [&] { return c.ask("watched").rfind(count, 0) == 0; });
    };
    clock.advance(std::chrono::milliseconds(2500));
    screen->setCtrlVal(p, "TESTP_LABEL", std::string("first\r\n"));
    ASSERT_TRUE(shows("ok 1"));
    clock.advance(std::chrono::milliseconds(1250));
    screen->setCtrlVal(p, "TESTP_LABEL", std::string("second"));
    ASSERT_TRUE(shows("ok 2"));
    // Clock readings in seconds to three places: 2500 ms is 2.500, and 1250 ms later is 3.750. The
    // "\r\n" of "first\r\n" is left out.
    EXPECT_EQ(c.ask("watched"), "ok 2\\n2.500 first\\n3.750 second");
}

TEST_F(TestControlTest, ActsAsTheUser) {
    std::vector<Call> buttons, edits, closes;
    record("ButtonCb", buttons);
    record("EditCb", edits);
    record("PanelCb", closes);
    std::vector<std::string> menuCalls;
    for (const char* name : {"EmailCb", "ExitCb"})
        ui::InstallMenuCallback(name, [&](int, std::string_view item, int) { menuCalls.emplace_back(item); });
    std::vector<int> trayCalls;
    screen->installTrayIcon("", "tip", [&](int, int item) {
        trayCalls.push_back(item);
        return 0;
    });
    screen->insertTrayMenuItem("Exit");
    screen->insertTrayMenuItem("");
    screen->insertTrayMenuItem("Show");
    screen->setTrayMenuItemDimmed(1, true);
    const int p = load("TESTP");
    const int t = load("TECH");
    screen->displayPanel(p);
    screen->setMenuItemAttribute(t, "SYSTEM_SETUP_BUZZER_ENABLE", "ATTR_DIMMED", 1);

    ControlClient c(*screen, path);
    EXPECT_EQ(c.ask("press TESTP TESTP_BUTTON"), "ok");
    // A press on the check box toggles it to 1. Its callback is CheckCb, which is not recorded
    // here, so buttons holds one call.
    EXPECT_EQ(c.ask("press TESTP TESTP_CHECK"), "ok");
    EXPECT_EQ(c.ask("value TESTP TESTP_CHECK"), "ok 1");
    EXPECT_EQ(buttons.size(), 1u);
    // A hidden control and a label cannot be pressed.
    EXPECT_TRUE(IsError(c.ask("press TESTP TESTP_HIDDEN")));
    EXPECT_TRUE(IsError(c.ask("press TESTP TESTP_LABEL")));

    // Types the text and then Enter, so EditCb runs once with VAL_ENTER_VKEY.
    EXPECT_EQ(c.ask("type TESTP TESTP_EDIT pass word"), "ok");
    EXPECT_EQ(c.ask("value TESTP TESTP_EDIT"), "ok pass word");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].data1, ui::VAL_ENTER_VKEY);

    // Close acts as the close box: the panel callback runs and the panel stays shown.
    EXPECT_EQ(c.ask("close TESTP"), "ok");
    EXPECT_EQ(c.ask("panel TESTP"), "ok " + std::to_string(p) + " 1 0");
    EXPECT_EQ(closes.size(), 1u);

    // A menu item is found by its text or by its name; a dimmed or unknown item is refused.
    EXPECT_EQ(c.ask("menu TECH Email Info"), "ok");
    EXPECT_EQ(c.ask("menu TECH SYSTEM_FILE_EXIT"), "ok");
    EXPECT_TRUE(IsError(c.ask("menu TECH SYSTEM_SETUP_BUZZER_ENABLE")));  // dimmed
    EXPECT_TRUE(IsError(c.ask("menu TECH No Such Item")));
    // Each tray item is shown as text|dimmed.
    EXPECT_EQ(c.ask("trayitems"), "ok Exit|1;|0;Show|0");
    EXPECT_TRUE(IsError(c.ask("tray 1")));
    EXPECT_TRUE(IsError(c.ask("tray 2")));
    EXPECT_EQ(c.ask("tray 3"), "ok");
    // None of the actions opened a dialog.
    EXPECT_EQ(c.ask("dialogs"), "ok 0");
    EXPECT_EQ(menuCalls, (std::vector<std::string>{"SYSTEM_SETUP_EMAILINFO", "SYSTEM_FILE_EXIT"}));
    EXPECT_EQ(trayCalls, std::vector<int>{3});
}

TEST_F(TestControlTest, ActionMayWaitForTheNextCommand) {
    // The way a password prompt waits: a callback that runs the event loop
    // until the user has typed.
    std::vector<Call> edits;
    record("EditCb", edits);
    bool typedWhileWaiting = false;
    // The callback runs its own event loop until EditCb has run. The channel must reply "ok" to
    // the press and then serve "type" while that loop runs; otherwise "type" would never be sent
    // and the wait would run out at kPatience.
    ui::InstallCallback("ButtonCb", [&](int, std::string_view, int, int, int) {
        PumpUntil(*screen, [&] { return !edits.empty(); });
        typedWhileWaiting = !edits.empty();
        return 0;
    });
    load("TESTP");
    ControlClient c(*screen, path);
    EXPECT_EQ(c.ask("press TESTP TESTP_BUTTON"), "ok");
    EXPECT_EQ(c.ask("type TESTP TESTP_EDIT secret"), "ok");
    EXPECT_EQ(c.ask("value TESTP TESTP_EDIT"), "ok secret");
    EXPECT_TRUE(typedWhileWaiting);
}

TEST_F(TestControlTest, AnswersAndRecordsDialogs) {
    ControlClient c(*screen, path);
    // Answers are queued ahead of the dialogs and taken in order: 0 by the first confirm, "1 my
    // notes…" by the prompt. The message box takes none.
    EXPECT_EQ(c.ask("answer 0"), "ok");
    EXPECT_EQ(c.ask("answer 1 my notes\\nline two"), "ok");
    EXPECT_TRUE(IsError(c.ask("answer yes")));
    screen->messagePopup("Info", "takes no answer");
    EXPECT_EQ(screen->confirmPopup("Q", "Sure?\nReally", ui::ConfirmDefault::Yes), 0);
    EXPECT_EQ(screen->promptPopup("Notes", "Enter notes", 80, false), std::optional<std::string>("my notes\nline two"));
    // With nothing queued the confirm returns 1.
    EXPECT_EQ(screen->confirmPopup("Q", "nothing queued", ui::ConfirmDefault::Yes), 1);

    EXPECT_EQ(c.ask("dialogs"), "ok 4");
    EXPECT_EQ(c.ask("dialog 0"), "ok message|Info|takes no answer");
    EXPECT_EQ(c.ask("dialog 1"), "ok confirm|Q|Sure?\\nReally");
    // -1 is the last recorded dialog.
    EXPECT_EQ(c.ask("dialog -1"), "ok confirm|Q|nothing queued");
    EXPECT_TRUE(IsError(c.ask("dialog 4")));

    screen->noticePopup("link", "Error", "No link");
    // A repeat of an open notice kind is not recorded, so the count goes to 5 and not 6.
    screen->noticePopup("link", "Error", "No link");
    EXPECT_EQ(c.ask("dialogs"), "ok 5");
    EXPECT_EQ(c.ask("dialog 4"), "ok notice|Error|No link");
    EXPECT_EQ(c.ask("dismiss link"), "ok");
    screen->noticePopup("link", "Error", "No link");
    EXPECT_EQ(c.ask("dialogs"), "ok 6");
}

// --- assistive technology, as it reads the program's own panels through Qt's
// accessibility interface

std::string AccessibleText(QObject* o, QAccessible::Text t) {
    // "<no interface>" marks a null object or one without an accessible interface, so a check
    // fails visibly instead of comparing empty text.
    QAccessibleInterface* a = o ? QAccessible::queryAccessibleInterface(o) : nullptr;
    return a ? a->text(t).toStdString() : "<no interface>";
}

TEST_F(QtUiTest, GaugeWindowLampsReadAsNamedReadOnlyCheckBoxesLitOrDark) {
    const int p = screen->loadPanel(0, "EB-947.uir", "KRV_863");
    ASSERT_GT(p, 0);
    const struct {
        const char* lamp;
        const char* name;  // caption, else the name the file gives
        const char* lit;
    } cases[] = {
        {"KRV_863_LED_3", "AC", "lit, green"},
        {"KRV_863_LED_1", "Battery", "lit, amber"},
        {"KRV_863_LED", "AC Module", "lit, green"},
        {"KRV_863_BATTERY_LOW", "Battery Low", "lit, red"},
        {"KRV_863_DEEP_DISCHARGE", "Recovery", "lit, orange"},
        {"KRV_863_SHUT_DOWN", "Shutdown", "lit, red"},
        {"KRV_863_LED_140", "Charge level 1 of 17", "lit, red"},
        {"KRV_863_LED_156", "Charge level 17 of 17", "lit, green"},
    };
    // Each lamp reads as a read-only checkable check box named after its caption. Dark, its
    // description is "dark" and it is unchecked; set to 1, it is described "lit, <colour>" and
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lamp);
        QObject* lamp = screen->findControl(p, c.lamp);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(lamp);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::CheckBox);
        EXPECT_EQ(a->valueInterface(), nullptr) << "a value would bring Increase and Decrease";
        EXPECT_EQ(AccessibleText(lamp, QAccessible::Name), c.name);
        EXPECT_EQ(AccessibleText(lamp, QAccessible::Description), "dark");
        EXPECT_TRUE(a->state().checkable && a->state().readOnly);
        EXPECT_FALSE(a->state().checked);
        ASSERT_EQ(screen->setCtrlVal(p, c.lamp, 1), 0);
        EXPECT_EQ(AccessibleText(lamp, QAccessible::Description), c.lit);
        EXPECT_EQ(AccessibleText(lamp, QAccessible::Value), c.lit);
        EXPECT_TRUE(a->state().checked);
    }
    // Changing the on colour to 0x0000FF changes the description to "lit, blue".
    ASSERT_EQ(screen->setCtrlAttribute(p, "KRV_863_LED_3", "ATTR_ON_COLOR", 0x0000FF), 0);
    EXPECT_EQ(AccessibleText(screen->findControl(p, "KRV_863_LED_3"), QAccessible::Description), "lit, blue");

    // All 24 lamps of the panel have a name and one of the two description forms.
    const QList<ui::Lamp*> lamps = screen->panelWidget(p)->findChildren<ui::Lamp*>();
    EXPECT_EQ(lamps.size(), 24);
    for (ui::Lamp* lamp : lamps) {
        EXPECT_FALSE(AccessibleText(lamp, QAccessible::Name).empty()) << lamp->objectName().toStdString();
        EXPECT_THAT(AccessibleText(lamp, QAccessible::Description), testing::MatchesRegex("dark|lit, [a-z]+"))
            << lamp->objectName().toStdString();
    }

    // The charge row reads as one value: which of its 17 lamps is lit.
    QObject* row = screen->panelWidget(p)->findChild<QObject*>("levelFrame");
    // After the loop above lit lamps 140 and 156, the row reads 17. With only 151 lit it reads 151
    // − 140 + 1 = 12; with none lit, 0.
    EXPECT_EQ(AccessibleText(row, QAccessible::Name), "Charge level");
    EXPECT_EQ(AccessibleText(row, QAccessible::Description), "17 of 17");
    for (int n = 140; n <= 156; ++n) screen->setCtrlVal(p, "KRV_863_LED_" + std::to_string(n), n == 151 ? 1 : 0);
    EXPECT_EQ(AccessibleText(row, QAccessible::Description), "12 of 17");
    screen->setCtrlVal(p, "KRV_863_LED_151", 0);
    EXPECT_EQ(AccessibleText(row, QAccessible::Description), "0 of 17");
}

TEST_F(QtUiTest, TechnicianPanelInstrumentsReadTheirValuesWithoutIncreaseOrDecrease) {
    const int p = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL");
    ASSERT_GT(p, 0);
    const struct {
        const char* control;
        double value;
        const char* name;
        const char* reading;
    } cases[] = {
        {"PANEL_NUMERICTHERM_1", 41, "Controller", "41 degrees"},
        {"PANEL_NUMERICTHERM_2", 25, "Battery 1", "25 degrees"},
        {"PANEL_NUMERICTHERM_4", -3, "Battery 3", "-3 degrees"},
        {"PANEL_NUMERICGAUGE", 12.5, "DC Volts", "12.5 volts"},
        {"PANEL_NUMERICGAUGE_2", 3.2, "DC Amps", "3.2 amps"},
        {"PANEL_NUMERICGAUGE_3", 40, "Total Watts", "40 watts"},
        {"PANEL_RINGMETER", 12, "Battery Charge", "12.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        QObject* o = screen->findControl(p, c.control);
        // Each instrument's value reads in its unit, with no value interface, read-only, and with
        // no actions.
        ASSERT_EQ(screen->setCtrlVal(p, c.control, c.value), 0);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->valueInterface(), nullptr) << "a value would bring Increase and Decrease";
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), c.reading);
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.reading);
        EXPECT_TRUE(a->state().readOnly);
        if (auto* actions = a->actionInterface()) {
            EXPECT_TRUE(actions->actionNames().isEmpty());
        }
    }
    // With the label text "F" the reading adds "Fahrenheit".
    ASSERT_EQ(screen->setCtrlAttribute(p, "PANEL_NUMERICTHERM_1", "ATTR_LABEL_TEXT", std::string("F")), 0);
    EXPECT_EQ(AccessibleText(screen->findControl(p, "PANEL_NUMERICTHERM_1"), QAccessible::Description),
              "41 degrees Fahrenheit");
}

TEST_F(QtUiTest, ThermometerColourRampIsDrawnAlongItsScale) {
    const int p = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL");
    ASSERT_GT(p, 0);
    auto* thermometer = qobject_cast<QWidget*>(screen->findControl(p, "PANEL_NUMERICTHERM_2"));
    ASSERT_NE(thermometer, nullptr);
    auto colours = [&] {
        std::set<QRgb> seen;
        const QImage image = thermometer->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y) & 0xFFFFFF);
        return seen;
    };
    ASSERT_EQ(screen->setCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_MIN_VALUE", 0), 0);
    ASSERT_EQ(screen->setCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_MAX_VALUE", 70), 0);
    // Without a ramp the scale's dark green 0x009933 is not drawn.
    EXPECT_EQ(colours().count(0x009933), 0u);

    const std::string ramp = "0:009933;10:009933;40:80FF80;45:FFFF00;50:FFFF00;65:FF0000;70:000000;above:1000000";
    // Entries are "value:RRGGBB" joined by ';' with values ascending; the string reads back
    // exactly as set.
    ASSERT_EQ(screen->setCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_COLOR_RAMP", ramp), 0);
    ui::CtrlValue back;
    ASSERT_EQ(screen->getCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_COLOR_RAMP", back), 0);
    EXPECT_EQ(std::get<std::string>(back), ramp);
    const auto drawn = colours();
    // The dark-green and yellow stretches are drawn; the pixel set holds each colour once.
    EXPECT_EQ(drawn.count(0x009933), 1u);  // the dark-green stretch from 0 to 10
    EXPECT_EQ(drawn.count(0xFFFF00), 1u);  // the yellow one from 45 to 50

    // Not a ramp: refused, the old one stays.
    for (const std::string bad : {"10:009933;0:FF0000", "x:009933", "0:GG0000", "0:1000000", "0=009933"})
        EXPECT_EQ(screen->setCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_COLOR_RAMP", bad), -1) << bad;
    ASSERT_EQ(screen->getCtrlAttribute(p, "PANEL_NUMERICTHERM_2", "ATTR_COLOR_RAMP", back), 0);
    EXPECT_EQ(std::get<std::string>(back), ramp);
}

// The thermometers' scale numbers are drawn whole in either unit: "160" at
// the top of the Fahrenheit scale as well as "70" of the Celsius one, each
// inside its thermometer as the technician panel places it.
TEST_F(QtUiTest, EveryThermometerShowsItsScaleNumbersWholeInEitherUnit) {
    const int p = screen->loadPanel(0, "LogoTavon-863A.uir", "PANEL");
    ASSERT_GT(p, 0);
    screen->installPopup(p);
    // Both scales, 0 to 70 and 30 to 160, on all four thermometers.
    for (const auto& [low, high] : {std::pair{0, 70}, std::pair{30, 160}}) {
        for (const char* name : {"PANEL_NUMERICTHERM_1", "PANEL_NUMERICTHERM_2", "PANEL_NUMERICTHERM_3",
                                 "PANEL_NUMERICTHERM_4"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(high));
            ASSERT_EQ(screen->setCtrlAttribute(p, name, "ATTR_MIN_VALUE", low), 0);
            ASSERT_EQ(screen->setCtrlAttribute(p, name, "ATTR_MAX_VALUE", high), 0);
            auto* thermometer = control<ui::Thermometer>(p, name);
            ASSERT_NE(thermometer, nullptr);
            const QFontMetricsF metrics(thermometer->font());
            const QImage image = thermometer->grab().toImage();
            for (const int end : {low, high}) {
                const QRectF at = thermometer->scaleLabelRect(end);
                // The label's box is wide enough for the number's text and lies within the widget.
                EXPECT_GE(at.width(), metrics.horizontalAdvance(QString::number(end)));
                EXPECT_GE(at.left(), 0);
                EXPECT_LE(at.right(), thermometer->width() - 1) << at.right() << " of " << thermometer->width();
                // Nothing of it is drawn in the last column, where a cut number would end.
                for (int y = std::max(0, int(at.top())); y < std::min(image.height(), int(at.bottom()) + 1); ++y)
                    EXPECT_GT(qGray(image.pixel(image.width() - 1, y)), 160) << "row " << y;
            }
        }
    }
}

// What the label that captions a field (its buddy) reads as; empty when none
// does.
std::string CaptionOf(QWidget* field) {
    // Searches the field's siblings for a label whose buddy is the field.
    for (QObject* o : field->parentWidget()->children())
        if (auto* label = qobject_cast<QLabel*>(o); label && label->buddy() == field)
            return AccessibleText(label, QAccessible::Name);
    return {};
}

TEST_F(QtUiTest, EveryTextFieldOfEveryPanelIsNamedAfterItsCaption) {
    // Not the title of the group box around them. The password field's
    // caption reads "Password:"; its file names it.
    const std::map<QString, std::string> known = {
        {"PANEL_VERSION", "Firmware"}, {"PANEL_GUIVERSION", "Software"}, {"PANEL_TIME", "Watts"},
        {"PANEL_BWEAR", "Battery Type"}, {"PASSW_PASSWORD", "Password"}};
    std::size_t knownSeen = 0;
    for (QDirIterator it(":/panels", {"*.ui"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo file(it.next());
        const int p =
            screen->loadPanel(0, (file.dir().dirName() + ".uir").toStdString(), file.baseName().toStdString());
        ASSERT_GT(p, 0) << file.filePath().toStdString();
        for (QLineEdit* field : screen->panelWidget(p)->findChildren<QLineEdit*>()) {
            const std::string control = field->objectName().toStdString();
            if (control.empty() || control.starts_with("qt_")) continue;  // parts of other controls
            const std::string name = AccessibleText(field, QAccessible::Name);
            EXPECT_FALSE(name.empty()) << control;
            // The listed fields must read exactly their given names, and each must be met once.
            if (const auto k = known.find(field->objectName()); k != known.end()) {
                EXPECT_EQ(name, k->second) << control;
                ++knownSeen;
            } else if (field->accessibleName().isEmpty()) {
                EXPECT_EQ(name, CaptionOf(field)) << control;
            }
        }
        screen->discardPanel(p);
    }
    EXPECT_EQ(knownSeen, known.size());
}

TEST_F(QtUiTest, EveryListBoxOfEveryPanelIsLabelledByItsCaption) {
    // On Linux Qt reads a list box's name as its current item; a screen reader
    // names it after the label that labels it (its buddy).
    std::size_t seen = 0;
    forEachProgramPanel([&](const std::string&, int, QWidget* w) {
        for (QComboBox* box : w->findChildren<QComboBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
            ASSERT_NE(a, nullptr);
            const auto labels = a->relations(QAccessible::Label);  // the related is our label
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels.front().first->text(QAccessible::Name).toStdString(), CaptionOf(box));
            EXPECT_FALSE(CaptionOf(box).empty());
            ++seen;
        }
    });
    // The program's panels hold 5 list boxes, each with one label relation.
    EXPECT_EQ(seen, 5u);
}

TEST_F(QtUiTest, ACheckBoxWithoutTextIsNamedAfterTheCaptionBesideItAsTheProgramChangesIt) {
    const int p = screen->loadPanel(0, "Roreru-863A.uir", "GUISETUP");
    ASSERT_GT(p, 0);
    QObject* box = screen->findControl(p, "GUISETUP_EMAIL");
    // The check box's name follows the caption beside it as the program rewrites it.
    ASSERT_EQ(screen->setCtrlVal(p, "GUISETUP_TEXTMSG_8", std::string("Email Enabled")), 0);
    EXPECT_EQ(AccessibleText(box, QAccessible::Name), "Email Enabled");
    ASSERT_EQ(screen->setCtrlVal(p, "GUISETUP_TEXTMSG_8", std::string("Email Disabled")), 0);
    EXPECT_EQ(AccessibleText(box, QAccessible::Name), "Email Disabled");
}

TEST(TestControlEscapes, RoundTrip) {
    for (const std::string text : {"", "plain", "a\nb", "back\\slash", "\\n literally", "\n\n\\\\"})
        EXPECT_EQ(ui::UnescapeLine(ui::EscapeLine(text)), text);
    // A line end becomes "\n" and a backslash "\\". Without escaping the backslash, "\\n
    // literally" would come back as a line end.
    EXPECT_EQ(ui::EscapeLine("a\nb\\c"), "a\\nb\\\\c");
}

}  // namespace
