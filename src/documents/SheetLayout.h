#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>

class QPainter;

namespace tolvane {

// The contact sheet's constants, in pixels of the sheet.
struct SheetMetrics {
    double maxImageWidth = 1280;
    double captionHeight = 56;
    double tileSpacing = 28;
    double margin = 36;
    double minTileWidth = 180;

    static const SheetMetrics& standard();
};

// sheet.png: one column of tiles on a light grey canvas, each a caption band (number disc and
// time) above the capture scaled to at most 1280 pixels wide. Coordinates are sheet pixels,
// origin top-left, y down.
struct SheetLayout {
    struct Tile {
        qint64 index = 0; // from 1
        QRectF captionRect;
        QRectF imageRect;

        friend bool operator==(const Tile& a, const Tile& b);
    };

    QList<Tile> tiles;
    QSizeF canvasSize;

    friend bool operator==(const SheetLayout& a, const SheetLayout& b);

    static SheetLayout layout(const QList<QSize>& imageSizes, const SheetMetrics& metrics, bool withCaptions);
    // None without images or when no bitmap can be made. commitTimes are seconds from the start.
    static std::optional<QImage> render(const QList<QImage>& images, const QList<double>& commitTimes,
        const SheetMetrics& metrics, bool withCaptions);
    // The disc with the number and the elapsed time, inside the band.
    static void drawCaption(qint64 index, QPainter& painter, double elapsed, const QRectF& band);
};

} // namespace tolvane
