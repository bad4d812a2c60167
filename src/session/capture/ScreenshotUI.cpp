#include "session/capture/ScreenshotUI.h"

#include "platform/Platform.h"

#include <QGuiApplication>
#include <QSet>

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

bool isScreenshotUIWindowAt(const ShareableContent& content, QPointF point, double pixelRatio)
{
    const double ratio = pixelRatio > 0 ? pixelRatio : 1;
    for (const auto& window : screenshotUIWindows(content)) {
        const QRectF frame(window.frame.x() / ratio, window.frame.y() / ratio, window.frame.width() / ratio,
            window.frame.height() / ratio);
        if (frame.contains(point))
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
    const double ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1;
    return isScreenshotUIWindowAt(*content, point, ratio);
}

} // namespace tolvane
