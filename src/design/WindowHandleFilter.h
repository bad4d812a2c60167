#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace tolvane {

// Keeps `filter` installed on the window's QWindow, which a widget gets only once it is shown
// (or its native window is made anew): called at the widget's Show and WinIdChange.
inline void followWindowHandle(QWidget* window, QObject* filter, QPointer<QWindow>& handle)
{
    QWindow* current = window->windowHandle();
    if (current == handle)
        return;
    if (handle)
        handle->removeEventFilter(filter);
    handle = current;
    if (current)
        current->installEventFilter(filter);
}

} // namespace tolvane
