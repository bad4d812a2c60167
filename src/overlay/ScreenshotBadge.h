#pragma once

#include <QPointF>
#include <QString>

namespace tolvane {

// The small label beside the pointer while a capture is aimed: the point, or the selection size.
struct ScreenshotBadge {
    QString text;
    QPointF anchor;

    friend bool operator==(const ScreenshotBadge&, const ScreenshotBadge&) = default;
};

} // namespace tolvane
