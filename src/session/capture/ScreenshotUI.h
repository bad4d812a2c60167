#pragma once

#include "platform/Displays.h"
#include "platform/ShareableContent.h"

#include <QPointF>

namespace tolvane {

// Whether a screenshot tool is in use, so that the history panel can stay open while the tool
// takes the screen. A tool is known by its program name, matched exactly against either string
// of a window's WM_CLASS. Only mapped top-level windows count.

// The windows of the content that belong to a screenshot tool, in the content's order.
QList<ContentWindow> screenshotUIWindows(const ShareableContent& content);
// A screenshot tool's window is active, or one is on screen.
bool isScreenshotUIActive(const ShareableContent& content);
// The point (Qt's global logical coordinates) lies on a screenshot tool's window. Each window's
// pixel rectangle is mapped as Qt maps the display it is on (the one holding its centre): the
// display's origin stays, the offset within it is divided by the display's pixel ratio.
bool isScreenshotUIWindowAt(const ShareableContent& content, QPointF point, const QList<DisplayFrame>& displays);

// The same, asking the installed platform afresh; false when it cannot be asked.
bool isScreenshotUIActive();
bool isScreenshotUIWindowAt(QPointF point);

} // namespace tolvane
