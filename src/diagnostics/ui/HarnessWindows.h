#pragma once

#include <QImage>
#include <QList>
#include <QString>

class QWidget;

namespace tolvane {

// The application's visible top-level widgets in the order of its window list
// (QGuiApplication::topLevelWindows), which is the order they were made in.
QList<QWidget*> visibleWindowsInOrder();

// The harnesses create no folder: a picture goes only into a folder that already exists.
// False when the picture is empty or could not be written.
bool writePictureIntoExistingFolder(const QImage& image, const QString& path);

} // namespace tolvane
