#pragma once

#include "documents/AnnotationShape.h"

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <optional>

class QScreen;

namespace tolvane {

// The marks and display of each capture as session.json stores them. Equality is exact, field
// by field. Reading throws DecodingError on a missing key or a wrong JSON type, so one bad record
// makes the whole document unreadable.

struct PointRecord {
    double x = 0;
    double y = 0;

    friend bool operator==(const PointRecord&, const PointRecord&) = default;
    QJsonObject toJson() const;
    static PointRecord fromJson(const QJsonValue& value);
};

struct RectRecord {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const RectRecord&, const RectRecord&) = default;
    QJsonObject toJson() const;
    static RectRecord fromJson(const QJsonValue& value);
};

struct ShapeRecord {
    QUuid id;
    QString tool; // the tool's raw value; not checked against the five tools when read
    QString color; // "#RRGGBB", upper case
    QString colorName;
    QList<PointRecord> points;
    std::optional<QString> text;
    RectRecord bounds;

    friend bool operator==(const ShapeRecord&, const ShapeRecord&) = default;

    // The stored form of a mark.
    static ShapeRecord fromShape(const AnnotationShape& shape);
    // A text mark with text and a point: its first point and the size of its text in the 22 pt
    // semibold annotation font; any other mark: the box around its points (no line width).
    static RectRecord boundsOf(const AnnotationShape& shape);
    // "#%02X%02X%02X" of the components times 255, rounded half away from zero.
    static QString hexColor(const InkColor& color);

    QJsonObject toJson() const;
    static ShapeRecord fromJson(const QJsonValue& value);
};

// The display a capture was taken on. The frame is stored as the window system's global frame:
// points, origin at the bottom-left corner of the primary display, y up.
struct DisplaySnapshot {
    quint32 id = 0; // the display's id; 0 when it has none
    double widthPoints = 0; // of the captured area
    double heightPoints = 0;
    qint64 widthPixels = 0; // of the captured image
    qint64 heightPixels = 0;
    double frameX = 0;
    double frameY = 0;
    double frameWidth = 0;
    double frameHeight = 0;

    friend bool operator==(const DisplaySnapshot&, const DisplaySnapshot&) = default;

    // pointSize is the selected region's size, or none for a whole-display capture.
    static DisplaySnapshot fromScreen(QScreen* screen, qint64 widthPixels, qint64 heightPixels,
        std::optional<QSizeF> pointSize);
    // The same from geometries in Qt's top-left virtual-desktop coordinates.
    static DisplaySnapshot fromGeometry(quint32 id, const QRect& screenGeometry, const QRect& primaryGeometry,
        qint64 widthPixels, qint64 heightPixels, std::optional<QSizeF> pointSize);

    QJsonObject toJson() const;
    static DisplaySnapshot fromJson(const QJsonValue& value);
};

} // namespace tolvane
