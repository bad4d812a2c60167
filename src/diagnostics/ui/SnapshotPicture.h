#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace tolvane {

// The harnesses' pictures: a widget as it is drawn now, at its device pixel ratio.
QImage grabPicture(QWidget* widget);
// Writes PNG bytes with no text chunks, making the folder if needed. False when nothing could be
// written: callers print their "wrote" line only after a true.
bool writePicture(const QImage& image, const QString& path);

} // namespace tolvane
