/*
 * Converts marks and displays between their in-memory form and the JSON objects of a stored
 * session. Writing goes from an AnnotationShape through a ShapeRecord, which adds a hex colour and
 * a bounding box, to JSON; reading stops at the record and takes those derived values as stored. A
 * display is first turned from Qt's top-left coordinates into the stored bottom-left ones, and its
 * JSON then carries the converted numbers. The key names must agree between each toJson and its
 * fromJson.
 */
#include "documents/AnnotationRecords.h"

#include "app/DecodingError.h"
#include "design/FontMetrics.h"
#include "documents/JsonFields.h"
#include "documents/MarkupMetrics.h"
#include "platform/Displays.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tolvane {

QJsonObject PointRecord::toJson() const
{
    return QJsonObject { { QStringLiteral("x"), x }, { QStringLiteral("y"), y } };
}

PointRecord PointRecord::fromJson(const QJsonValue& value)
{
    const JsonFields f(value, "point");
    return PointRecord { f.number("x"), f.number("y") };
}

QJsonObject RectRecord::toJson() const
{
    return QJsonObject { { QStringLiteral("x"), x }, { QStringLiteral("y"), y },
        { QStringLiteral("width"), width }, { QStringLiteral("height"), height } };
}

RectRecord RectRecord::fromJson(const QJsonValue& value)
{
    const JsonFields f(value, "rectangle");
    return RectRecord { f.number("x"), f.number("y"), f.number("width"), f.number("height") };
}

QString ShapeRecord::hexColor(const InkColor& color)
{
    // Components are expected within 0 to 1. For example 0.5 gives 127.5, rounded to 128 and
    // written as 80. The two digits in the format are only a minimum: 1.2 would give 306 and a
    // third digit.
    const auto byte = [](double component) { return std::lround(component * 255); };
    return QString::asprintf("#%02lX%02lX%02lX", byte(color.red), byte(color.green), byte(color.blue));
}

RectRecord ShapeRecord::boundsOf(const AnnotationShape& shape)
{
    if (shape.tool == AnnotationTool::text && shape.text && !shape.points.isEmpty()) {
        const QFontMetricsF metrics(FontMetrics::font(MarkupMetrics::textSize, QFont::DemiBold, false));
        // With no flags set, line breaks in the text start new lines, so a text of several lines
        // gets its full height.
        const QSizeF size = metrics.size(0, *shape.text);
        const QPointF origin = shape.points.first();
        return RectRecord { origin.x(), origin.y(), size.width(), size.height() };
    }
    // Without points there is no first point to start from, so the box is all zeros.
    if (shape.points.isEmpty())
        return RectRecord {};
    // Starts from the first point rather than from zero, which would pull the box towards the
    // origin. Points (10, 40) and (30, 20) give x 10, y 20, width 20, height 20.
    double minX = shape.points.first().x(), maxX = minX;
    double minY = shape.points.first().y(), maxY = minY;
    for (const QPointF& p : shape.points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return RectRecord { minX, minY, maxX - minX, maxY - minY };
}

ShapeRecord ShapeRecord::fromShape(const AnnotationShape& shape)
{
    ShapeRecord record;
    record.id = shape.id;
    record.tool = AnnotationTools::rawValue(shape.tool);
    record.color = hexColor(shape.color);
    record.colorName = shape.color.name;
    for (const QPointF& p : shape.points)
        record.points.append(PointRecord { p.x(), p.y() });
    record.text = shape.text;
    // Worked out once, when the record is made. A text mark's box therefore depends on the font
    // metrics of the machine that made it.
    record.bounds = boundsOf(shape);
    return record;
}

QJsonObject ShapeRecord::toJson() const
{
    QJsonArray pointArray;
    for (const PointRecord& p : points)
        pointArray.append(p.toJson());
    QJsonObject object { { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("tool"), tool }, { QStringLiteral("color"), color },
        { QStringLiteral("colorName"), colorName }, { QStringLiteral("points"), pointArray },
        { QStringLiteral("bounds"), bounds.toJson() } };
    // A mark without text leaves the key out, while an empty text is still written, so the two
    // stay distinct in the JSON.
    if (text)
        object.insert(QStringLiteral("text"), *text);
    return object;
}

ShapeRecord ShapeRecord::fromJson(const QJsonValue& value)
{
    const JsonFields f(value, "shape");
    ShapeRecord record;
    const QString idText = f.string("id");
    // fromString gives the null UUID for text it can't parse, which is also the value of a
    // correctly written nil UUID. Comparing the text tells the two apart, so a stored nil id is
    // accepted and garbage is not.
    record.id = QUuid::fromString(idText);
    // Only the bare 36-character form; fromString would also take braces.
    const bool nil = idText == QUuid().toString(QUuid::WithoutBraces);
    if (idText.size() != 36 || (record.id.isNull() && !nil))
        throw DecodingError(QStringLiteral("The id of a shape is not a UUID."));
    record.tool = f.string("tool");
    record.color = f.string("color");
    record.colorName = f.string("colorName");
    for (const QJsonValue& p : f.array("points"))
        record.points.append(PointRecord::fromJson(p));
    record.text = f.optionalString("text");
    // Taken as stored, not recomputed from the points, so a record read back equals the one
    // written even where fonts differ.
    record.bounds = RectRecord::fromJson(f.value("bounds"));
    return record;
}

DisplaySnapshot DisplaySnapshot::fromGeometry(quint32 id, const QRect& screen, const QRect& primary,
    qint64 widthPixels, qint64 heightPixels, std::optional<QSizeF> pointSize)
{
    DisplaySnapshot s;
    s.id = id;
    // A selected region replaces only the size in points; the frame below still describes the
    // whole screen.
    s.widthPoints = pointSize ? pointSize->width() : screen.width();
    s.heightPoints = pointSize ? pointSize->height() : screen.height();
    s.widthPixels = widthPixels;
    s.heightPixels = heightPixels;
    // Bottom-left origin at the primary display, y up.
    s.frameX = double(screen.x()) - primary.x();
    // The distance from the screen's bottom edge up to the primary's. With a primary of 1920x1080
    // at (0, 0), a 2560x1440 screen at (1920, 0) gets frameX 1920 and frameY 1080 - 1440 = -360.
    // The edges are added up by hand because QRect::bottom() is one less than y + height.
    s.frameY = double(primary.y() + primary.height()) - (screen.y() + screen.height());
    s.frameWidth = screen.width();
    s.frameHeight = screen.height();
    return s;
}

DisplaySnapshot DisplaySnapshot::fromScreen(QScreen* screen, qint64 widthPixels, qint64 heightPixels,
    std::optional<QSizeF> pointSize)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect();
    // Without a primary screen the screen serves as its own reference, which puts its frame at (0,
    // 0).
    return fromGeometry(displayIDOfScreen(screen), geometry, primary ? primary->geometry() : geometry,
        widthPixels, heightPixels, pointSize);
}

QJsonObject DisplaySnapshot::toJson() const
{
    // The id is widened to 64 bits, so ids above the signed 32-bit range stay positive.
    return QJsonObject { { QStringLiteral("id"), qint64(id) }, { QStringLiteral("widthPoints"), widthPoints },
        { QStringLiteral("heightPoints"), heightPoints }, { QStringLiteral("widthPixels"), widthPixels },
        { QStringLiteral("heightPixels"), heightPixels }, { QStringLiteral("frameX"), frameX },
        { QStringLiteral("frameY"), frameY }, { QStringLiteral("frameWidth"), frameWidth },
        { QStringLiteral("frameHeight"), frameHeight } };
}

DisplaySnapshot DisplaySnapshot::fromJson(const QJsonValue& value)
{
    const JsonFields f(value, "display");
    DisplaySnapshot s;
    // The limits passed are those of quint32, which is what the narrowing cast relies on.
    s.id = quint32(f.integer("id", 0, std::numeric_limits<quint32>::max()));
    s.widthPoints = f.number("widthPoints");
    s.heightPoints = f.number("heightPoints");
    s.widthPixels = f.integer("widthPixels");
    s.heightPixels = f.integer("heightPixels");
    s.frameX = f.number("frameX");
    s.frameY = f.number("frameY");
    s.frameWidth = f.number("frameWidth");
    s.frameHeight = f.number("frameHeight");
    return s;
}

} // namespace tolvane
