#pragma once

#include "design/Binding.h"
#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

namespace tolvane {

class RetroHover;

// A flat slider 16 high over a continuous range: the filled part in ink up to a 10 × 16 thumb.
// A press or drag sets the value under the pointer, clamped and snapped to the step; only a
// different value is written. Disabled, it is drawn at 0.45 and lets clicks through to what lies
// behind it. Speaks its value in percent unless given a text for it.
class InkSlider : public QWidget {
    Q_OBJECT
public:
    using Format = std::function<QString(double)>;
    InkSlider(Binding<double> value, double lower, double upper, std::optional<double> step = std::nullopt,
        bool enabled = true, Format accessibilityText = {}, QWidget* parent = nullptr);

    // The value a candidate becomes: clamped to the range (not a number: lower), then snapped to
    // lower + k × step, rounding halves away from the lower bound, and kept under upper.
    static double snapped(double candidate, double lower, double upper, std::optional<double> step);
    // The filled share of the track, 0–1 (a single-point range: full; not a number: empty).
    static double fraction(double value, double lower, double upper);
    // "50 percent": unclamped, rounded half away from zero (a single-point range: 100).
    static QString percentText(double value, double lower, double upper);

    double value() const { return m_value.get(); }
    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    std::optional<double> step() const { return m_step; }
    bool isSliderEnabled() const { return m_enabled; }
    void setSliderEnabled(bool enabled);
    // The value as spoken.
    QString valueText() const;
    // Runs the set operation: writes only a different value.
    void setCandidate(double candidate);
    // The accessibility actions: by the step, or a twentieth of the range. They adjust a
    // disabled slider too.
    void increment();
    void decrement();
    // The thumb's rectangle now.
    QRectF thumbRect() const;

    QSize sizeHint() const override { return { 160, 16 }; }
    QSize minimumSizeHint() const override { return { 20, 16 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void follow(qreal x);
    qreal trackWidth() const { return std::max<qreal>(width(), 1); }

    Binding<double> m_value;
    double m_lower;
    double m_upper;
    std::optional<double> m_step;
    bool m_enabled;
    Format m_accessibilityText;
};

// A slider `width` wide with its value printed beside it, 8 apart, right-aligned in 52. The
// title names it for accessibility; it is not drawn.
class InkValueSlider : public QWidget {
    Q_OBJECT
public:
    InkValueSlider(const QString& title, Binding<double> value, double lower, double upper, std::optional<double> step,
        qreal width, InkSlider::Format format, QWidget* parent = nullptr);
    InkSlider* slider() const { return m_slider; }
    QString valueText() const;
    static constexpr qreal valueColumn = 52;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkSlider* m_slider;
    Binding<double> m_value;
    InkSlider::Format m_format;
};

// A stepper button: its symbol in a 22 square; pressed, it inverts. It repeats while held.
class InkStepperButton : public QAbstractButton {
    Q_OBJECT
public:
    InkStepperButton(const QString& symbol, QWidget* parent = nullptr);
    RetroHover* hover() const { return m_hover; }
    QSize sizeHint() const override { return { 22, 22 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    RetroHover* m_hover;
};

// An integer between minus and plus buttons in an outlined box 26 × (value width + 52) on a
// shadow 3 right and below (inside the widget). A button turns disabled at its end of the range.
class InkStepper : public QWidget {
    Q_OBJECT
public:
    using Format = std::function<QString(int)>;
    InkStepper(const QString& title, Binding<int> value, int lower, int upper, int step, Format format,
        qreal valueWidth, QWidget* parent = nullptr);

    // value + amount, clamped to the range, without overflow.
    static int applied(int value, qint64 amount, int lower, int upper);
    // Writes the applied value when it differs.
    void apply(qint64 amount);
    void increment() { apply(m_step); }
    void decrement() { apply(-qint64(m_step)); }

    int value() const { return m_value.get(); }
    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    QString valueText() const;
    InkStepperButton* minusButton() const { return m_minus; }
    InkStepperButton* plusButton() const { return m_plus; }
    QRectF boxRect() const { return { 0, 0, m_valueWidth + 52, 26 }; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Binding<int> m_value;
    int m_lower;
    int m_upper;
    int m_step;
    Format m_format;
    qreal m_valueWidth;
    InkStepperButton* m_minus;
    InkStepperButton* m_plus;
};

} // namespace tolvane
