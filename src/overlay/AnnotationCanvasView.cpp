#include "overlay/AnnotationCanvasView.h"

#include "design/ReduceMotion.h"
#include "documents/MarkupMetrics.h"
#include "session/capture/AnnotationRenderer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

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
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

QRect repaintRect(const QRectF& r, double margin)
{
    return r.adjusted(-margin, -margin, margin, margin).toAlignedRect();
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

void paintShade(QPainter& painter, const QRectF& bounds, const QRectF& selection)
{
    painter.fillPath(ring(bounds, selection), shadeColor);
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
    const bool changed = !(sameShapes(shapes, m_shapes) && draft == m_draft && textEdit == m_textEdit && caretOn == m_caretOn);
    m_shapes = shapes;
    m_draft = draft;
    m_textEdit = textEdit;
    m_caretOn = caretOn;
    const bool has = hasDrawableContent();
    if (has == m_layerBackedSelection) {
        m_layerBackedSelection = !has;
        refreshSelection(true);
    } else if (changed) {
        update();
    }
}

void AnnotationCanvasView::setSelection(const std::optional<QRectF>& selection)
{
    m_selection = selection ? std::optional(selection->normalized()) : std::nullopt;
}

void AnnotationCanvasView::refreshSelection(bool force)
{
    if (m_layerBackedSelection) {
        showLayerSelection(showsSelection(m_selection) ? m_selection : std::nullopt);
        if (force)
            update();
        return;
    }
    m_layerSelection.reset();
    update();
}

void AnnotationCanvasView::showLayerSelection(const std::optional<QRectF>& shown)
{
    const std::optional<QRectF> before = std::exchange(m_layerSelection, shown);
    if (before == shown)
        return;
    if (before && shown) {
        // The surround outside both rectangles is shaded before and after.
        update(repaintRect(*before, selectionMargin));
        update(repaintRect(*shown, selectionMargin));
    } else {
        update();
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
    update();
}

void AnnotationCanvasView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const bool drawnSelection = !m_layerBackedSelection && showsSelection(m_selection);
    if (drawnSelection)
        paintShade(painter, bounds, *m_selection);
    AnnotationRenderer::drawAnnotations(painter, m_shapes, m_draft, m_textEdit, m_caretOn);
    if (drawnSelection)
        paintBorder(painter, *m_selection);
    if (m_layerBackedSelection && m_layerSelection) {
        paintShade(painter, bounds, *m_layerSelection);
        paintBorder(painter, *m_layerSelection);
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
