#pragma once

#include "documents/AnnotationShape.h"
#include "session/views/ScreenshotBadge.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace tolvane {

// What one overlay panel shows over its display: the session's marks, the dimmed surround of a
// region selection with its two-tone border, and the pointer badge. Everything it keeps is in the
// display's points, origin top-left.
//
// Without marks the selection is shown in layer mode, over everything. With marks (drawn mode)
// the selection is drawn with them, the shade under the marks and the border over them. Either
// way a move repaints only the bands where the old and the new selection differ.
//
// The finished marks are kept drawn in a layer at the display's pixel ratio, drawn again only
// when a mark comes, goes or changes, or the display does: a pointer step repaints the region it
// changed from that layer, with the live stroke, the text box, the selection and the badge over it.
class AnnotationCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit AnnotationCanvasView(QWidget* parent = nullptr);
    ~AnnotationCanvasView() override;

    // Stores the marks; repaints only on a real change, and switches between layer and drawn mode
    // when marks appear or the last one goes.
    void apply(const QList<AnnotationShape>& shapes, const std::optional<AnnotationShape>& draft,
        const std::optional<TextEdit>& textEdit, bool caretOn);
    bool hasDrawableContent() const;
    bool layerBackedSelection() const { return m_layerBackedSelection; }

    const QList<AnnotationShape>& shapes() const { return m_shapes; }
    const std::optional<AnnotationShape>& draft() const { return m_draft; }
    const std::optional<TextEdit>& textEdit() const { return m_textEdit; }

    // The selection, standardised; refreshSelection brings the display up to date.
    const std::optional<QRectF>& selection() const { return m_selection; }
    void setSelection(const std::optional<QRectF>& selection);
    void refreshSelection(bool force);

    // The badge the controller keeps here; layoutBadge and fadeBadge show it.
    const std::optional<ScreenshotBadge>& badge() const { return m_badge; }
    void setBadge(const std::optional<ScreenshotBadge>& badge) { m_badge = badge; }
    void layoutBadge(const QString& text, QPointF anchor);
    // Fades the badge in (1) or out (0) from the opacity on screen; at once under reduced motion.
    void fadeBadge(double target);
    // What is painted of the badge: a badge fading out keeps its text and place.
    double badgeOpacity() const { return m_badgeOpacity; }
    QString badgeText() const { return m_badgeText; }
    QRectF badgeFrame() const { return m_badgeFrame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void repaintBadge();
    // The marks layer drawn for the painter's device, made again when stale.
    const QImage& marksLayer(qreal ratio);
    // The region a change of the marks repaints, keeping the layer when marks were only added.
    QRegion marksChange(const QList<AnnotationShape>& before, const QList<AnnotationShape>& after);

    QList<AnnotationShape> m_shapes;
    std::optional<AnnotationShape> m_draft;
    std::optional<TextEdit> m_textEdit;
    bool m_caretOn = true;
    std::optional<QRectF> m_selection;
    bool m_layerBackedSelection = true;
    // The selection as last shown.
    std::optional<QRectF> m_shownSelection;
    // The visible finished marks drawn at a pixel ratio; null when stale or when none is visible.
    QImage m_marks;
    bool m_marksStale = true;
    std::optional<ScreenshotBadge> m_badge;
    QString m_badgeText;
    QRectF m_badgeFrame;
    double m_badgeOpacity = 0;
    QVariantAnimation* m_fade = nullptr;
};

} // namespace tolvane
