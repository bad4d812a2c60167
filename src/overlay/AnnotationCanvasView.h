#pragma once

#include "documents/AnnotationShape.h"
#include "session/views/ScreenshotBadge.h"

#include <QList>
#include <QRectF>
#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace tolvane {

// What one overlay panel shows over its display: the session's marks, the dimmed surround of a
// region selection with its two-tone border, and the pointer badge. Everything it keeps is in the
// display's points, origin top-left.
//
// Without marks the selection is shown in layer mode: a move repaints only the old and the new
// selection's rectangles, as the surround between them does not change. With marks (drawn mode)
// the selection is drawn with them, the shade under the marks and the border over them, and every
// change repaints the whole canvas.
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
    // The selection shown in layer mode: only its rectangle and the old one's repaint.
    void showLayerSelection(const std::optional<QRectF>& shown);
    void repaintBadge();

    QList<AnnotationShape> m_shapes;
    std::optional<AnnotationShape> m_draft;
    std::optional<TextEdit> m_textEdit;
    bool m_caretOn = true;
    std::optional<QRectF> m_selection;
    bool m_layerBackedSelection = true;
    std::optional<QRectF> m_layerSelection;
    std::optional<ScreenshotBadge> m_badge;
    QString m_badgeText;
    QRectF m_badgeFrame;
    double m_badgeOpacity = 0;
    QVariantAnimation* m_fade = nullptr;
};

} // namespace tolvane
