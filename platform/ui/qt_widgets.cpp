#include "platform/ui/qt_widgets.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPainter>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace ui {

// --- What assistive technology reads

namespace {

// A colour as a word a listener can picture.
QString ColourName(const QColor& c) {
    const QColor hsv = c.toHsv();
    if (hsv.value() < 48) return QStringLiteral("black");
    if (hsv.saturation() < 48) return QString::fromLatin1(hsv.value() > 208 ? "white" : "grey");
    struct Band {
        int below;  // hue, degrees
        const char* name;
    };
    static constexpr Band kBands[] = {{15, "red"},   {35, "orange"},  {50, "amber"},   {70, "yellow"},
                                      {165, "green"}, {195, "cyan"},   {255, "blue"},   {290, "purple"},
                                      {345, "pink"},  {360, "red"}};
    const int hue = std::max(0, hsv.hue());
    for (const Band& b : kBands)
        if (hue < b.below) return QString::fromLatin1(b.name);
    return QStringLiteral("red");
}

// A label's text as a name: without hot-key marks ("&&" is a literal '&') and
// line breaks.
QString CaptionText(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == u'&') out += text[++i];
    }
    return out.simplified();
}

QString InstrumentName(const QWidget* w) {
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (const QWidget* parent = w->parentWidget())
        for (const QObject* o : parent->children())
            if (auto* label = qobject_cast<const QLabel*>(o); label && label->buddy() == w)
                return CaptionText(label->text());
    QString name = w->objectName();
    const QString prefix = w->window()->objectName() + u'_';
    if (w->window() != w && name.startsWith(prefix) && name.size() > prefix.size()) name.remove(0, prefix.size());
    return name.replace(u'_', u' ').simplified();
}

// Screen readers get what Qt's bridge carries over AT-SPI: role, name,
// description and states. A value interface would read better, but the
// bridge then offers Increase and Decrease on it, which a read-only reading
// must not; so a reading travels in the description (and, for in-process
// readers, also as the value text).
class InstrumentAccessible : public QAccessibleWidget {
public:
    InstrumentAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return InstrumentName(widget());
        if (t == QAccessible::Value || t == QAccessible::Description) return valueText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

protected:
    virtual QString valueText() const = 0;
};

// A read-only check box whose "checked" state is the lamp being lit, its
// colour in the description: the nearest thing to a signal lamp that the
// bridge carries with a state.
class LampAccessible final : public InstrumentAccessible {
public:
    explicit LampAccessible(Lamp* lamp) : InstrumentAccessible(lamp, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State s = InstrumentAccessible::state();
        s.checkable = true;
        s.checked = lamp()->value() != 0;
        return s;
    }

protected:
    QString valueText() const override { return lamp()->stateText(); }

private:
    const Lamp* lamp() const { return static_cast<const Lamp*>(widget()); }
};

// A thermometer or meter: its reading with its unit.
class ScaleAccessible final : public InstrumentAccessible {
public:
    explicit ScaleAccessible(ScaledInstrument* s) : InstrumentAccessible(s, QAccessible::StaticText) {}

protected:
    QString valueText() const override { return static_cast<const ScaledInstrument*>(widget())->readingText(); }
};

// The lamps lying on a frame marked "lampRow" in the panel file (a row of
// lamps that shows a level by the lamp that is lit), read as one value: the
// place of the last lit lamp from the left, of how many ("9 of 17"; "0 of 17"
// while none is lit).
bool IsLampRow(const QObject* o) { return o->property("lampRow").toBool(); }

// A lamp lies on a row when its middle does (both children of one parent).
bool LiesOn(const QWidget* row, const QWidget* lamp) { return row->geometry().contains(lamp->geometry().center()); }

std::vector<const Lamp*> LampsOnRow(const QWidget* row) {
    std::vector<const Lamp*> out;
    if (const QWidget* parent = row->parentWidget())
        for (const QObject* o : parent->children())
            if (auto* lamp = qobject_cast<const Lamp*>(o); lamp && LiesOn(row, lamp)) out.push_back(lamp);
    std::stable_sort(out.begin(), out.end(), [](const Lamp* a, const Lamp* b) { return a->x() < b->x(); });
    return out;
}

QString RowReading(const QWidget* row) {
    const auto lamps = LampsOnRow(row);
    std::size_t place = 0;
    for (std::size_t i = 0; i < lamps.size(); ++i)
        if (lamps[i]->value() != 0) place = i + 1;
    return QStringLiteral("%1 of %2").arg(place).arg(lamps.size());
}

// Decided as it is read, not when made: Qt may make it while the panel file
// is still being loaded, before the frame has its "lampRow" property.
class FrameAccessible final : public QAccessibleWidget {
public:
    explicit FrameAccessible(QWidget* frame) : QAccessibleWidget(frame, QAccessible::Border) {}

    QAccessible::Role role() const override { return isRow() ? QAccessible::StaticText : QAccessible::Border; }
    QString text(QAccessible::Text t) const override {
        if (isRow() && (t == QAccessible::Value || t == QAccessible::Description)) return RowReading(widget());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (isRow()) s.readOnly = true;
        return s;
    }

private:
    bool isRow() const { return IsLampRow(widget()); }
};

// A panel's own window: a frame, a dialog while it is a popup, an alert when
// its file says so (property "accessibleRole" "alert"), so that a screen
// reader announces it as it opens. Qt reads every plain top widget as a
// "filler", which nobody announces.
class PanelAccessible final : public QAccessibleWidget {
public:
    explicit PanelAccessible(QWidget* w) : QAccessibleWidget(w) {}

    QAccessible::Role role() const override {
        const QWidget* w = widget();
        if (!w->isWindow()) return QAccessibleWidget::role();
        if (w->property("accessibleRole").toString() == QLatin1String("alert")) return QAccessible::AlertMessage;
        if (w->property(kPopupProperty).toBool()) return QAccessible::Dialog;
        return QAccessible::Window;
    }
};

QAccessibleInterface* ProgramInterface(const QString& className, QObject* o) {
    // Qt's accessibility cache owns what we make.
    if (className == QLatin1String(Lamp::staticMetaObject.className())) return new LampAccessible(static_cast<Lamp*>(o));
    if (className == QLatin1String(ScaledInstrument::staticMetaObject.className()))
        return new ScaleAccessible(static_cast<ScaledInstrument*>(o));
    if (className == QLatin1String("QFrame") && o->isWidgetType()) return new FrameAccessible(static_cast<QWidget*>(o));
    if (className == QLatin1String("QWidget") && o->isWidgetType()) return new PanelAccessible(static_cast<QWidget*>(o));
    return nullptr;
}

void Announce(QObject* o, QAccessible::Event kind) {
    QAccessibleEvent event(o, kind);
    QAccessible::updateAccessibility(&event);
}

// A changed reading: its description (where the bridge carries it) and its
// value text (for in-process readers).
void AnnounceReading(QObject* o, const QString& text) {
    Announce(o, QAccessible::DescriptionChanged);
    QAccessibleValueChangeEvent event(o, text);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

void InstallAccessibleInterfaces() {
    static const bool installed = (QAccessible::installFactory(ProgramInterface), true);
    (void)installed;
}

// Every setter leaves an unchanged setting alone: the poll thread writes the
// same values every cycle, and a repaint for nothing is what an idle monitor
// would spend its time on.

// --- Lamp

Lamp::Lamp(QWidget* parent) : QWidget(parent) { InstallAccessibleInterfaces(); }

void Lamp::setValue(int value) {
    if (value_ == value) return;
    value_ = value;
    update();
    announce();
}

void Lamp::setOnColor(const QColor& color) {
    if (on_ == color) return;
    on_ = color;
    update();
    if (value_) announce();
}

void Lamp::setOffColor(const QColor& color) {
    if (off_ == color) return;
    off_ = color;
    update();
}

QString Lamp::stateText() const {
    return value_ ? QStringLiteral("lit, ") + ColourName(on_) : QStringLiteral("dark");
}

void Lamp::announce() {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    AnnounceReading(this, stateText());
    // The row it lies on now reads another level.
    if (const QWidget* parent = parentWidget())
        for (QObject* o : parent->children())
            if (auto* row = qobject_cast<QWidget*>(o); row && IsLampRow(row) && LiesOn(row, this))
                Announce(row, QAccessible::DescriptionChanged);
}

void Lamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = std::min(width(), height()) - 2;
    const QRectF r((width() - d) / 2, (height() - d) / 2, d, d);
    const QColor c = value_ ? on_ : off_;
    // A highlight up left makes it read as a lens rather than a flat dot.
    QRadialGradient g(r.center() - QPointF(d / 6, d / 6), d / 2);
    g.setColorAt(0, c.lighter(170));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.setPen(QPen(c.darker(200), 1));
    p.drawEllipse(r);
}

// --- ScaledInstrument

ScaledInstrument::ScaledInstrument(double minimum, double maximum, QColor fill, QColor frame, QWidget* parent)
    : QWidget(parent), min_(minimum), max_(maximum), fill_(fill), frame_(frame) {
    InstallAccessibleInterfaces();
}

void ScaledInstrument::setValue(double value) {
    if (value_ == value) return;
    value_ = value;
    update();
    announce();
}

// The range sets how many decimals a reading has.
void ScaledInstrument::setMinimum(double minimum) {
    if (min_ == minimum) return;
    min_ = minimum;
    update();
    announce();
}

void ScaledInstrument::setMaximum(double maximum) {
    if (max_ == maximum) return;
    max_ = maximum;
    update();
    announce();
}

void ScaledInstrument::setFillColor(const QColor& color) {
    if (fill_ == color) return;
    fill_ = color;
    update();
}

void ScaledInstrument::setFrameColor(const QColor& color) {
    if (frame_ == color) return;
    frame_ = color;
    update();
}

void ScaledInstrument::setUnit(const QString& unit) {
    if (unit_ == unit) return;
    unit_ = unit;
    update();
    announce();
}

QString ScaledInstrument::readingText() const {
    static const std::pair<const char*, const char*> kWords[] = {
        {"C", "degrees Celsius"}, {"F", "degrees Fahrenheit"}, {"V", "volts"}, {"A", "amps"}, {"W", "watts"}};
    QString words = unit_.isEmpty() ? defaultUnitWords() : unit_;
    for (const auto& [unit, spoken] : kWords)
        if (unit_ == QLatin1String(unit)) words = QLatin1String(spoken);
    const QString number = scaleText(value_);
    return words.isEmpty() ? number : number + u' ' + words;
}

void ScaledInstrument::announce() { AnnounceReading(this, readingText()); }

double ScaledInstrument::fraction() const {
    if (!(max_ > min_)) return 0;
    return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

QString ScaledInstrument::scaleText(double v) const {
    const double span = std::fabs(max_ - min_);
    return QString::number(v, 'f', span < 20 ? 1 : 0);
}

// --- Thermometer

Thermometer::Thermometer(QWidget* parent) : ScaledInstrument(-20, 120, QColor(0xD0, 0x20, 0x20), Qt::black, parent) {}

bool Thermometer::setColorRamp(const QString& text) {
    std::vector<RampStep> steps;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(QLatin1Char(':'));
        if (fields.size() != 2) return false;
        if (fields[0].trimmed() == QLatin1String("above")) continue;  // nothing is drawn above the last step
        bool okValue = false, okColour = false;
        const double value = fields[0].toDouble(&okValue);
        const uint rgb = fields[1].trimmed().toUInt(&okColour, 16);
        if (!okValue || !okColour || rgb > 0xFFFFFF || !std::isfinite(value)) return false;
        if (!steps.empty() && value < steps.back().value) return false;
        steps.push_back({value, QColor::fromRgb(static_cast<QRgb>(rgb))});
    }
    ramp_ = std::move(steps);
    rampText_ = text;
    update();
    return true;
}

Thermometer::Geometry Thermometer::geometry() const {
    const QFontMetricsF fm(font());
    Geometry g;
    g.textHeight = fm.height();
    g.bottom = height() - 2 - (unit().isEmpty() ? 0 : g.textHeight);
    // The scale's numbers keep their whole width inside the widget ("160" in
    // Fahrenheit as well as "70" in Celsius, so the glass keeps its size when
    // the unit changes); the bulb takes the room that is left.
    const qreal numbers = std::max({fm.horizontalAdvance(scaleText(maximum())),
                                    fm.horizontalAdvance(scaleText(minimum())), fm.horizontalAdvance(QStringLiteral("888"))});
    const qreal room = width() - 1 - numbers - kScaleGap - kNumberGap - kMargin;
    g.bulb = std::clamp(std::min(width() / 3.0, room), 10.0, 24.0);
    g.centre = g.bulb / 2 + kMargin;
    g.tubeTop = g.textHeight / 2 + 2;
    g.tubeBottom = g.bottom - g.bulb * 0.8;
    g.scaleX = g.centre + g.bulb / 2 + kScaleGap;
    return g;
}

QRectF Thermometer::scaleLabelRect(double value) const {
    const Geometry g = geometry();
    const QFontMetricsF fm(font());
    const qreal y = (value == minimum() ? g.tubeBottom : g.tubeTop) + fm.ascent() / 2;
    return {QPointF(g.scaleX + kNumberGap, y - fm.ascent()), QSizeF(fm.horizontalAdvance(scaleText(value)), fm.height())};
}

void Thermometer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry();
    const qreal textH = g.textHeight;
    const qreal bottom = g.bottom;
    const qreal bulb = g.bulb;
    const qreal tube = bulb / 2;
    const qreal cx = g.centre;
    const qreal tubeTop = g.tubeTop;
    const qreal tubeBottom = g.tubeBottom;

    // Scale: min and max at the ends of the tube, a tick every tenth.
    p.setPen(frameColor());
    const qreal scaleX = g.scaleX;
    for (int i = 0; i <= 10; ++i) {
        const qreal y = tubeBottom - (tubeBottom - tubeTop) * i / 10;
        p.drawLine(QPointF(scaleX, y), QPointF(scaleX + (i % 5 == 0 ? 6 : 3), y));
    }
    for (const double end : {maximum(), minimum()}) {
        const QRectF at = scaleLabelRect(end);
        p.drawText(QPointF(at.left(), at.top() + QFontMetricsF(font()).ascent()), scaleText(end));
    }

    // The colour ramp as a band beside the ticks, from its first step to its last.
    const double span = maximum() - minimum();
    if (ramp_.size() >= 2 && span > 0) {
        auto yOf = [&](double v) {
            return tubeBottom - (tubeBottom - tubeTop) * std::clamp((v - minimum()) / span, 0.0, 1.0);
        };
        const qreal from = yOf(ramp_.front().value), to = yOf(ramp_.back().value);
        if (from > to) {
            QLinearGradient band(0, from, 0, to);
            for (const RampStep& step : ramp_)
                band.setColorAt(std::clamp((from - yOf(step.value)) / (from - to), 0.0, 1.0), step.colour);
            p.fillRect(QRectF(scaleX - 2, to, 2, from - to), band);
        }
    }

    // Glass: tube and bulb as one outline.
    QPainterPath glass;
    glass.addRoundedRect(QRectF(cx - tube / 2, tubeTop - tube / 2, tube, tubeBottom - tubeTop + tube), tube / 2,
                         tube / 2);
    glass.addEllipse(QPointF(cx, bottom - bulb / 2), bulb / 2, bulb / 2);
    glass.setFillRule(Qt::WindingFill);
    p.setBrush(Qt::white);
    p.drawPath(glass.simplified());

    // Liquid, from the bulb up to the value.
    const qreal level = tubeBottom - (tubeBottom - tubeTop) * fraction();
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRect(QRectF(cx - tube / 2 + 2, level, tube - 4, bottom - bulb / 2 - level));
    p.drawEllipse(QPointF(cx, bottom - bulb / 2), bulb / 2 - 2, bulb / 2 - 2);

    if (!unit().isEmpty()) {
        p.setPen(frameColor());
        p.drawText(QRectF(0, bottom, cx * 2, textH), Qt::AlignCenter, unit());
    }
}

// --- Meter

Meter::Meter(QWidget* parent) : ScaledInstrument(0, 100, Qt::white, QColor(0x50, 0x50, 0x50), parent) {}

void Meter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height()) - 2;
    const QPointF c(width() / 2.0, height() / 2.0);
    const qreal r = side / 2;

    // Housing and face.
    p.setPen(Qt::NoPen);
    p.setBrush(frameColor());
    p.drawEllipse(c, r, r);
    p.setBrush(fillColor());
    const qreal face = r * 0.9;
    p.drawEllipse(c, face, face);

    // The scale runs clockwise from 225 degrees (down left) to -45 (down right).
    constexpr double kStart = 225, kSweep = 270;
    auto pointAt = [&](double f, qreal radius) {
        const double a = (kStart - kSweep * f) * std::numbers::pi / 180;
        return QPointF(c.x() + radius * std::cos(a), c.y() - radius * std::sin(a));
    };
    const QColor ink = fillColor().lightness() < 128 ? Qt::white : Qt::black;
    p.setPen(QPen(ink, 1));
    QFont small = font();
    small.setPointSizeF(std::max(5.0, face / 9));
    p.setFont(small);
    const QFontMetricsF fm(small);
    constexpr int kMajor = 5, kMinor = 4;
    for (int i = 0; i <= kMajor * kMinor; ++i) {
        const double f = double(i) / (kMajor * kMinor);
        const bool major = i % kMinor == 0;
        p.drawLine(pointAt(f, face * (major ? 0.78 : 0.85)), pointAt(f, face * 0.93));
        if (!major) continue;
        const QString label = scaleText(minimum() + (maximum() - minimum()) * f);
        const QPointF at = pointAt(f, face * 0.6);
        const qreal w = fm.horizontalAdvance(label);
        p.drawText(QPointF(at.x() - w / 2, at.y() + fm.ascent() / 2), label);
    }

    // Reading under the hub.
    QString reading = scaleText(value());
    if (!unit().isEmpty()) reading += ' ' + unit();
    p.drawText(QRectF(c.x() - face, c.y() + face * 0.25, face * 2, fm.height() * 1.5), Qt::AlignCenter, reading);

    // Needle and hub.
    p.setPen(QPen(QColor(0xC0, 0x10, 0x10), std::max(1.5, face / 40), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, pointAt(fraction(), face * 0.85));
    p.setPen(Qt::NoPen);
    p.setBrush(frameColor());
    p.drawEllipse(c, face / 12, face / 12);
}

}  // namespace ui
