// Control values and attributes by control kind, and the conversions
// between control values and Qt's texts and colours.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ui/qt_ui_internal.hpp"

namespace ui {
namespace detail {

// Any kind becomes an int. An int is kept as it is. A double, or a text read as a number (trimmed,
// 0 when it is not a number), is clamped to the int range and rounded half away from zero. So
// "2.5" gives 3, -2.5 gives -3 and 1e20 gives INT_MAX, while NaN or an infinity gives 0.
int ToInt(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    double d = 0;
    if (const double* x = std::get_if<double>(&v)) d = *x;
    else d = Q(std::get<std::string>(v)).trimmed().toDouble();  // 0 when not a number
    if (!std::isfinite(d)) return 0;
    return static_cast<int>(std::lround(std::clamp(d, double(INT_MIN), double(INT_MAX))));
}

// Unlike ToInt, this neither rounds nor clamps; a text that does not read as a number gives 0.
double ToDouble(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) return *d;
    return Q(std::get<std::string>(v)).trimmed().toDouble();
}

// Doubles keep up to 15 significant digits, in fixed or exponent form as 'g' picks, so 3.0 gives
// "3", 0.25 gives "0.25" and 1e20 gives "1e+20".
QString ToText(const CtrlValue& v) {
    if (const int* i = std::get_if<int>(&v)) return QString::number(*i);
    if (const double* d = std::get_if<double>(&v)) return QString::number(*d, 'g', 15);
    return Q(std::get<std::string>(v));
}

// Turns the program's hot key marking into Qt's. Each literal & is doubled first so Qt shows it,
// then each "__" becomes the & that marks the next letter: "__File & Edit" becomes "&File &&
// Edit". Swapping the two steps would double the marker just made. FromHotKeyText does the
// reverse.
QString ToHotKey(const QString& text) {
    QString out = text;
    out.replace('&', QStringLiteral("&&"));
    out.replace(QStringLiteral("__"), QStringLiteral("&"));
    return out;
}

namespace {

// Unpacks 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0, and bits above the low 24 are
// ignored.
QColor ColorOf(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
// Drops the alpha byte that QColor::rgb carries, so the result is the 0xRRGGBB form ColorOf reads.
int RgbOf(const QColor& c) { return static_cast<int>(c.rgb() & 0xFFFFFF); }

// Minimum or maximum of a ranged control.
int SetBound(QObject* o, bool max, const CtrlValue& v) {
    // Returns 0 when the object is one of the ranged kinds and -1 otherwise. Spin boxes, sliders
    // (scroll bars included) and progress bars take the value rounded by ToInt; the double spin
    // box and ScaledInstrument take it unrounded.
    if (auto* w = qobject_cast<QSpinBox*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) max ? w->setMaximum(ToDouble(v)) : w->setMinimum(ToDouble(v));
    else if (auto* w = qobject_cast<QAbstractSlider*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<QProgressBar*>(o)) max ? w->setMaximum(ToInt(v)) : w->setMinimum(ToInt(v));
    else if (auto* w = qobject_cast<ScaledInstrument*>(o))
        max ? w->setMaximum(ToDouble(v)) : w->setMinimum(ToDouble(v));
    else return -1;
    return 0;
}

// Reads the same bound from the same kinds SetBound handles, in the type the control's own getter
// returns, and gives nullopt for any other object.
std::optional<CtrlValue> GetBound(QObject* o, bool max) {
    if (auto* w = qobject_cast<QSpinBox*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QAbstractSlider*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<QProgressBar*>(o)) return max ? w->maximum() : w->minimum();
    if (auto* w = qobject_cast<ScaledInstrument*>(o)) return max ? w->maximum() : w->minimum();
    return std::nullopt;
}

}  // namespace

// Looks the name up by exact, case-sensitive comparison in a linear search over the table; an
// unknown name gives nullopt rather than some default attribute.
std::optional<Attr> AttrOf(std::string_view name) {
    static const std::pair<std::string_view, Attr> kNames[] = {
        {"ATTR_VISIBLE", Attr::Visible},       {"ATTR_DIMMED", Attr::Dimmed},
        {"ATTR_LABEL_TEXT", Attr::LabelText},  {"ATTR_TEXT_COLOR", Attr::TextColor},
        {"ATTR_FILL_COLOR", Attr::FillColor},  {"ATTR_FRAME_COLOR", Attr::FrameColor},
        {"ATTR_ON_COLOR", Attr::OnColor},      {"ATTR_OFF_COLOR", Attr::OffColor},
        {"ATTR_MIN_VALUE", Attr::MinValue},    {"ATTR_MAX_VALUE", Attr::MaxValue},
        {"ATTR_PASSWORD_MASK", Attr::PasswordMask}, {"ATTR_CTRL_INDEX", Attr::CtrlIndex},
        {"ATTR_ACTIVE_CTRL", Attr::ActiveCtrl}, {"ATTR_COLOR_RAMP", Attr::ColorRamp},
        {"ATTR_FIRST_VISIBLE_LINE", Attr::FirstVisibleLine}, {"ATTR_VISIBLE_LINES", Attr::VisibleLines},
        {"ATTR_TOTAL_LINES", Attr::TotalLines},
    };
    for (const auto& [n, a] : kNames)
        if (n == name) return a;
    return std::nullopt;
}

// The texts the program writes into text boxes end their lines LF CR, CR LF
// or LF alone; a text box would show each CR as a line of its own. Each pair,
// taken left to right, and each lone CR or LF is one line end.
QString AsDisplayLines(const QString& text) {
    QString out;
    // The output is never longer than the input, since each character maps to at most one.
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r') {
            out += c;
            continue;
        }
        // Example: "a\n\rb\r\nc\rd" gives "a\nb\nc\nd". "\n\n" stays two line ends, since a pair
        // needs two different characters, and "\n\r\n" is a pair followed by a lone LF, so it is
        // also two line ends.
        out += u'\n';
        const QChar pair = c == u'\n' ? u'\r' : u'\n';
        if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    }
    return out;
}

// A text box the user cannot edit is a log the program writes into: like a
// terminal it keeps its newest line in view as the text grows, unless the
// reader has scrolled back from it, who then keeps the place. A box the user
// edits shows a new text from its top.
template <typename Box>
void SetBoxText(Box* box, const QString& text) {
    QScrollBar* bar = box->verticalScrollBar();
    const bool log = box->isReadOnly();
    // Both readings are taken before setPlainText changes the scroll range. At the bottom means
    // value equals maximum, so an empty or unscrollable box, whose maximum is 0, follows.
    const bool follow = bar->value() >= bar->maximum();
    const int kept = bar->value();
    box->setPlainText(text);
    // A kept position beyond the new, shorter text's range is clamped by the scroll bar to its
    // maximum.
    if (log) bar->setValue(follow ? bar->maximum() : kept);
}

// Tries the kinds in order and uses the first cast that succeeds. Returns 0 on success, and -1 for
// an unknown kind or for a text that a fixed combo box lacks. Text boxes get their line ends
// normalised by AsDisplayLines; labels and line edits take the text as it is.
int SetValue(QObject* o, const CtrlValue& v) {
    if (auto* w = qobject_cast<QLabel*>(o)) w->setText(ToText(v));
    else if (auto* w = qobject_cast<QLineEdit*>(o)) w->setText(ToText(v));
    else if (auto* w = qobject_cast<QTextEdit*>(o)) SetBoxText(w, AsDisplayLines(ToText(v)));
    else if (auto* w = qobject_cast<QPlainTextEdit*>(o)) SetBoxText(w, AsDisplayLines(ToText(v)));
    else if (auto* w = qobject_cast<QAbstractButton*>(o)) {
        // A checkable button is on when ToInt gives nonzero, so "1" and 2.7 both check it; any
        // other button takes the value as its caption, with hot key marking.
        if (w->isCheckable()) w->setChecked(ToInt(v) != 0);
        else w->setText(ToHotKey(ToText(v)));
    } else if (auto* w = qobject_cast<QSpinBox*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QDoubleSpinBox*>(o)) w->setValue(ToDouble(v));
    else if (auto* w = qobject_cast<QAbstractSlider*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QProgressBar*>(o)) w->setValue(ToInt(v));
    else if (auto* w = qobject_cast<QComboBox*>(o)) {
        // A number selects by index. A text selects the item with exactly that text, by findText's
        // default match; an editable combo box with no such item takes the text as its edit text
        // instead. A fixed one keeps its selection and reports -1.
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

// True only for labels, progress bars, Lamp and ScaledInstrument; every other object gives false.
bool IsDisplayOnly(const QObject* o) {
    return qobject_cast<const QLabel*>(o) || qobject_cast<const QProgressBar*>(o) || qobject_cast<const Lamp*>(o) ||
           qobject_cast<const ScaledInstrument*>(o);
}

// Covers SetValue's kinds in the same order and gives nullopt for an unknown kind. It is not an
// exact round trip: a combo box reports its index even when set by text, and a text box returns
// the line ends AsDisplayLines made.
std::optional<CtrlValue> GetValue(QObject* o) {
    if (auto* w = qobject_cast<QLabel*>(o)) return S(w->text());
    if (auto* w = qobject_cast<QLineEdit*>(o)) return S(w->text());
    if (auto* w = qobject_cast<QTextEdit*>(o)) return S(w->toPlainText());
    if (auto* w = qobject_cast<QPlainTextEdit*>(o)) return S(w->toPlainText());
    if (auto* w = qobject_cast<QAbstractButton*>(o)) {
        // Checkable buttons report 0 or 1. Other captions go back through FromHotKeyText, so a
        // caption set as "__Save" reads back as "__Save".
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

// Returns 0 when the object's kind supports the attribute and -1 otherwise. w and a are the
// object's QWidget and QAction views, each null when the object is not of that kind.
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
        // The value says dimmed, so it is inverted: 1 disables the control and 0 enables it.
        if (w) w->setEnabled(ToInt(v) == 0);
        else if (a) a->setEnabled(ToInt(v) == 0);
        else return -1;
        return 0;
    case Attr::LabelText: {
        const QString t = ToText(v);
        // Captions of buttons, group boxes, menus and actions take hot key marking; a label's text
        // does not, and for ScaledInstrument the label is its unit.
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
        // Sets all three text roles at once, so the colour shows on labels and frames
        // (WindowText), edit fields (Text) and buttons (ButtonText) alike.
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
        if (auto* bar = qobject_cast<QProgressBar*>(o)) {
            // A progress bar's fill is its bar, not the groove around it.
            QPalette p = bar->palette();
            p.setColor(QPalette::Highlight, ColorOf(ToInt(v)));
            bar->setPalette(p);
            return 0;
        }
        if (!w) return -1;
        QPalette p = w->palette();
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) p.setColor(role, ColorOf(ToInt(v)));
        w->setPalette(p);
        // Without auto fill, a widget's Window role is not painted behind it, so the colour would
        // not show on most plain child widgets.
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
            // A text masks when it is non-empty, whatever it holds, so "0" masks; a number masks
            // when ToInt is nonzero.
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
    case Attr::ActiveCtrl:  // the control the keyboard goes to
        if (!w) return -1;
        // Only a nonzero value acts. 0 leaves the focus where it is, yet still reports success.
        if (ToInt(v) != 0) w->setFocus(Qt::OtherFocusReason);
        return 0;
    case Attr::ColorRamp:
        // Gives -1 both when setColorRamp refuses the text and for any other kind.
        if (auto* t = qobject_cast<Thermometer*>(o)) return t->setColorRamp(ToText(v)) ? 0 : -1;
        return -1;
    case Attr::FirstVisibleLine:
    case Attr::VisibleLines:
    case Attr::TotalLines:
        // The line counts are only read, through GetAttribute.
        return -1;
    }
    // Reached only by a value outside the named enumerators.
    return -1;
}

// Reads in the same cases SetAttribute writes, with nullopt for an unsupported kind.
std::optional<CtrlValue> GetAttribute(QObject* o, Attr attr) {
    auto* w = qobject_cast<QWidget*>(o);
    auto* a = qobject_cast<QAction*>(o);
    switch (attr) {
    case Attr::Visible:
        // isHidden reports only the widget's own hidden state, so a shown widget inside a hidden
        // parent still reads as visible, matching what Visible last set.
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
        // Reads back through the role the widget paints its text with; FillColor below likewise
        // uses the widget's background role.
        if (w) return RgbOf(w->palette().color(w->foregroundRole()));
        return std::nullopt;
    case Attr::FillColor:
        if (auto* s = qobject_cast<ScaledInstrument*>(o)) return RgbOf(s->fillColor());
        if (auto* bar = qobject_cast<QProgressBar*>(o)) return RgbOf(bar->palette().color(QPalette::Highlight));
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
        // The mask reads back as a text, "*" or empty, and SetAttribute takes these two as the
        // same two settings.
        if (auto* e = qobject_cast<QLineEdit*>(o)) return std::string(e->echoMode() == QLineEdit::Password ? "*" : "");
        return std::nullopt;
    case Attr::CtrlIndex:
        if (auto* c = qobject_cast<QComboBox*>(o)) return c->currentIndex();
        return std::nullopt;
    case Attr::ActiveCtrl:
        if (auto* w = qobject_cast<QWidget*>(o)) return int(w->hasFocus());
        return std::nullopt;
    case Attr::ColorRamp:
        if (auto* t = qobject_cast<Thermometer*>(o)) return S(t->colorRamp());
        return std::nullopt;
    case Attr::FirstVisibleLine:
    case Attr::VisibleLines:
    case Attr::TotalLines: {
        // Lines counted from 0, as the box's unwrapped text blocks.
        auto* box = qobject_cast<QPlainTextEdit*>(o);
        if (!box) return std::nullopt;
        if (attr == Attr::TotalLines) return box->document()->blockCount();
        // The block at the viewport's top-left corner is the first line shown, even if it is only
        // partly in view.
        const int first = box->cursorForPosition(QPoint(0, 0)).blockNumber();
        if (attr == Attr::FirstVisibleLine) return first;
        // The bottom pixel row is height - 1, kept at 0 for a zero-height viewport. With first 10
        // and last 29 the result is 20, counting partly shown lines. Only a QPlainTextEdit
        // answers; a QTextEdit gives nullopt.
        const int last = box->cursorForPosition(QPoint(0, std::max(0, box->viewport()->height() - 1))).blockNumber();
        return last - first + 1;
    }
    }
    return std::nullopt;
}

}  // namespace detail

using namespace detail;

// Reverses ToHotKey: "&&" becomes "&", a lone & becomes "__", and a lone & at the very end is
// dropped, so "&File && Edit" gives "__File & Edit". UTF-8 multibyte sequences never contain the
// byte '&', so they pass through intact.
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

// Uses the same text forms as ToText, so 3.0 gives "3".
std::string CtrlValueText(const CtrlValue& value) { return S(ToText(value)); }
}  // namespace ui
