#pragma once

#include <QWidget>

namespace tolvane {

// The square logo: "q" beside an "x" reversed out of a solid block, in an outlined square on a
// solid shadow, all from the design tokens, so it follows the colour scheme. The shadow lies
// inside the widget: it is side + Ink::paneDepth square, and faceRect() is the square itself.
// Its accessible name is "tolvane".
class InkQxMark : public QWidget {
    Q_OBJECT
public:
    explicit InkQxMark(qreal side, QWidget* parent = nullptr);

    qreal side() const { return m_side; }
    QRectF faceRect() const { return { 0, 0, m_side, m_side }; }

    // The letters' size, the gap between them and the block's padding at a side.
    struct Metrics {
        qreal letterSize; // 0.46 × side
        qreal spacing; // max(1, 0.04 × side)
        qreal padding; // 0.14 × side around the row
        qreal blockPadH; // 0.12 × letter size, left and right of "x"
        qreal blockPadV; // 0.02 × letter size, above and below "x"
    };
    static Metrics metrics(qreal side);
    // Paints the mark with its face at the rectangle's top left; the shadow falls outside it.
    static void paint(QPainter& painter, QPointF topLeft, qreal side);
    // Where the block behind "x" lies in a face at (0, 0), on the device the painter paints on.
    static QRectF blockRect(QPainter& painter, qreal side);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_side;
};

// The application's logo at a side: the mark, nothing added.
class AppLogo : public InkQxMark {
    Q_OBJECT
public:
    using InkQxMark::InkQxMark;
};

} // namespace tolvane
