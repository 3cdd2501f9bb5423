#pragma once
// The three instruments the panels need that Qt does not have. Panel files
// use them as custom widgets by these class names; every setting is a
// property, so a .ui file can set it:
//
//   Lamp         value (int 0/1), onColor, offColor
//   Thermometer  value, minimum, maximum (double), fillColor, frameColor, unit ("C", "F")
//   Meter        value, minimum, maximum (double), frameColor, fillColor, unit ("W", "V", "A")
//
// Values outside the range are kept as given and drawn at the nearest end.
//
// Assistive technology reads each of them as a read-only object with a name
// (the name the panel file gives it, else the caption of the label that is its
// buddy, else its constant without the panel's prefix) and a description: the
// lamp's state and colour ("lit, green", "dark"; a lamp is a check box that is
// checked while lit), the instrument's reading with its unit ("12.5 volts").

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace ui {

// What assistive technology reads of the program's own widgets: the three
// instruments, rows of lamps (a QFrame with the dynamic property "lampRow"
// true reads as the place of the last lit lamp lying on it: "9 of 17") and
// panel windows
// (a frame; a dialog while the dynamic property below is true; an alert when
// the panel file sets "accessibleRole" to "alert"). Called before the first
// panel loads; calling it again does nothing.
void InstallAccessibleInterfaces();
// Dynamic property on a panel's top widget: true while it is a popup.
inline constexpr const char* kPopupProperty = "uiPopup";

// A round signal lamp.
class Lamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(QColor onColor READ onColor WRITE setOnColor)
    Q_PROPERTY(QColor offColor READ offColor WRITE setOffColor)

public:
    explicit Lamp(QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);
    QColor onColor() const { return on_; }
    void setOnColor(const QColor& color);
    QColor offColor() const { return off_; }
    void setOffColor(const QColor& color);
    // What the lamp shows, in words: "lit, green" or "dark".
    QString stateText() const;

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void announce();  // tells assistive technology the state changed

    int value_ = 0;
    QColor on_{0x00, 0xFF, 0x00};
    QColor off_{0x40, 0x40, 0x40};
};

// Base of the two scaled instruments: a value within a range.
class ScaledInstrument : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(QColor frameColor READ frameColor WRITE setFrameColor)
    Q_PROPERTY(QString unit READ unit WRITE setUnit)

public:
    ScaledInstrument(double minimum, double maximum, QColor fill, QColor frame, QWidget* parent);

    double value() const { return value_; }
    void setValue(double value);
    double minimum() const { return min_; }
    void setMinimum(double minimum);
    double maximum() const { return max_; }
    void setMaximum(double maximum);
    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& color);
    QColor frameColor() const { return frame_; }
    void setFrameColor(const QColor& color);
    QString unit() const { return unit_; }
    void setUnit(const QString& unit);
    // The reading as the scale shows it, with its unit in words: "12.5 volts".
    QString readingText() const;

protected:
    // Position of the value within the range, 0..1.
    double fraction() const;
    // A number of the scale, with as many decimals as the range needs.
    QString scaleText(double v) const;
    // The unit in words when the panel file names none.
    virtual QString defaultUnitWords() const { return {}; }

private:
    void announce();  // tells assistive technology the reading changed

    double value_ = 0;
    double min_;
    double max_;
    QColor fill_;
    QColor frame_;
    QString unit_;
};

// A vertical thermometer: a tube filled from the bulb up to the value.
class Thermometer : public ScaledInstrument {
    Q_OBJECT

public:
    explicit Thermometer(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {60, 160}; }

    // The colour ramp drawn as a band along the scale: "value:RRGGBB;...;
    // above:COLOUR", steps in rising order, colours between two steps blended,
    // nothing drawn above the last step (or anywhere when empty). False,
    // and the ramp unchanged, when the text is not of that form.
    bool setColorRamp(const QString& text);
    QString colorRamp() const { return rampText_; }
    // Where the scale's number for its minimum or maximum is drawn: the
    // number's whole width from its left end.
    QRectF scaleLabelRect(double value) const;

protected:
    void paintEvent(QPaintEvent*) override;
    QString defaultUnitWords() const override { return QStringLiteral("degrees"); }

private:
    // Blanks, in pixels: left of the bulb, from the bulb to the ticks, from the ticks to the numbers.
    static constexpr qreal kMargin = 2;
    static constexpr qreal kScaleGap = 3;
    static constexpr qreal kNumberGap = 8;
    struct Geometry {
        qreal textHeight, bottom, bulb, centre, tubeTop, tubeBottom, scaleX;
    };
    Geometry geometry() const;

    struct RampStep {
        double value;
        QColor colour;
    };
    std::vector<RampStep> ramp_;
    QString rampText_;
};

// A round meter: a needle over a 270-degree scale with numbers, the value
// written below the hub.
class Meter : public ScaledInstrument {
    Q_OBJECT

public:
    explicit Meter(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {140, 140}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace ui
