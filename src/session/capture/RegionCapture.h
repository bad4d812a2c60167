#pragma once

#include "documents/AnnotationShape.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tolvane {

class ScreenCapture;

// Takes one frame of a session: the display (only the selection when there are no marks), the
// marks burnt in, cut to the selection when there are marks, written as PNG to framePath, whose
// folder must exist.
// `marks` must hold visible marks only. Throws the capture's errors, ExportError "The selection
// was too small to capture." or "Couldn't composite the marks onto the screenshot.", or the
// error of the PNG write.
QCoro::Task<QImage> captureRegion(ScreenCapture& capture, quint32 display, QSizeF pointSize,
    QList<quint32> excludedWindows, QList<AnnotationShape> marks, std::optional<QRectF> selection, QString framePath);

// The whole pixels of an image of pixelSize that a selection on a display of pointSize covers,
// grown outwards and clamped to the image; none when less than a pixel is left on a side.
std::optional<QRect> pixelCropRect(const QRectF& selection, QSizeF pointSize, QSize pixelSize);

// The marks drawn over a copy of the image, which spans a display of pointSize (a 0 x 0 size draws
// one point per pixel); the image itself when no mark is visible; none when it cannot be drawn.
std::optional<QImage> compositeMarks(const QImage& image, const QList<AnnotationShape>& marks, QSizeF pointSize);

} // namespace tolvane
