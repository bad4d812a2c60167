#pragma once

#include "platform/Displays.h"
#include "platform/ScreenCapture.h"

#include <QCoroTimer>
#include <QHash>
#include <QScreen>
#include <chrono>
#include <exception>

namespace tolvane::test {

// Display ids by screen name; a screen not listed has the fallback id (0: none).
class FakeDisplays final : public Displays {
public:
    explicit FakeDisplays(quint32 fallback = 1) : fallback(fallback) { }
    quint32 displayID(const QScreen* screen) const override
    {
        return screen ? ids.value(screen->name(), fallback) : 0;
    }

    QHash<QString, quint32> ids;
    quint32 fallback;
};

// Displays on paper: the frames and the pointer are the test's; no Qt screen is one of them.
class PaperDisplays final : public Displays {
public:
    explicit PaperDisplays(QList<DisplayFrame> frames = {}) : list(std::move(frames)) { }
    quint32 displayID(const QScreen*) const override { return 0; }
    QList<DisplayFrame> frames() const override { return list; }
    QPointF cursorPosition() const override { return cursor; }
    std::optional<DisplayFrame> displayUnderMouse() const override
    {
        QList<QRect> rects;
        for (const DisplayFrame& frame : list)
            rects.append(frame.geometry);
        if (const qsizetype i = indexOfFrameContainingPoint(rects, cursor); i >= 0)
            return list[i];
        for (const DisplayFrame& frame : list) {
            if (frame.primary)
                return frame;
        }
        return list.isEmpty() ? std::nullopt : std::optional(list.first());
    }

    QList<DisplayFrame> list;
    QPointF cursor;
};

// Screenshots on paper. Each grab is a solid image of the asked size (times `scale`) whose red
// channel is its call number, so a frame on disk tells which grab it came from. Each call can
// take its time and can fail.
class FakeScreenCapture final : public ScreenCapture {
public:
    struct Call {
        quint32 display = 0;
        QSizeF pointSize;
        std::optional<QRectF> source;
        QList<quint32> excludedWindows;
    };

    QCoro::Task<QImage> captureDisplay(quint32 display, QSizeF pointSize, std::optional<QRectF> source,
        QList<quint32> excludedWindows) override
    {
        const qsizetype number = calls.size();
        calls.append(Call { display, pointSize, source, excludedWindows });
        const int delay = number < delaysMs.size() ? delaysMs[number] : 0;
        const std::exception_ptr failure = number < failures.size() ? failures[number] : nullptr;
        ++running;
        co_await QCoro::sleepFor(std::chrono::milliseconds(delay));
        --running;
        if (failure)
            std::rethrow_exception(failure);
        const QSizeF points = source ? source->size() : pointSize;
        QImage image(int(points.width() * scale), int(points.height() * scale), QImage::Format_RGB32);
        image.fill(QColor(int(number + 1) % 256, 40, 80));
        co_return image;
    }

    // Which grab (counted from 1) an image came from.
    static int grabNumber(const QImage& image) { return qRed(image.pixel(0, 0)); }

    QList<Call> calls;
    QList<int> delaysMs;
    QList<std::exception_ptr> failures;
    double scale = 1;
    int running = 0;
};

} // namespace tolvane::test
