#include "platform/Displays.h"

#include "platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tolvane {

quint32 displayIDOfScreen(const QScreen* screen)
{
    if (!screen || !Platform::isInstalled())
        return 0;
    const auto& displays = Platform::current().displays;
    return displays ? displays->displayID(screen) : 0;
}

QScreen* screenWithDisplayID(quint32 display)
{
    if (display == 0)
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (displayIDOfScreen(screen) == display)
            return screen;
    }
    return nullptr;
}

qsizetype indexOfFrameContainingPoint(const QList<QRect>& frames, QPointF point)
{
    // Not QRectF::contains, which takes the right and bottom edges too.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRect& f = frames[i];
        if (point.x() >= f.x() && point.x() < f.x() + f.width() && point.y() >= f.y() && point.y() < f.y() + f.height())
            return i;
    }
    return -1;
}

QScreen* screenContainingPoint(QPointF point)
{
    const auto screens = QGuiApplication::screens();
    QList<QRect> frames;
    frames.reserve(screens.size());
    for (const QScreen* screen : screens)
        frames.append(screen->geometry());
    const qsizetype index = indexOfFrameContainingPoint(frames, point);
    return index < 0 ? nullptr : screens[index];
}

QScreen* screenUnderMouse()
{
    if (QScreen* screen = screenContainingPoint(QCursor::pos()))
        return screen;
    if (const QWindow* active = QGuiApplication::focusWindow()) {
        if (QScreen* screen = active->screen())
            return screen;
    }
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace tolvane
