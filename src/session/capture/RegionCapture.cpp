/*
 * Takes a capture from the grab to the saved file. captureRegion awaits the screen grab, hands the
 * pixels to a background worker, then awaits the write before it returns the frame. When there are
 * marks, the worker draws them over the full picture through compositeMarks and only then cuts out
 * the selection, which pixelCropRect turns into pixels. A step that fails throws, so the steps
 * after it do not run.
 */
#include "session/capture/RegionCapture.h"

#include "app/Async.h"
#include "app/CapturePerf.h"
#include "app/ExportError.h"
#include "documents/MarkupMetrics.h"
#include "documents/SessionWriter.h"
#include "session/capture/AnnotationRenderer.h"
#include "platform/ScreenCapture.h"

#include <QCoroFuture>
#include <QPainter>
#include <cmath>
#include <memory>

namespace tolvane {

namespace {

const QString tooSmall = QStringLiteral("The selection was too small to capture.");

bool isVisible(const AnnotationShape& shape)
{
    return shape.hasContent(MarkupMetrics::minimumExtent);
}

// Marks burnt in and the cut to the selection; runs on a worker. The capture's interval ends once
// the marks are in, before the cut.
QImage finishFrame(QImage image, const QList<AnnotationShape>& marks, QSizeF pointSize, std::optional<QRectF> selection,
    CapturePerf::Interval& capture)
{
    if (marks.isEmpty()) {
        capture.end();
        return image;
    }
    QSizeF drawingSize = pointSize;
    // Only a size of 0 x 0 is replaced. With a single side at zero, as in 0 x 900, compositeMarks
    // returns none and the error below is thrown.
    if (drawingSize.width() == 0 && drawingSize.height() == 0)
        drawingSize = QSizeF(image.width(), image.height());
    CapturePerf::Interval compositing("composite");
    const auto composite = compositeMarks(image, marks, drawingSize);
    compositing.end();
    if (!composite)
        throw ExportError(QStringLiteral("Couldn't composite the marks onto the screenshot."));
    capture.end();
    if (!selection)
        return *composite;
    CapturePerf::Interval cropping("crop");
    // Measured against drawingSize, as the marks were: with a point size of 0 x 0 the selection is
    // read in pixels too.
    const auto crop = pixelCropRect(*selection, drawingSize, composite->size());
    if (!crop)
        throw ExportError(tooSmall);
    QImage cut = composite->copy(*crop);
    if (cut.isNull())
        throw ExportError(tooSmall);
    return cut;
}

} // namespace

std::optional<QRect> pixelCropRect(const QRectF& selection, QSizeF pointSize, QSize pixelSize)
{
    // Written as negated comparisons so that a NaN size is turned away as well; it would slip past
    // a test for <= 0.
    if (!(pointSize.width() > 0) || !(pointSize.height() > 0) || pixelSize.width() <= 0 || pixelSize.height() <= 0)
        return std::nullopt;
    const QRectF r = selection.normalized();
    if (!(r.width() > 0) || !(r.height() > 0))
        return std::nullopt;
    const double sx = pixelSize.width() / pointSize.width();
    const double sy = pixelSize.height() / pointSize.height();
    // Clamping also keeps the values in range for the int casts below. A selection wholly past the
    // edge collapses: on an image 100 pixels wide, 120 to 130 becomes 100 to 100 and yields none.
    const auto clampTo = [](double v, int high) { return std::clamp(v, 0.0, double(high)); };
    // Rounded outwards so that partly covered pixels are kept: at a scale of 2, a selection from
    // 10.3 to 20.2 becomes 20.6 to 40.4, then 20 to 41, 21 pixels wide.
    const double x0 = clampTo(std::floor(r.left() * sx), pixelSize.width());
    const double x1 = clampTo(std::ceil(r.right() * sx), pixelSize.width());
    const double y0 = clampTo(std::floor(r.top() * sy), pixelSize.height());
    const double y1 = clampTo(std::ceil(r.bottom() * sy), pixelSize.height());
    if (x1 - x0 < 1 || y1 - y0 < 1)
        return std::nullopt;
    return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

std::optional<QImage> compositeMarks(const QImage& image, const QList<AnnotationShape>& marks, QSizeF pointSize)
{
    if (image.isNull() || !(pointSize.width() > 0) || !(pointSize.height() > 0))
        return std::nullopt;
    QList<AnnotationShape> visible;
    for (const auto& mark : marks) {
        if (isVisible(mark))
            visible.append(mark);
    }
    if (visible.isEmpty())
        return image;
    // The caller's image stays untouched even when the format already matches and both share
    // pixels at first, since QImage detaches on write.
    QImage canvas = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter;
    if (canvas.isNull() || !painter.begin(&canvas))
        return std::nullopt;
    painter.setRenderHint(QPainter::Antialiasing);
    // Marks are placed in points: 2880 pixels across 1440 points scale them by 2.
    painter.scale(image.width() / pointSize.width(), image.height() / pointSize.height());
    AnnotationRenderer::drawAnnotations(painter, visible, std::nullopt, std::nullopt, false);
    painter.end();
    return canvas;
}

QCoro::Task<QImage> captureRegion(ScreenCapture& capture, quint32 display, QSizeF pointSize,
    QList<quint32> excludedWindows, QList<AnnotationShape> marks, std::optional<QRectF> selection, QString framePath)
{
    // With no marks the grab takes the selection alone: no compositing, no cut.
    const std::optional<QRectF> source = marks.isEmpty() && selection
            && selection->normalized().width() >= 1 && selection->normalized().height() >= 1
        ? std::optional<QRectF>(selection->normalized())
        : std::nullopt;
    // Ended on every path: by the worker once the marks are in, or with this frame.
    const auto interval = std::make_shared<CapturePerf::Interval>("capture");
    // Each awaitable is made apart from its await: GCC 12 destroys temporaries of a co_await
    // expression twice.
    auto grab = capture.captureDisplay(display, pointSize, source, excludedWindows);
    const QImage grabbed = co_await std::move(grab);
    // The lambda holds its own copies and a share of the interval, so the worker depends on
    // nothing in this coroutine's frame.
    auto finishing = runInBackground([grabbed, marks, pointSize, selection, interval] {
        return finishFrame(grabbed, marks, pointSize, selection, *interval);
    });
    const QImage frame = co_await finishing;
    CapturePerf::Interval writing("write");
    auto write = SessionWriter::writeAsync(frame, framePath);
    co_await std::move(write);
    writing.end();
    co_return frame;
}

} // namespace tolvane
