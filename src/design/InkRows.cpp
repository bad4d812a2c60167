/*
 * Lays out and paints the settings row, step rail, error banner, dashed empty box and status bar.
 * Except for the empty box, which uses a layout, the widgets compute their own geometry, and their
 * size hints and painting share the same helper functions, so a changed measure has to go through
 * those helpers. Setters that can change the size call updateGeometry besides update, while purely
 * visual changes only repaint. The rail also keeps a previous and a current step and blends
 * between them by a progress from 0 to 1.
 */
#include "design/InkRows.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkPaint.h"
#include "design/InkSymbol.h"
#include "design/InkText.h"
#include "design/SettingsHighlight.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

// The small allowance absorbs floating-point noise: 20.0000000001 stays 20 instead of claiming
// another point.
int ceilInt(qreal v) { return int(std::ceil(v - 1e-9)); }

// Between the text column and the trailing control: the stack's spacing on both sides of a
// flexible space of at least 8.
constexpr qreal rowGap = Ink::space12 + Ink::space8 + Ink::space12;

} // namespace

// --- InkSettingRow

InkSettingRow::InkSettingRow(const QString& title, const std::optional<QString>& detail, QWidget* trailing,
    QWidget* parent)
    : QWidget(parent), m_title(title), m_detail(detail), m_trailing(trailing)
{
    setAccessibleName(title);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The detail text wraps, so the height follows from the width; without this flag a layout
    // would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (trailing)
        trailing->setParent(this);
    m_highlight = new SettingsRowHighlight(this, title);
}

void InkSettingRow::setDetail(const std::optional<QString>& detail)
{
    if (detail == m_detail)
        return;
    m_detail = detail;
    // The heights kept so far were measured for the old text, so they are dropped before
    // updateGeometry makes a layout ask again.
    m_detailHeights.forget();
    updateGeometry();
    place();
    update();
}

QSize InkSettingRow::trailingSize() const
{
    if (!m_trailing)
        return {};
    // As a layout would size it: its hint within its own minimum and maximum.
    return m_trailing->sizeHint()
        .expandedTo(m_trailing->minimumSizeHint())
        .expandedTo(m_trailing->minimumSize())
        .expandedTo({ 0, 0 })
        .boundedTo(m_trailing->maximumSize());
}

qreal InkSettingRow::labelWidth(int rowWidth) const
{
    const qreal trailing = m_trailing ? trailingSize().width() + rowGap : 0;
    // Never below 1, so that a row too narrow for its control still gives the text measuring a
    // positive width.
    return std::max<qreal>(rowWidth - 2 * Ink::rowPaddingH - trailing, 1);
}

// The title counts as one line, since it is elided rather than wrapped; only the detail grows as
// the width shrinks.
qreal InkSettingRow::labelHeight(qreal width) const
{
    qreal h = QFontMetricsF(InkFont::rowTitle()).height();
    if (m_detail)
        h += Ink::labelSpacing
            + m_detailHeights.at(width, [&] { return wrappedHeight(InkFont::mono11(), width, *m_detail); });
    return h;
}

int InkSettingRow::heightForWidth(int width) const
{
    // The taller of the label and the control decides, with the padding added once above and once
    // below.
    const qreal content = std::max<qreal>(labelHeight(labelWidth(width)), trailingSize().height());
    return ceilInt(content + 2 * Ink::rowPaddingV);
}

QSize InkSettingRow::sizeHint() const
{
    const qreal title = QFontMetricsF(InkFont::rowTitle()).horizontalAdvance(m_title);
    const qreal trailing = m_trailing ? trailingSize().width() + rowGap : 0;
    // The detail does not ask for its full unwrapped width: it only raises the label to 240. A
    // title of 180 with a detail thus asks for 240, a title of 300 for 300.
    const int width = ceilInt(2 * Ink::rowPaddingH + std::max<qreal>(title, m_detail ? 240 : 0) + trailing);
    return { width, heightForWidth(width) };
}

QSize InkSettingRow::minimumSizeHint() const
{
    const qreal trailing = m_trailing ? trailingSize().width() + rowGap : 0;
    // Leaves the label 40 beside the control, where the title is elided and the detail wraps.
    const int width = ceilInt(2 * Ink::rowPaddingH + trailing + 40);
    return { width, heightForWidth(width) };
}

QRectF InkSettingRow::labelRect() const
{
    const qreal w = labelWidth(width());
    const qreal h = labelHeight(w);
    return { Ink::rowPaddingH, (height() - h) / 2, w, h };
}

void InkSettingRow::place()
{
    if (!m_trailing)
        return;
    // The control sits at the right padding, centred in the height, at the very size that
    // labelWidth set aside for it.
    const QSize s = trailingSize();
    m_trailing->setGeometry(int(width() - Ink::rowPaddingH - s.width()), (height() - s.height()) / 2, s.width(), s.height());
}

void InkSettingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool InkSettingRow::event(QEvent* event)
{
    // The trailing control changed its size.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void InkSettingRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The highlight goes under the texts, and the text inks are asked from it so that they suit
    // the ground it paints.
    m_highlight->paint(painter, QRectF(rect()));
    const QRectF label = labelRect();
    const qreal titleHeight = QFontMetricsF(InkFont::rowTitle()).height();
    InkPaint::plainText(painter, QRectF(label.left(), label.top(), label.width(), titleHeight),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(InkFont::rowTitle()).elidedText(m_title, Qt::ElideRight, label.width()), InkFont::rowTitle(),
        m_highlight->ink(Ink::ink, Ink::litInk).current());
    if (m_detail)
        InkPaint::plainText(painter,
            QRectF(label.left(), label.top() + titleHeight + Ink::labelSpacing, label.width(),
                label.height() - titleHeight - Ink::labelSpacing),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *m_detail, InkFont::mono11(),
            m_highlight->ink(Ink::inkSecondary, Ink::litInkSecondary).current());
}

// --- InkStepRail

InkStepRail::InkStepRail(int current, const QStringList& labels, QWidget* parent)
    : QWidget(parent), m_current(current), m_previous(current), m_labels(labels)
{
    setAccessibleName(spokenName(current, labels.size()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(ceilInt(columnHeight()));
}

// Moves the rail to a step, at once for a duration of 0 or less, else by running the progress from
// 0 to 1. Marker, label and connector painting read m_previous, m_current and m_progress together,
// so all three are set before the next paint.
void InkStepRail::setCurrent(int current, int durationMs)
{
    if (current == m_current)
        return;
    // A change overtaken midway starts from the step it was heading to.
    m_previous = m_current;
    m_current = current;
    setAccessibleName(spokenName(current, m_labels.size()));
    // A running animation has to stop first, or its next tick would overwrite the progress set
    // below.
    if (m_animation)
        m_animation->stop();
    if (durationMs <= 0) {
        m_progress = 1;
        update();
        return;
    }
    // Created on first use and kept, so the value handler is connected just once however often the
    // step changes.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        QEasingCurve easeInOut(QEasingCurve::BezierSpline);
        easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        m_animation->setEasingCurve(easeInOut);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_progress = value.toReal();
            update();
        });
    }
    // Back to 0 so that the first frame shows the old step; the last run left the progress at its
    // end.
    m_progress = 0;
    m_animation->setDuration(durationMs);
    m_animation->start();
    update();
}

QString InkStepRail::spokenName(int current, qsizetype count)
{
    // Steps count from 0 but are spoken from 1: step 0 of four labels reads "Step 1 of 4".
    return QStringLiteral("Step %1 of %2").arg(qint64(current) + 1).arg(count);
}

qreal InkStepRail::labelWidth() const
{
    const QFontMetricsF metrics(InkFont::label());
    qreal widest = 0;
    for (const QString& label : m_labels)
        widest = std::max(widest, metrics.horizontalAdvance(label.toUpper()));
    return std::ceil(widest);
}

qreal InkStepRail::columnWidth() const
{
    // 56 while the connectors keep 24; on a narrower rail the columns give way first, down to
    // their widest label, then the connectors, down to 8; then the labels shrink (and are cut),
    // never the markers. So the rail fits its width and every two steps are joined. Whole points.
    const qsizetype n = m_labels.size();
    if (n < 2)
        return column;
    const qreal gaps = qreal(n - 1);
    const auto fit = [&](qreal connector) { return std::floor((width() - connector * gaps) / qreal(n)); };
    // Take four labels, the widest 50. At a width of 300, fit(24) is 57 and the column stays 56.
    // At 260 it is 47, so the label's 50 wins and the connectors get 20. At 200 even fit(8) is
    // only 44, so the columns take 44 and the connectors 8.
    return std::max(std::min(column, std::max(fit(24), std::min(labelWidth(), fit(Ink::space8)))), markerSide);
}

qreal InkStepRail::columnLeft(int i) const
{
    // The connectors share what the columns leave, each column on a whole point.
    const qsizetype n = m_labels.size();
    const qreal w = columnWidth();
    // On a wide rail the columns stop growing, so the connectors take up the rest; clamped at 0,
    // they never run backwards when the markers alone overfill the width.
    const qreal connector = n > 1 ? std::max<qreal>((width() - w * n) / qreal(n - 1), 0) : 0;
    return std::round(i * (w + connector));
}

qreal InkStepRail::columnHeight() const { return markerSide + Ink::space4 + QFontMetricsF(InkFont::label()).height(); }

QRectF InkStepRail::markerRect(int i) const
{
    // Floored so that the marker's outline stays on whole points when an odd width is left over.
    return { columnLeft(i) + std::floor((columnWidth() - markerSide) / 2), 0, markerSide, markerSide };
}

QRectF InkStepRail::connectorRect(int i) const
{
    const qsizetype n = m_labels.size();
    if (i < 0 || i >= n - 1)
        return {};
    // Connector i leads from step i to the next, 2 thick once step i is done and 1 before. Halfway
    // through finishing a step it is 1.5 thick.
    const qreal from = i < m_previous ? 2 : 1, to = i < m_current ? 2 : 1;
    const qreal h = from + (to - from) * m_progress;
    // From column to column, on whole points, so the thin rule stays sharp.
    const qreal x = columnLeft(i) + columnWidth();
    return { x, std::floor((columnHeight() - h) / 2), columnLeft(i + 1) - x, h };
}

QSize InkStepRail::sizeHint() const
{
    const qsizetype n = m_labels.size();
    // Four steps ask for 4 × 56 + 3 × 24 = 296.
    return { int(column * n + 24 * std::max<qsizetype>(n - 1, 0)), ceilInt(columnHeight()) };
}

// Narrower, the rail still fits: its columns and connectors give way.
QSize InkStepRail::minimumSizeHint() const { return { int(markerSide * m_labels.size()), ceilInt(columnHeight()) }; }

namespace {

enum class StepState { done, current, upcoming };

StepState stepState(int i, int current) { return i < current ? StepState::done : i == current ? StepState::current : StepState::upcoming; }

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    // The ends return the colours untouched, so a rail at rest shows exactly the token colours;
    // this also holds a progress outside 0 to 1 to the two ends.
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor markerFill(StepState state)
{
    return (state == StepState::done ? Ink::green : state == StepState::current ? Ink::blue : Ink::canvas).current();
}

} // namespace

void InkStepRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont labelFont = InkFont::label();
    const qreal labelTop = markerSide + Ink::space4;
    const qreal labelHeight = QFontMetricsF(labelFont).height();
    const qreal t = m_progress;
    const qreal columnWidth = this->columnWidth();
    for (int i = 0; i < m_labels.size(); ++i) {
        // A jump over several steps needs nothing special: from step 0 to 3, steps 1 and 2 go from
        // upcoming straight to done, and step 0 from current to done.
        const StepState before = stepState(i, m_previous), after = stepState(i, m_current);
        const QRectF marker = markerRect(i);
        InkPaint::fill(painter, marker, 0, mix(markerFill(before), markerFill(after), t));
        InkPaint::strokeInside(painter, marker, 0, Ink::lineWidth, Ink::border.current());
        // The mark: a check once done, else the number; a change cross-fades the two.
        auto paintMark = [&](StepState state, qreal opacity) {
            if (opacity <= 0)
                return;
            painter.save();
            painter.setOpacity(opacity);
            if (state == StepState::done)
                // The art's mark fills two thirds of its square: a mark about 10 across.
                InkSymbol::paint(painter, marker.adjusted(3, 3, -3, -3), QStringLiteral("checkmark"), Ink::white.current());
            else
                InkPaint::plainText(painter, marker, Qt::AlignCenter, QString::number(qint64(i) + 1), labelFont,
                    (state == StepState::current ? Ink::white : Ink::ink).current());
            painter.restore();
        };
        // An unchanged mark is drawn once. Cross-fading it with itself would make it dip, since
        // two layers at 0.5 cover only 0.75.
        if (before == after) {
            paintMark(after, 1);
        } else {
            paintMark(before, 1 - t);
            paintMark(after, t);
        }

        // One line: shrunk down to 0.7 of its size before it is cut.
        const QString text = m_labels[i].toUpper();
        // Centred on the marker rather than the column, because the marker's place was floored and
        // may lie half a point to the left of the column's middle.
        const qreal x = marker.center().x() - columnWidth / 2;
        QFont font = labelFont;
        const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
        if (natural > columnWidth) {
            // A label 100 wide in a column of 80 is scaled to 0.8 and fits whole. One 160 wide
            // would need 0.5, stops at 0.7, is about 112 wide and gets elided to 80.
            const qreal scale = std::max(columnWidth / natural, 0.7);
            // pixelSize() is -1 for a font set in points, so the point size serves as the base
            // then.
            const qreal size = labelFont.pixelSize() > 0 ? labelFont.pixelSize() : labelFont.pointSizeF();
            setFontSizePx(font, size * scale, this);
        }
        const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, columnWidth);
        auto labelColor = [](StepState state) { return (state == StepState::upcoming ? Ink::inkTertiary : Ink::ink).current(); };
        InkPaint::plainText(painter, QRectF(x, labelTop, columnWidth, labelHeight), Qt::AlignHCenter | Qt::AlignVCenter,
            shown, font, mix(labelColor(before), labelColor(after), t));

        const QRectF connector = connectorRect(i);
        // The last step has no connector and gets an empty rectangle, as do connectors squeezed to
        // no width.
        if (!connector.isEmpty()) {
            auto connectorColor = [](StepState state) { return (state == StepState::done ? Ink::green : Ink::rule).current(); };
            painter.fillRect(connector, mix(connectorColor(before), connectorColor(after), t));
        }
    }
}

// --- InkErrorBanner

InkErrorBanner::InkErrorBanner(const QString& message, QWidget* parent) : QWidget(parent), m_message(message)
{
    setAccessibleName(message);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void InkErrorBanner::setMessage(const QString& message)
{
    if (message == m_message)
        return;
    m_message = message;
    m_messageHeights.forget();
    // The message is also the accessible name, so both have to change together.
    setAccessibleName(message);
    updateGeometry();
    update();
}

qreal InkErrorBanner::messageWidth(int width) const
{
    // Takes off the padding at both sides, the 16-wide badge and the gap after it; paintEvent
    // places the text by the same sums.
    return std::max<qreal>(width - 2 * Ink::space12 - 16 - Ink::space12, 1);
}

int InkErrorBanner::heightForWidth(int width) const
{
    // Kept under the whole banner's width, though measured at the narrower message width, which
    // follows from it.
    const qreal message = m_messageHeights.at(
        width, [&] { return wrappedHeight(InkFont::mono11(), messageWidth(width), m_message); });
    // A short message still leaves room for the 16-high badge. The space8 + 1 above and below is
    // the same top inset that paintEvent uses.
    return ceilInt(std::max<qreal>(16, message) + 2 * (Ink::space8 + 1));
}

QSize InkErrorBanner::sizeHint() const { return { 360, heightForWidth(360) }; }

QSize InkErrorBanner::minimumSizeHint() const { return { 120, heightForWidth(120) }; }

void InkErrorBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal top = Ink::space8 + 1;
    const QRectF badge(Ink::space12, top, 16, 16);
    InkPaint::fill(painter, badge, Ink::controlRadius, Ink::buttonFill.current());
    InkPaint::plainText(painter, badge, Qt::AlignCenter, QStringLiteral("!"), InkFont::label(), Ink::buttonLabel.current());
    const qreal x = badge.right() + Ink::space12;
    InkPaint::plainText(painter, QRectF(x, top, messageWidth(width()), height() - 2 * top),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_message, InkFont::mono11(), Ink::ink.current());
    InkPaint::strokeInside(painter, QRectF(rect()), Ink::cardRadius, Ink::lineWidth, Ink::ink.current());
}

// --- InkDashedEmpty

InkDashedEmpty::InkDashedEmpty(const QString& title, const QString& detail, const std::optional<QString>& actionTitle,
    std::function<void()> action, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    const int pad = int(Ink::tilePadding);
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(int(Ink::space12));
    layout->addWidget(new InkText(title, InkFont::rowTitle(), Ink::ink, false, this));
    layout->addWidget(new InkText(detail, InkFont::mono11(), Ink::inkSecondary, true, this));
    // The button needs both a title and a callable action: an empty std::function would throw when
    // called, so it gets no button at all.
    if (actionTitle && action) {
        m_button = new InkSecondaryButton(*actionTitle, this);
        // The action is moved into the connection, so it lives as long as that does; with this as
        // context, the connection ends with the box.
        QObject::connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        layout->addWidget(m_button, 0, Qt::AlignLeft);
    }
}

void InkDashedEmpty::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // 5 drawn, 4 apart.
    InkPaint::strokeInside(painter, QRectF(rect()), Ink::cardRadius, Ink::lineWidth, Ink::ink.current(), { 5, 4 });
}

// --- QXStatusBar

namespace {

constexpr qreal dotSide = 7;
constexpr qreal dotGap = Ink::space8 - 2;

// What a cell needs besides its text: padding at both sides and, for the first cell, the dot with
// its gap.
qreal textInset(bool withDot) { return 2 * Ink::space12 + (withDot ? dotSide + dotGap : 0); }

qreal textWidth(const QString& text) { return QFontMetricsF(InkFont::statusBar()).horizontalAdvance(text); }

qreal cellWidth(const QString& text, bool withDot) { return textInset(withDot) + textWidth(text); }

const QString& ellipsis()
{
    static const QString text(QChar(0x2026));
    return text;
}

QString elided(const QString& text, qreal width)
{
    // elidedText may return an ellipsis wider than the room, so the result is measured once more
    // below.
    const QString cut = QFontMetricsF(InkFont::statusBar()).elidedText(text, Qt::ElideRight, std::max<qreal>(width, 0));
    // Not even the ellipsis fits: the cell stays empty.
    return cut.isEmpty() || textWidth(cut) > width ? QString() : cut;
}

} // namespace

QXStatusBar::QXStatusBar(const QStringList& cells, const QString& trailing, bool recording, QWidget* parent)
    : QWidget(parent), m_cells(cells), m_trailing(trailing), m_recording(recording)
{
    setFixedHeight(int(Ink::statusBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QXStatusBar::setCells(const QStringList& cells)
{
    m_cells = cells;
    updateGeometry();
    update();
}

void QXStatusBar::setTrailing(const QString& trailing)
{
    m_trailing = trailing;
    updateGeometry();
    update();
}

void QXStatusBar::setRecording(bool recording)
{
    // Only the dot's colour depends on this; it takes its room either way, so no new geometry is
    // needed.
    if (recording == m_recording)
        return;
    m_recording = recording;
    update();
}

QRectF QXStatusBar::dotRect() const
{
    return { Ink::space12, std::floor((Ink::statusBarHeight - dotSide) / 2), dotSide, dotSide };
}

// Returns one width per cell and then the trailing text's, cut until they fit the bar or nothing
// more can give. Separators, trailing position and shown texts all start from this list, which
// keeps them in step.
QList<qreal> QXStatusBar::fittedWidths() const
{
    const qsizetype n = m_cells.size();
    QList<qreal> widths, least;
    for (qsizetype i = 0; i < n; ++i) {
        // The extra 1 is the separator at the cell's right edge. Rounding the rest puts that rule
        // on a whole point.
        widths.append(std::round(cellWidth(m_cells[i], i == 0)) + 1);
        // A cell can shrink to its ellipsis but no further, and one whose text is narrower than an
        // ellipsis does not shrink at all, hence the smaller of the two.
        least.append(std::min(widths.last(), std::ceil(cellWidth(ellipsis(), i == 0)) + 1));
    }
    widths.append(cellWidth(m_trailing, false));
    least.append(std::min(widths.last(), cellWidth(ellipsis(), false)));
    // Starts at minus the bar's width, so after the sum a positive value is the excess to take
    // away and a negative one is free room.
    qreal over = -qreal(width());
    for (qreal w : widths)
        over += w;
    // The first cell gives way first, the trailing text last.
    for (qsizetype i = 0; i <= n && over > 0; ++i) {
        const qreal give = std::min(over, widths[i] - least[i]);
        if (give <= 0)
            continue;
        // Floored to keep the rules sharp, so slightly more than needed may go: a cell of 81 that
        // should give 12.5 becomes 68, and the excess drops by 13 to -0.5, which ends the loop.
        const qreal cut = std::floor(widths[i] - give);
        over -= widths[i] - cut;
        widths[i] = cut;
    }
    return widths;
}

QList<qreal> QXStatusBar::separatorXs() const
{
    const QList<qreal> widths = fittedWidths();
    QList<qreal> xs;
    qreal x = 0;
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        // Cell widths of 81 and 61 put the separators at 80 and 141, each in the last point of its
        // cell.
        x += widths[i] - 1;
        xs.append(x);
        x += 1;
    }
    return xs;
}

qreal QXStatusBar::trailingX() const
{
    // The trailing width includes padding at both sides, so taking it from the bar's right end
    // gives the area's start, and the added space12 gives the text's.
    const QList<qreal> widths = fittedWidths();
    qreal cellsEnd = 0;
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        cellsEnd += widths[i];
    // Never over the cells, even where not even their ellipses fit.
    return std::max(width() - widths.last(), cellsEnd) + Ink::space12;
}

QStringList QXStatusBar::shownTexts() const
{
    const QList<qreal> widths = fittedWidths();
    QStringList shown;
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        // Compared with the same rounded sum that fittedWidths uses, so an uncut cell counts as
        // whole even where rounding left it a fraction narrower than its text. The two expressions
        // must change together.
        const bool whole = widths[i] >= std::round(cellWidth(m_cells[i], i == 0)) + 1;
        // Takes the separator and the insets off again, leaving the width of the text alone.
        shown.append(whole ? m_cells[i] : elided(m_cells[i], widths[i] - 1 - textInset(i == 0)));
    }
    const qreal room = width() - Ink::space12 - trailingX();
    shown.append(room >= textWidth(m_trailing) ? m_trailing : elided(m_trailing, room));
    return shown;
}

// Finds the full text under a point, but only if it is shown shortened. A cell reaches to its
// separator, the trailing area starts at its left padding, and the free space between them yields
// nothing.
QString QXStatusBar::cutTextAt(QPointF at) const
{
    const QStringList shown = shownTexts();
    const QList<qreal> separators = separatorXs();
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        if (at.x() <= separators[i])
            return shown[i] == m_cells[i] ? QString() : m_cells[i];
    }
    if (at.x() >= trailingX() - Ink::space12)
        return shown.last() == m_trailing ? QString() : m_trailing;
    return {};
}

QSize QXStatusBar::sizeHint() const
{
    qreal w = cellWidth(m_trailing, false);
    // The same sum per cell as in fittedWidths, so a bar at its hinted width or wider has nothing
    // to cut.
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        w += std::round(cellWidth(m_cells[i], i == 0)) + 1;
    return { ceilInt(w), int(Ink::statusBarHeight) };
}

bool QXStatusBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString whole = cutTextAt(help->pos());
        // With nothing cut here, a tip still open from a neighbouring cell is taken down.
        if (whole.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), whole, this);
            event->accept();
        }
        // Handled in both cases, so QWidget does not go on to show a tip of its own.
        return true;
    }
    return QWidget::event(event);
}

void QXStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal h = Ink::statusBarHeight;
    const QColor ink = Ink::ink.current();
    painter.fillRect(rect(), Ink::canvas.current());
    const QFont font = InkFont::statusBar();
    const QList<qreal> separators = separatorXs();
    const QStringList shown = shownTexts();
    qreal x = 0;
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        qreal textX = x + Ink::space12;
        if (i == 0) {
            const QRectF dot = dotRect();
            InkPaint::fill(painter, dot, 0, (m_recording ? Ink::recording : Ink::ink).current());
            InkPaint::strokeInside(painter, dot, 0, Ink::lineWidth, ink);
            // Matches textInset, which counts the dot and its gap for the first cell only.
            textX = dot.right() + dotGap;
        }
        // A cell squeezed below its padding would give a negative width, so it is held at 0.
        InkPaint::plainText(painter, QRectF(textX, 0, std::max<qreal>(separators[i] - Ink::space12 - textX, 0), h),
            Qt::AlignLeft | Qt::AlignVCenter, shown[i], font, ink);
        painter.fillRect(QRectF(separators[i], 0, 1, h), ink);
        x = separators[i] + 1;
    }
    const qreal trailingX = this->trailingX();
    InkPaint::plainText(painter, QRectF(trailingX, 0, std::max<qreal>(width() - Ink::space12 - trailingX, 0), h),
        Qt::AlignLeft | Qt::AlignVCenter, shown.last(), font, Ink::inkSecondary.current());
    // Painted last, so the 2-high rule along the top edge runs unbroken over the separators' upper
    // ends.
    painter.fillRect(QRectF(0, 0, width(), 2), ink);
}

} // namespace tolvane
