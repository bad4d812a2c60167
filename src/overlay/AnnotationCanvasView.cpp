#include "overlay/AnnotationCanvasView.h"

#include "design/ReduceMotion.h"
#include "documents/MarkupMetrics.h"
#include "session/capture/AnnotationRenderer.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>
#include <functional>

namespace tolvane {

namespace {

const QColor shadeColor = QColor::fromRgbF(0, 0, 0, 0.22f);
// A repaint around a selection takes its border, which reaches past its edge, with it.
constexpr double selectionMargin = 2;
constexpr int fadeInMs = 120;
constexpr int fadeOutMs = 90;

bool showsSelection(const std::optional<QRectF>& selection)
{
    return selection && selection->width() >= 1 && selection->height() >= 1;
}

bool sameShapes(const QList<AnnotationShape>& a, const QList<AnnotationShape>& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || std::equal(a.begin(), a.end(), b.begin()));
}

QRect repaintRect(const QRectF& r, double margin)
{
    return r.adjusted(-margin, -margin, margin, margin).toAlignedRect();
}

// The whole points inside the rectangle.
QRect innerRect(const QRectF& r)
{
    const QPoint topLeft(int(std::ceil(r.left())), int(std::ceil(r.top())));
    const QPoint bottomRight(int(std::floor(r.right())), int(std::floor(r.bottom())));
    return QRect(topLeft, bottomRight - QPoint(1, 1));
}

// Where a selection's shade and border can change when it moves from one rectangle to another:
// along both borders, and where one covers what the other does not.
QRegion selectionChange(const QRectF& before, const QRectF& after)
{
    const auto band = [](const QRectF& r) {
        const QRect inner = innerRect(r.adjusted(selectionMargin, selectionMargin, -selectionMargin, -selectionMargin));
        return QRegion(repaintRect(r, selectionMargin)) - QRegion(inner.isValid() ? inner : QRect());
    };
    return band(before) + band(after) + (QRegion(before.toAlignedRect()) ^ QRegion(after.toAlignedRect()));
}

// What a new state of the mark being drawn repaints: a stroke that only grew, its new segments;
// anything else, the old and the new mark.
QRegion draftChange(const std::optional<AnnotationShape>& before, const std::optional<AnnotationShape>& after)
{
    if (before == after)
        return {};
    QRegion region;
    if (before && after) {
        const bool stroke = after->tool == AnnotationTool::pen || after->tool == AnnotationTool::highlighter;
        const qsizetype had = before->points.size();
        if (stroke && before->id == after->id && before->tool == after->tool && before->color == after->color
            && before->text == after->text && had > 0 && after->points.size() > had
            && std::equal(before->points.begin(), before->points.end(), after->points.begin(), pointsEqual)) {
            // The join at the last old point lies within the new segment's reach.
            return QRegion(AnnotationRenderer::paintedBounds(*after, had - 1).toAlignedRect());
        }
    }
    if (before)
        region += AnnotationRenderer::paintedBounds(*before).toAlignedRect();
    if (after)
        region += AnnotationRenderer::paintedBounds(*after).toAlignedRect();
    return region;
}

bool visible(const AnnotationShape& shape)
{
    return shape.hasContent(MarkupMetrics::minimumExtent);
}

// The rectangle with its edges on the nearest device pixels; an edge halfway between two goes
// inwards, so a line centred on a whole point lies on the same side of it all round.
QRectF onPixels(const QRectF& r, double ratio)
{
    const auto up = [ratio](double v) { return std::floor(v * ratio + 0.5) / ratio; };
    const auto down = [ratio](double v) { return std::ceil(v * ratio - 0.5) / ratio; };
    return QRectF(QPointF(up(r.left()), up(r.top())), QPointF(down(r.right()), down(r.bottom())));
}

QPainterPath ring(const QRectF& outer, const QRectF& inner)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(outer);
    path.addRect(inner);
    return path;
}

// The shade over the area, but for the selection's hole. Only the area is filled, so an area on
// whole device pixels gets the same pixels as the shade of the whole display there.
void paintShade(QPainter& painter, const QRectF& area, const QRectF& selection)
{
    const QRectF hole = selection.intersected(area);
    if (hole.isEmpty())
        painter.fillRect(area, shadeColor);
    else
        painter.fillPath(ring(area, hole), shadeColor);
}

// A one-point black line on the selection's edge and a white one just inside it, each on whole
// device pixels so both stay crisp at any ratio.
void paintBorder(QPainter& painter, const QRectF& selection)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QRectF outer = onPixels(selection.adjusted(-0.5, -0.5, 0.5, 0.5), ratio);
    const QRectF middle = onPixels(selection.adjusted(0.5, 0.5, -0.5, -0.5), ratio);
    const QRectF inner = onPixels(selection.adjusted(1.5, 1.5, -1.5, -1.5), ratio);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(ring(outer, middle), Qt::black);
    if (inner.width() > 0 && inner.height() > 0)
        painter.fillPath(ring(middle, inner), Qt::white);
    else
        painter.fillRect(middle, Qt::white);
    painter.restore();
}

} // namespace

AnnotationCanvasView::AnnotationCanvasView(QWidget* parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_badgeOpacity = value.toDouble();
        repaintBadge();
    });
}

AnnotationCanvasView::~AnnotationCanvasView() = default;

bool AnnotationCanvasView::hasDrawableContent() const
{
    for (const AnnotationShape& shape : m_shapes) {
        if (shape.hasContent(MarkupMetrics::minimumExtent))
            return true;
    }
    return (m_draft && m_draft->hasContent(MarkupMetrics::minimumExtent)) || m_textEdit.has_value();
}

void AnnotationCanvasView::apply(const QList<AnnotationShape>& shapes, const std::optional<AnnotationShape>& draft,
    const std::optional<TextEdit>& textEdit, bool caretOn)
{
    QRegion changed;
    if (!sameShapes(shapes, m_shapes))
        changed += marksChange(m_shapes, shapes);
    changed += draftChange(m_draft, draft);
    if (textEdit != m_textEdit || caretOn != m_caretOn) {
        for (const auto& edit : { m_textEdit, textEdit }) {
            if (edit)
                changed += AnnotationRenderer::paintedBounds(*edit).toAlignedRect();
        }
    }
    m_shapes = shapes;
    m_draft = draft;
    m_textEdit = textEdit;
    m_caretOn = caretOn;
    const bool has = hasDrawableContent();
    if (has == m_layerBackedSelection) {
        m_layerBackedSelection = !has;
        refreshSelection(true);
    } else if (!changed.isEmpty()) {
        update(changed);
    }
}

QRegion AnnotationCanvasView::marksChange(const QList<AnnotationShape>& before, const QList<AnnotationShape>& after)
{
    qsizetype common = 0;
    while (common < before.size() && common < after.size() && before.at(common) == after.at(common))
        ++common;
    QRegion region;
    const auto repaint = [&region](const AnnotationShape& shape) {
        if (visible(shape))
            region += AnnotationRenderer::paintedBounds(shape).toAlignedRect();
    };
    if (common == before.size()) {
        // Marks only added (a finished stroke, a committed text): drawn onto the layer as it is.
        if (!m_marksStale && !m_marks.isNull()) {
            QPainter painter(&m_marks);
            painter.setRenderHint(QPainter::Antialiasing);
            for (qsizetype i = common; i < after.size(); ++i) {
                if (visible(after.at(i)))
                    AnnotationRenderer::drawShape(painter, after.at(i));
            }
        } else {
            m_marksStale = true;
        }
        for (qsizetype i = common; i < after.size(); ++i)
            repaint(after.at(i));
        return region;
    }
    // Removed, undone or restyled: the layer is drawn again, the marks that differ repaint.
    m_marksStale = true;
    qsizetype endBefore = before.size();
    qsizetype endAfter = after.size();
    while (endBefore > common && endAfter > common && before.at(endBefore - 1) == after.at(endAfter - 1)) {
        --endBefore;
        --endAfter;
    }
    for (qsizetype i = common; i < endBefore; ++i)
        repaint(before.at(i));
    for (qsizetype i = common; i < endAfter; ++i)
        repaint(after.at(i));
    return region;
}

const QImage& AnnotationCanvasView::marksLayer(qreal ratio)
{
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (!m_marksStale && (m_marks.isNull() || (m_marks.size() == pixels && m_marks.devicePixelRatio() == ratio)))
        return m_marks;
    m_marksStale = false;
    m_marks = QImage();
    if (std::none_of(m_shapes.cbegin(), m_shapes.cend(), visible) || pixels.isEmpty())
        return m_marks;
    m_marks = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_marks.setDevicePixelRatio(ratio);
    m_marks.fill(Qt::transparent);
    QPainter painter(&m_marks);
    painter.setRenderHint(QPainter::Antialiasing);
    AnnotationRenderer::drawAnnotations(painter, m_shapes, std::nullopt, std::nullopt, false);
    return m_marks;
}

void AnnotationCanvasView::setSelection(const std::optional<QRectF>& selection)
{
    m_selection = selection ? std::optional(selection->normalized()) : std::nullopt;
}

void AnnotationCanvasView::refreshSelection(bool force)
{
    const std::optional<QRectF> shown = showsSelection(m_selection) ? m_selection : std::nullopt;
    const std::optional<QRectF> before = std::exchange(m_shownSelection, shown);
    if (force || (before.has_value() != shown.has_value())) {
        // The shade comes or goes over the whole display.
        update();
    } else if (before && shown && *before != *shown) {
        update(selectionChange(*before, *shown));
    }
}

void AnnotationCanvasView::layoutBadge(const QString& text, QPointF anchor)
{
    const QRectF frame = ScreenshotBadge::frame(text, anchor, QSizeF(size()));
    if (frame == m_badgeFrame && text == m_badgeText)
        return;
    repaintBadge();
    m_badgeFrame = frame;
    m_badgeText = text;
    repaintBadge();
}

void AnnotationCanvasView::fadeBadge(double target)
{
    const double from = m_badgeOpacity;
    m_fade->stop();
    if (reduceMotionEnabled() || from == target) {
        m_badgeOpacity = target;
        repaintBadge();
        return;
    }
    m_fade->setStartValue(from);
    m_fade->setEndValue(target);
    m_fade->setDuration(target > 0 ? fadeInMs : fadeOutMs);
    m_fade->start();
}

void AnnotationCanvasView::repaintBadge()
{
    if (!m_badgeFrame.isEmpty())
        update(repaintRect(m_badgeFrame, 1));
}

void AnnotationCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_badge)
        layoutBadge(m_badge->text, m_badge->anchor);
    m_marksStale = true;
    update();
}

void AnnotationCanvasView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The pixels painted on: the backing store, or the image a render draws into.
    const QPaintDevice* target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const double ratio = target ? target->devicePixelRatioF() : devicePixelRatioF();
    const QImage& marks = marksLayer(ratio);
    // The shade and the marks layer cover the display, so they are drawn only within what
    // changed, one rectangle of it at a time: a step costs what it changed, not the display. At a
    // fractional ratio a point is no whole number of pixels: the display is drawn as one, clipped
    // to what changed.
    const bool wholePixels = std::floor(ratio) == ratio;
    const QRegion changed = wholePixels ? event->region() : QRegion(rect());
    // Clipped to one rectangle, an image is blended as a straight copy rather than fanned out to
    // threads over the whole display.
    const auto eachArea = [&](const std::function<void(const QRectF&)>& paint) {
        for (const QRect& area : changed) {
            painter.setClipRect(area);
            paint(QRectF(area).intersected(bounds));
        }
        painter.setClipping(false);
    };
    // In drawn mode the shade lies under the marks and the border over them; in layer mode both
    // lie over everything.
    const bool drawn = !m_layerBackedSelection;
    eachArea([&](const QRectF& area) {
        if (drawn && m_shownSelection)
            paintShade(painter, area, *m_shownSelection);
        if (marks.isNull())
            return;
        if (wholePixels)
            painter.drawImage(area, marks, QRectF(area.topLeft() * ratio, area.size() * ratio));
        else
            painter.drawImage(QPointF(0, 0), marks);
    });
    AnnotationRenderer::drawAnnotations(painter, {}, m_draft, m_textEdit, m_caretOn);
    if (m_shownSelection) {
        if (!drawn)
            eachArea([&](const QRectF& area) { paintShade(painter, area, *m_shownSelection); });
        paintBorder(painter, *m_shownSelection);
    }
    if (m_badgeOpacity > 0 && !m_badgeFrame.isEmpty()) {
        painter.setOpacity(m_badgeOpacity);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
        painter.setBrush(QColor::fromRgbF(0.07f, 0.07f, 0.07f, 0.9f));
        painter.drawRoundedRect(m_badgeFrame.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setFont(ScreenshotBadge::font());
        painter.setPen(Qt::white);
        painter.drawText(m_badgeFrame.adjusted(7, 4, -7, -4), Qt::AlignCenter, m_badgeText);
    }
}

} // namespace tolvane
