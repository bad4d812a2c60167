#pragma once

#include <QPointF>
#include <QRectF>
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

    friend bool operator==(const ScreenshotBadge&, const ScreenshotBadge&) = default;
};

} // namespace tolvane
