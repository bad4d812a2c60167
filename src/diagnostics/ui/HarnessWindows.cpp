/*
 * Matches the application's windows to their visible widgets, and writes pictures for the
 * harnesses.
 */
#include "diagnostics/ui/HarnessWindows.h"

#include "diagnostics/ui/SnapshotPicture.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <QWindow>

namespace tolvane {

QList<QWidget*> visibleWindowsInOrder()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    QList<QWidget*> ordered;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        for (QWidget* widget : widgets) {
            // A widget without a native window has a null handle and matches nothing.
            if (widget->windowHandle() == window && widget->isVisible()) {
                ordered.append(widget);
                break;
            }
        }
    }
    return ordered;
}

bool writePictureIntoExistingFolder(const QImage& image, const QString& path)
{
    // A relative path is resolved against the working directory first.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return false;
    return writePicture(image, path);
}

} // namespace tolvane
