#pragma once

#include <QWidget>

class QPainterPath;

namespace tolvane {

// The magnifier at the left of the panel's search field: one stroked path, in the widget's
// foreground colour, sized by its layout.
class ClipboardSearchGlyph : public QWidget {
    Q_OBJECT
public:
    explicit ClipboardSearchGlyph(QWidget* parent = nullptr);

    // max(1.2, 0.75 × the design line width).
    static qreal lineWidth();
    // The circle and the handle for a canvas of the size (origin top left).
    static QPainterPath path(QSizeF size);
    // Strokes the path for the rectangle's size at its origin: lineWidth(), flat caps, mitred joins.
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color);

    QSize sizeHint() const override { return { 11, 11 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tolvane
