/*
 * Draws the square switch, check and radio marks, and builds the clickable rows and options that
 * show them. Each mark has a static paint function that takes its state as an argument, so a row
 * or an option draws the same face as the standalone widget without holding a child widget. The
 * toggle row and the radio group keep their value in a binding: a click writes to it, and the
 * subscription repaints the row or rechecks the options. Heights depend on width because a row's
 * detail wraps, so measuring and painting share the same label helpers and must stay in step.
 */
#include "design/InkToggles.h"

#include "design/InkAccessibility.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tolvane {

namespace {

// Rounds up, but forgives a tiny floating-point excess: 42.0000000001 stays 42 instead of asking
// for a 43rd pixel, while 42.3 still becomes 43.
int ceilInt(qreal v) { return int(std::ceil(v - 1e-9)); }

qreal lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

} // namespace

// --- InkSwitch

InkSwitch::InkSwitch(bool isOn, QWidget* parent) : QWidget(parent), m_on(isOn)
{
    setFixedSize(faceSize);
    setAccessibleName({});
}

void InkSwitch::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void InkSwitch::paint(QPainter& painter, QPointF topLeft, bool on)
{
    const QRectF track(topLeft, QSizeF(faceSize));
    InkPaint::fill(painter, track, 2, (on ? Ink::buttonFill : Ink::canvas).current());
    InkPaint::strokeInside(painter, track, 2, Ink::lineWidth, Ink::border.current());
    // The knob box (16 with its padding of 2) sits against one end.
    const qreal pad = Ink::space4 / 2;
    // QRectF::right() is left plus width, so with the track at 0 the box starts at 34 - 16 = 18
    // when on. The 12-wide knob then spans 20 to 32, and when off 2 to 14, which leaves the same
    // gap of 2 at either end.
    const qreal boxX = on ? track.right() - 16 : track.left();
    const QRectF knob(boxX + pad, track.top() + (track.height() - 12) / 2, 12, 12);
    InkPaint::fill(painter, knob, 1, (on ? Ink::buttonLabel : Ink::ink).current());
}

void InkSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, { 0, 0 }, m_on);
}

// --- InkToggleRow

InkToggleRow::InkToggleRow(
    const QString& title, const std::optional<QString>& detail, Binding<bool> isOn, bool enabled, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_detail(detail), m_isOn(std::move(isOn))
{
    setText(title);
    setAccessibleName(title);
    if (detail)
        setAccessibleDescription(*detail);
    // Fixed vertically together with height-for-width makes a layout give the row exactly
    // heightForWidth() for its width, neither stretched nor squeezed.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_hover = RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = Ink::hoverWash });
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
    m_highlight = new SettingsRowHighlight(this, title);
    // The row keeps no copy of the value. Painting reads the binding, so a change made elsewhere
    // needs just a repaint here.
    m_isOn.subscribe(this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Disabled rows take no clicks at all; the check is for a click already under way.
        if (isEnabled())
            m_isOn.set(!m_isOn.get());
    });
    setEnabled(enabled);
}

// No detail and an empty detail are different states: labelHeight() adds the spacing for an empty
// string but not for nullopt.
void InkToggleRow::setDetail(const std::optional<QString>& detail)
{
    if (detail == m_detail)
        return;
    m_detail = detail;
    // This must come before updateGeometry(): the cache is keyed by width alone, so the next
    // layout would otherwise get the height of the old text.
    m_detailHeights.forget();
    setAccessibleDescription(detail.value_or(QString()));
    updateGeometry();
    update();
}

// What is left for the text after both side paddings, the gap and the switch. With a padding of 16
// and a gap of 12, a row of 300 leaves 300 - 32 - 12 - 34 = 222. The minimum of 1 keeps the
// wrapping width positive when a layout measures a very narrow row.
qreal InkToggleRow::labelWidth(int rowWidth) const
{
    return std::max<qreal>(rowWidth - 2 * Ink::rowPaddingH - Ink::space12 - InkSwitch::faceSize.width(), 1);
}

// Width can be the sole cache key because the font is the same on each call and setDetail() clears
// the cache when the text changes.
qreal InkToggleRow::detailHeight(qreal width) const
{
    return m_detail ? m_detailHeights.at(width, [&] { return wrappedHeight(InkFont::mono11(), width, *m_detail); }) : 0;
}

qreal InkToggleRow::labelHeight(qreal width) const
{
    qreal h = lineHeight(InkFont::rowTitle());
    if (m_detail)
        h += Ink::labelSpacing + detailHeight(width);
    return h;
}

int InkToggleRow::heightForWidth(int width) const
{
    // The switch sets the lower limit, so a short title without a detail still leaves room for the
    // 18-high face. Rounding up afterwards keeps a fractional text height from losing its last
    // pixel row.
    const qreal content = std::max<qreal>(labelHeight(labelWidth(width)), InkSwitch::faceSize.height());
    return ceilInt(content + 2 * Ink::rowPaddingV);
}

QSize InkToggleRow::sizeHint() const
{
    // The detail has no say in the width, since it wraps to whatever the row gets. A short title
    // still asks for 200, so that a detail has a reasonable line length.
    const qreal titleWidth = QFontMetricsF(InkFont::rowTitle()).horizontalAdvance(m_title);
    const int width = ceilInt(2 * Ink::rowPaddingH + std::max<qreal>(titleWidth, 200) + Ink::space12 + InkSwitch::faceSize.width());
    return { width, heightForWidth(width) };
}

QSize InkToggleRow::minimumSizeHint() const
{
    // Leaves 40 for the label. labelWidth() gives back that same 40 for this width, so the height
    // matches a detail wrapped that narrowly, while the title is elided.
    const int width = int(2 * Ink::rowPaddingH + Ink::space12 + InkSwitch::faceSize.width() + 40);
    return { width, heightForWidth(width) };
}

// Computed from the present size, so it is right only once the row has been laid out. The face is
// centred on the whole row, not on the title line: a height of 60 puts its top at (60 - 18) / 2 =
// 21.
QRectF InkToggleRow::switchRect() const
{
    const QSizeF s(InkSwitch::faceSize);
    return { width() - Ink::rowPaddingH - s.width(), (height() - s.height()) / 2, s.width(), s.height() };
}

void InkToggleRow::changeEvent(QEvent* event)
{
    // Both the opacity and the title ink depend on the enabled state. The base class must still
    // get the event, because it releases a button that is disabled while pressed.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void InkToggleRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Painted before and outside the opacity group, so the search highlight shows at full strength
    // behind a disabled row's faded content.
    m_highlight->paint(painter, QRectF(rect()));
    InkPaint::withOpacity(painter, QRectF(rect()), isEnabled() ? 1 : 0.55, [&](QPainter& p) {
        const qreal w = labelWidth(width());
        // Title and detail are centred as one block. Any change to labelHeight() must match the
        // offsets used below, or the block drifts off centre and the detail may run out of the
        // row.
        const qreal top = (height() - labelHeight(w)) / 2;
        const qreal titleHeight = lineHeight(InkFont::rowTitle());
        InkPaint::plainText(p, QRectF(Ink::rowPaddingH, top, w, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(InkFont::rowTitle()).elidedText(m_title, Qt::ElideRight, w), InkFont::rowTitle(),
            isEnabled() ? m_highlight->ink(Ink::ink, Ink::litInk).current()
                        : m_highlight->ink(Ink::inkTertiary, Ink::litInkSecondary).current());
        if (m_detail)
            InkPaint::plainText(p, QRectF(Ink::rowPaddingH, top + titleHeight + Ink::labelSpacing, w, detailHeight(w)),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *m_detail, InkFont::mono11(),
                m_highlight->ink(Ink::inkSecondary, Ink::litInkSecondary).current());
        InkSwitch::paint(p, switchRect().topLeft(), m_isOn.get());
    });
}

// --- InkCheck

InkCheck::InkCheck(bool done, QWidget* parent) : QWidget(parent), m_done(done)
{
    setFixedSize(side, side);
}

void InkCheck::setDone(bool done)
{
    if (done == m_done)
        return;
    m_done = done;
    update();
}

void InkCheck::paint(QPainter& painter, QPointF topLeft, bool done, qreal hoverLevel)
{
    const QRectF box(topLeft, QSizeF(side, side));
    InkPaint::fill(painter, box, 1, (done ? Ink::green : Ink::canvas).current());
    if (hoverLevel > 0) {
        painter.save();
        // Multiplies instead of replacing, so a wash inside an already faded painter fades with
        // it: a level of 0.5 at opacity 0.55 gives 0.275. The restore brings back the former
        // opacity for the outline and the mark, which are drawn over the wash.
        painter.setOpacity(painter.opacity() * hoverLevel);
        InkPaint::fill(painter, box, 1, Ink::hoverWash.current());
        painter.restore();
    }
    InkPaint::strokeInside(painter, box, 1, Ink::lineWidth, Ink::ink.current());
    if (done)
        // The art's mark fills two thirds of its square: this square gives a mark about 10 across.
        InkSymbol::paint(painter, box.adjusted(1, 1, -1, -1), QStringLiteral("checkmark"), Ink::black.current());
}

void InkCheck::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The mark tracks no hover itself; the level is looked up through RetroHover at each paint.
    paint(painter, { 0, 0 }, m_done, RetroHover::hoverProgress(this));
}

// --- InkRadio

InkRadio::InkRadio(bool selected, QWidget* parent) : QWidget(parent), m_selected(selected)
{
    setFixedSize(side, side);
}

void InkRadio::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void InkRadio::paint(QPainter& painter, QPointF topLeft, bool selected, qreal hoverLevel)
{
    const QRectF box(topLeft, QSizeF(side, side));
    InkPaint::fill(painter, box, 0, Ink::fieldFill.current());
    if (hoverLevel > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * hoverLevel);
        InkPaint::fill(painter, box, 0, Ink::hoverWash.current());
        painter.restore();
    }
    InkPaint::strokeInside(painter, box, 0, Ink::lineWidth, Ink::ink.current());
    // The margins are equal, 4 + 7 + 4 = 15, so the dot sits centred on whole pixels. Changing the
    // side means changing these numbers too.
    if (selected)
        InkPaint::fill(painter, QRectF(box.left() + 4, box.top() + 4, 7, 7), 0, Ink::ink.current());
}

void InkRadio::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, { 0, 0 }, m_selected, RetroHover::hoverProgress(this));
}

// --- InkRadioOption

InkRadioOption::InkRadioOption(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    installInkAccessibility();
    setText(label);
    setAccessibleName(label);
    // Checkable just to carry the selected state. The empty nextCheckState() keeps a click from
    // toggling it, so the mark changes when the group's refresh() calls setChecked().
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // No wash of its own: the mark shows the hover.
    m_hover = RetroHover::attach(this, { .shape = HoverShape::rectangle(), .tint = std::nullopt });
    connect(m_hover, &RetroHover::changed, this, qOverload<>(&QWidget::update));
}

QSize InkRadioOption::sizeHint() const
{
    const QFontMetricsF metrics(InkFont::value());
    return { ceilInt(InkRadio::side + Ink::space8 + metrics.horizontalAdvance(text())),
        ceilInt(std::max<qreal>(InkRadio::side, metrics.height())) };
}

void InkRadioOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Rounded down to keep the outline on whole pixels: a height of 20 gives 2.5, and the mark is
    // drawn at 2.
    InkRadio::paint(painter, { 0, std::floor((height() - InkRadio::side) / 2.0) }, isChecked(), m_hover->progress());
    const qreal x = InkRadio::side + Ink::space8;
    InkPaint::plainText(painter, QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(InkFont::value()).elidedText(text(), Qt::ElideRight, width() - x), InkFont::value(),
        Ink::ink.current());
}

// --- InkRadioGroup

InkRadioGroup::InkRadioGroup(const QString& title, Binding<QVariant> selection, const QList<Option>& options,
    Qt::Orientation axis, QWidget* parent)
    : QWidget(parent), m_selection(std::move(selection)), m_options(options), m_axis(axis)
{
    installInkAccessibility();
    setAccessibleName(title);
    m_layout = new QBoxLayout(axis == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto* view = new InkRadioOption(options[i].second, this);
        m_layout->addWidget(view);
        m_views.append(view);
        // The index stays valid because m_options is the group's own copy and m_views is filled in
        // the same order; refresh() relies on the same pairing. Reordering one list without the
        // other would write the wrong value.
        connect(view, &QAbstractButton::clicked, this, [this, i] {
            const QVariant value = m_options[i].first;
            if (!(m_selection.get() == value))
                m_selection.set(value);
        });
    }
    // The stretch takes the spare space at the end, so the options stay packed together at the
    // start in either direction.
    m_layout->addStretch(1);
    // Has to follow the loop, since it sets an alignment on each view already in the layout.
    setAxis(axis);
    m_selection.subscribe(this, [this] { refresh(); });
    refresh();
}

void InkRadioGroup::setAxis(Qt::Orientation axis)
{
    m_axis = axis;
    // The same option views, rearranged.
    if (axis == Qt::Vertical) {
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_layout->setSpacing(int(Ink::space8));
        // Without an alignment, an option of fixed size would be centred in a column wider than
        // itself.
        for (auto* view : m_views)
            m_layout->setAlignment(view, Qt::AlignLeft);
    } else {
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_layout->setSpacing(int(Ink::space16));
        for (auto* view : m_views)
            m_layout->setAlignment(view, Qt::AlignVCenter);
    }
}

// A selection that matches no option leaves them all unchecked, which works because the buttons
// are not auto-exclusive. setChecked() does not emit clicked, so this cannot write back to the
// binding.
void InkRadioGroup::refresh()
{
    const QVariant current = m_selection.get();
    for (qsizetype i = 0; i < m_views.size(); ++i)
        m_views[i]->setChecked(m_options[i].first == current);
}

} // namespace tolvane
