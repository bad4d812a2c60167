#pragma once

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cmath>

namespace tolvane {

// The small label beside the pointer while a capture is aimed: the point, or the selection size.
struct ScreenshotBadge {
    QString text;
    QPointF anchor;

    // The point's coordinates rounded down, anchored at the point.
    static ScreenshotBadge forPoint(QPointF point)
    {
        return { QStringLiteral("%1, %2").arg(qint64(std::floor(point.x()))).arg(qint64(std::floor(point.y()))), point };
    }

    // The selection's size in whole points (halves away from zero), "W × H", anchored at the point.
    static ScreenshotBadge forSelection(const QRectF& rect, QPointF anchor)
    {
        const QRectF r = rect.normalized();
        return { QStringLiteral("%1 × %2").arg(qint64(std::round(r.width()))).arg(qint64(std::round(r.height()))), anchor };
    }

    // The badge's font: the chrome face at 11 pt, else the system's fixed-width face, medium.
    static QFont font();
    // The text measured in that font, each side rounded up to a whole point.
    static QSizeF textSize(const QString& text);
    // The badge's box within a view of that size (top-left space): below and right of the anchor,
    // flipped to the other side on an axis where it would come within 6 pt of the edge, kept 6 pt
    // inside the view (at 6 on a view too small for it), its origin on whole points.
    static QRectF frame(const QString& text, QPointF anchor, QSizeF bounds);

    friend bool operator==(const ScreenshotBadge&, const ScreenshotBadge&) = default;
};

} // namespace tolvane
