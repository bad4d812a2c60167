/*
 * Paints sliders over a range of doubles and a stepper over integers, and turns input on them into
 * new values. Input becomes a candidate that is limited to the range and, for sliders, snapped to
 * the step; it goes out through the binding only when it differs from the current value. The
 * widgets keep no copy of the value: painting, the printed text and the stepper buttons' enabled
 * state read the binding each time, and the subscriptions made in the constructors set that off.
 */
#include "design/InkSliders.h"

#include "design/InkAccessibility.h"
#include "design/InkPaint.h"
#include "design/RetroHover.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

// Qt 6.4 offers no switch for tabular digits; the chrome face's digits are of one width.
QFont valueFont() { return InkFont::value(); }

} // namespace

// --- InkSlider

InkSlider::InkSlider(Binding<double> value, double lower, double upper, std::optional<double> step, bool enabled,
    Format accessibilityText, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_lower(lower), m_upper(upper), m_step(step), m_enabled(true),
      m_accessibilityText(std::move(accessibilityText))
{
    installInkAccessibility();
    setFixedHeight(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_value.subscribe(this, [this] { update(); });
    // m_enabled starts as true, so false gets past the early return and sets the mouse attribute,
    // while true has nothing to change on a new widget.
    setSliderEnabled(enabled);
}

// With 0 to 10 in steps of 4, 9 is 2.25 steps and becomes 8, while 10 is 2.5 steps, rounds to 3
// and becomes 12 until the last limit brings it back to 10. So the upper bound can be reached even
// when it is off the step grid.
double InkSlider::snapped(double c, double lower, double upper, std::optional<double> step)
{
    // std::max and std::min would hand a NaN first argument straight back, so it has to be
    // replaced before them.
    if (std::isnan(c))
        c = lower;
    c = std::max(c, lower);
    c = std::min(c, upper);
    // A step of zero or less leaves the value continuous, which also keeps the division from a
    // zero step.
    if (step && *step > 0) {
        // std::round moves halves away from zero; (c − lower) is never negative here.
        c = lower + std::round((c - lower) / *step) * *step;
        c = std::min(c, upper);
    }
    return c;
}

double InkSlider::fraction(double value, double lower, double upper)
{
    // Written as a negation so that a NaN bound ends here too; past it the span is above zero and
    // can be divided by.
    if (!(upper > lower))
        return 1;
    // Infinities count as empty as well, even positive infinity.
    if (!std::isfinite(value))
        return 0;
    const double f = (value - lower) / (upper - lower);
    return std::max(std::min(f, 1.0), 0.0);
}

// From 0 to 8, a value of 1 is 12.5 and reads "13 percent"; from 0 to 10, a value of 12 reads "120
// percent".
QString InkSlider::percentText(double value, double lower, double upper)
{
    double percent = 100;
    if (upper > lower)
        percent = std::isfinite(value) ? std::round((value - lower) / (upper - lower) * 100) : 0;
    return QStringLiteral("%1 percent").arg(percent, 0, 'f', 0);
}

void InkSlider::setSliderEnabled(bool enabled)
{
    if (enabled == m_enabled && testAttribute(Qt::WA_TransparentForMouseEvents) == !enabled)
        return;
    m_enabled = enabled;
    // Qt then delivers presses to the widget behind. QWidget's own enabled state is left alone, so
    // this flag is separate from isEnabled().
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    update();
}

QString InkSlider::valueText() const
{
    const double v = value();
    return m_accessibilityText ? m_accessibilityText(v) : percentText(v, m_lower, m_upper);
}

void InkSlider::setCandidate(double candidate)
{
    const double c = snapped(candidate, m_lower, m_upper, m_step);
    const double current = value();
    if (c != current || std::isnan(c) || std::isnan(current))
        m_value.set(c);
}

// A value off the step grid lands on it: from 0 to 1 in steps of 0.25, 0.3 goes to 0.55, which
// snaps to 0.5. Without a step, a range of 0 to 100 moves by 5.
void InkSlider::increment()
{
    setCandidate(value() + (m_step ? *m_step : (m_upper - m_lower) / 20));
}

void InkSlider::decrement()
{
    setCandidate(value() - (m_step ? *m_step : (m_upper - m_lower) / 20));
}

// The 10-wide thumb is centred on the end of the filled part but held inside the track. On a track
// of 160 it starts at 0 for the lower bound, at 75 halfway and at 150 for the upper bound.
QRectF InkSlider::thumbRect() const
{
    const qreal w = trackWidth();
    const qreal end = fraction(value(), m_lower, m_upper) * w;
    return { std::max<qreal>(0, std::min(end - 5, w - 10)), 0, 10, 16 };
}

void InkSlider::follow(qreal x)
{
    // A drag can go on outside the widget, so the share is clamped; trackWidth() is at least 1, so
    // the division holds at zero width. At x 40 of 160 the share is 0.25, which is 25 in a range
    // of 0 to 100.
    const double share = std::clamp(x / trackWidth(), 0.0, 1.0);
    setCandidate(m_lower + share * (m_upper - m_lower));
}

void InkSlider::mousePressEvent(QMouseEvent* event)
{
    if (m_enabled && event->button() == Qt::LeftButton)
        follow(event->position().x());
}

void InkSlider::mouseMoveEvent(QMouseEvent* event)
{
    // For a move event button() names no button, so the held ones are tested. Mouse tracking is
    // not turned on here, so moves arrive during a drag only.
    if (m_enabled && (event->buttons() & Qt::LeftButton))
        follow(event->position().x());
}

void InkSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal w = trackWidth();
    const QRectF track(0, 0, w, 16);
    InkPaint::withOpacity(painter, track, m_enabled ? 1 : 0.45, [&](QPainter& p) {
        const QColor ink = Ink::ink.current();
        InkPaint::fill(p, track, 0, Ink::wash.current());
        InkPaint::strokeInside(p, track, 0, Ink::lineWidth, ink);
        const qreal f = fraction(value(), m_lower, m_upper);
        InkPaint::fill(p, QRectF(0, 0, std::max<qreal>(f * w, 2), 16), 0, ink);
        // The thumb is painted last because it lies over the end of the filled part.
        const QRectF thumb = thumbRect();
        InkPaint::fill(p, thumb, 0, Ink::canvas.current());
        InkPaint::strokeInside(p, thumb, 0, Ink::lineWidth, ink);
    });
}

// --- InkValueSlider

InkValueSlider::InkValueSlider(const QString& title, Binding<double> value, double lower, double upper,
    std::optional<double> step, qreal width, InkSlider::Format format, QWidget* parent)
    : QWidget(parent), m_value(value), m_format(std::move(format))
{
    // The format argument has already been moved into m_format, so the member is what the slider
    // must be given.
    m_slider = new InkSlider(value, lower, upper, step, true, m_format, this);
    m_slider->setFixedWidth(int(std::round(width)));
    m_slider->setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    // The right margin keeps free the column in which paintEvent() prints the value.
    layout->setContentsMargins(0, 0, int(Ink::space8 + valueColumn), 0);
    layout->setSpacing(int(Ink::space8));
    layout->addWidget(m_slider, 0, Qt::AlignVCenter);
    setFixedHeight(std::max(16, int(std::ceil(QFontMetricsF(valueFont()).height()))));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The slider's own subscription repaints the slider alone; the printed text belongs to this
    // widget.
    m_value.subscribe(this, [this] { update(); });
}

QString InkValueSlider::valueText() const { return m_format ? m_format(m_value.get()) : m_slider->valueText(); }

void InkValueSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF column(width() - valueColumn, 0, valueColumn, height());
    InkPaint::plainText(
        painter, column, Qt::AlignRight | Qt::AlignVCenter, valueText(), valueFont(), Ink::ink.current());
}

// --- InkStepperButton

InkStepperButton::InkStepperButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent)
{
    setText(symbol);
    setFixedSize(22, 22);
    // Qt's own hold-to-repeat timing.
    setAutoRepeat(true);
    m_hover = RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = Ink::hoverWash });
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

void InkStepperButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    // The base class must still see the change: it releases a button that is disabled while held
    // down, which ends the repeating.
    QAbstractButton::changeEvent(event);
}

void InkStepperButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool pressed = isDown();
    painter.fillRect(rect(), (pressed ? Ink::ink : Ink::canvas).current());
    const DynamicColor label = pressed ? Ink::canvas : (isEnabled() ? Ink::ink : Ink::inkTertiary);
    InkPaint::plainText(painter, QRectF(rect()), Qt::AlignCenter, text(), InkFont::title(), label.current());
}

// --- InkStepper

InkStepper::InkStepper(const QString& title, Binding<int> value, int lower, int upper, int step, Format format,
    qreal valueWidth, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_lower(lower), m_upper(upper), m_step(step),
      m_format(std::move(format)), m_valueWidth(valueWidth)
{
    installInkAccessibility();
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_minus = new InkStepperButton(QStringLiteral("-"), this);
    m_plus = new InkStepperButton(QStringLiteral("+"), this);
    m_minus->move(2, 2);
    // From the left come the outline (2), the minus button (22), a separator (2), the value, a
    // separator (2), the plus button (22) and the outline (2). A value 40 wide thus puts the plus
    // button at 68 in a box of 92; boxRect() and paintEvent() rely on the same sums.
    m_plus->move(int(std::round(28 + valueWidth)), 2);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { decrement(); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { increment(); });
    m_value.subscribe(this, [this] { refresh(); });
    refresh();
}

// The sum is made in 64 bits, so the largest int plus 1 does not wrap before it is limited. With
// an upper bound of 10, 9 plus 4 gives 10.
int InkStepper::applied(int value, qint64 amount, int lower, int upper)
{
    qint64 n = qint64(value) + amount;
    n = std::max<qint64>(n, lower);
    n = std::min<qint64>(n, upper);
    return int(n);
}

void InkStepper::apply(qint64 amount)
{
    const int current = value();
    const int n = applied(current, amount, m_lower, m_upper);
    if (n != current)
        m_value.set(n);
}

QString InkStepper::valueText() const
{
    const int v = value();
    return m_format ? m_format(v) : QString::number(v);
}

QSize InkStepper::sizeHint() const
{
    const QRectF box = boxRect();
    return { int(std::ceil(box.width() + Ink::paneDepth)), int(box.height() + Ink::paneDepth) };
}

// Runs for a change from outside as well as for a click. In a range of 1 to 5, the value 1
// disables minus only; a range of one value disables both buttons.
void InkStepper::refresh()
{
    const int v = value();
    // Disabled at its end, a held button stops repeating.
    m_minus->setEnabled(m_lower < v);
    m_plus->setEnabled(v < m_upper);
    update();
}

void InkStepper::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box = boxRect();
    const QColor ink = Ink::ink.current();
    InkPaint::offsetShadow(painter, box, 0, Ink::paneDepth, Ink::paneShadow.current());
    InkPaint::fill(painter, box, 0, Ink::canvas.current());
    const qreal line = Ink::lineWidth;
    painter.fillRect(QRectF(line + 22, line, line, 22), ink);
    const QRectF valueRect(2 * line + 22, line, m_valueWidth, 22);
    painter.fillRect(valueRect, Ink::fieldFill.current());
    painter.fillRect(QRectF(valueRect.right(), line, line, 22), ink);
    InkPaint::plainText(painter, valueRect, Qt::AlignCenter,
        QFontMetricsF(valueFont()).elidedText(valueText(), Qt::ElideRight, m_valueWidth), valueFont(), ink);
    // The outline goes over the edges of the fills. The buttons are child widgets and paint
    // themselves afterwards in the gaps left for them.
    InkPaint::strokeInside(painter, box, 0, line, ink);
}

} // namespace tolvane
