#include "session/capture/ScreenshotUI.h"

#include "platform/Platform.h"

#include <QSet>
#include <algorithm>

namespace tolvane {

namespace {

const QSet<QString>& toolNames()
{
    static const QSet<QString> names {
        QStringLiteral("gnome-screenshot"),
        QStringLiteral("spectacle"),
        QStringLiteral("flameshot"),
        QStringLiteral("xfce4-screenshooter"),
        QStringLiteral("ksnip"),
        QStringLiteral("shutter"),
        QStringLiteral("mate-screenshot"),
    };
    return names;
}

bool isTool(const ContentWindow& window)
{
    return toolNames().contains(window.instanceName) || toolNames().contains(window.className);
}

std::optional<ShareableContent> currentContent()
{
    if (!Platform::isInstalled() || !Platform::current().shareableContent)
        return std::nullopt;
    return Platform::current().shareableContent->current();
}

// A window's native pixel rectangle in Qt's global logical coordinates, mapped as Qt maps the
// display it is on: that display's origin stays, the offset within it is divided by its ratio.
QRectF logicalWindowFrame(const QRect& native, const QList<DisplayFrame>& displays)
{
    // A display's native rectangle starts where its logical one does and is its ratio times larger.
    const auto nativeOf = [](const DisplayFrame& display) {
        const double ratio = display.pixelRatio > 0 ? display.pixelRatio : 1;
        return QRectF(display.geometry.topLeft(), QSizeF(display.geometry.size()) * ratio);
    };
    // The window's display, as Qt picks it: the one holding its centre, else one it overlaps,
    // else the primary.
    const QRectF frame(native);
    auto screen = std::find_if(displays.begin(), displays.end(),
        [&](const DisplayFrame& display) { return nativeOf(display).contains(frame.center()); });
    if (screen == displays.end())
        screen = std::find_if(displays.begin(), displays.end(),
            [&](const DisplayFrame& display) { return nativeOf(display).intersects(frame); });
    if (screen == displays.end())
        screen = std::find_if(displays.begin(), displays.end(), [](const DisplayFrame& display) { return display.primary; });
    if (screen == displays.end())
        return frame;
    const double ratio = screen->pixelRatio > 0 ? screen->pixelRatio : 1;
    const QPointF origin = screen->geometry.topLeft();
    return QRectF(origin + (QPointF(native.topLeft()) - origin) / ratio, QSizeF(native.size()) / ratio);
}

} // namespace

QList<ContentWindow> screenshotUIWindows(const ShareableContent& content)
{
    QList<ContentWindow> tools;
    for (const auto& window : content.windows) {
        if (isTool(window))
            tools.append(window);
    }
    return tools;
}

bool isScreenshotUIActive(const ShareableContent& content)
{
    if (content.activeWindow && isTool(*content.activeWindow))
        return true;
    return !screenshotUIWindows(content).isEmpty();
}

bool isScreenshotUIWindowAt(const ShareableContent& content, QPointF point, const QList<DisplayFrame>& displays)
{
    for (const auto& window : screenshotUIWindows(content)) {
        if (logicalWindowFrame(window.frame, displays).contains(point))
            return true;
    }
    return false;
}

bool isScreenshotUIActive()
{
    const auto content = currentContent();
    return content && isScreenshotUIActive(*content);
}

bool isScreenshotUIWindowAt(QPointF point)
{
    const auto content = currentContent();
    if (!content)
        return false;
    return isScreenshotUIWindowAt(*content, point, displayFrames());
}

} // namespace tolvane
