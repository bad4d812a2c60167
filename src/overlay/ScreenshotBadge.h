#pragma once

#include <QPointF>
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

    friend bool operator==(const ScreenshotBadge&, const ScreenshotBadge&) = default;
};

} // namespace tolvane
