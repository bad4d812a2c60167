/*
 * These tests pin how annotation shapes and display geometry become plain records, and how those
 * records go to JSON and back. Most build a shape with mark(), convert it, and compare the result
 * with fixed numbers. The JSON tests start from a valid object and change one key at a time, so a
 * DecodingError can only come from that key. The last test also needs a real QScreen and the
 * platform services, so it runs on a fixture.
 */
#include "app/DecodingError.h"
#include "design/FontMetrics.h"
#include "documents/AnnotationRecords.h"
#include "documents/MarkupMetrics.h"
#include "platform/Displays.h"
#include "support/TestPlatform.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Each call draws a new random id, so a test that checks the id has to overwrite it afterwards.
AnnotationShape mark(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt)
{
    return AnnotationShape { QUuid::createUuid(), tool, InkColor::named(QStringLiteral("red")), points, text };
}

} // namespace

TEST(AnnotationRecords, BoundsFromPoints)
{
    struct Case {
        const char* name;
        AnnotationShape shape;
        RectRecord expected;
    };
    // Bounds are the smallest and largest coordinates over all points, as position and size: the
    // stroke spans x from -3 to 10 and y from 0 to 8, hence { -3, 0, 13, 8 }. A text mark without
    // text falls back to its points, and a mark without points gives the zero rectangle even when
    // it has text.
    const Case cases[] = {
        { "stroke", mark(AnnotationTool::pen, { { 0, 0 }, { 10, 5 }, { -3, 8 } }), { -3, 0, 13, 8 } },
        { "no points", mark(AnnotationTool::pen, {}), { 0, 0, 0, 0 } },
        { "one point", mark(AnnotationTool::pen, { { 7, 9 } }), { 7, 9, 0, 0 } },
        { "arrow, no line width", mark(AnnotationTool::arrow, { { 50, 40 }, { 10, 20 } }), { 10, 20, 40, 20 } },
        { "text mark without text", mark(AnnotationTool::text, { { 3, 4 }, { 6, 8 } }), { 3, 4, 3, 4 } },
        { "text mark without points", mark(AnnotationTool::text, {}, QStringLiteral("Hello")), { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShapeRecord::boundsOf(c.shape), c.expected) << c.name;
}

TEST(AnnotationRecords, TextBoundsAreTheMeasuredTextAtItsPoint)
{
    const RectRecord hello = ShapeRecord::boundsOf(mark(AnnotationTool::text, { { 100, 50 } }, QStringLiteral("Hello")));
    EXPECT_EQ(hello.x, 100);
    EXPECT_EQ(hello.y, 50);
    // The expected size is measured here with the same font rather than written as numbers, since
    // it depends on the fonts installed on the machine.
    const QSizeF measured = QFontMetricsF(FontMetrics::font(MarkupMetrics::textSize, QFont::DemiBold, false))
                                .size(0, QStringLiteral("Hello"));
    EXPECT_DOUBLE_EQ(hello.width, measured.width());
    EXPECT_DOUBLE_EQ(hello.height, measured.height());
    EXPECT_GT(hello.width, 40); // 22 px text, not a default 9 pt one
    EXPECT_LT(hello.width, 90);

    // Not trimmed, and several lines stack.
    const RectRecord padded = ShapeRecord::boundsOf(mark(AnnotationTool::text, { { 0, 0 } }, QStringLiteral("Hello  ")));
    EXPECT_GT(padded.width, hello.width);
    const RectRecord twoLines = ShapeRecord::boundsOf(mark(AnnotationTool::text, { { 0, 0 } }, QStringLiteral("Hello\nHello")));
    // Two lines need not be exactly twice as tall as one, so the factor leaves some slack.
    EXPECT_GT(twoLines.height, 1.8 * hello.height);
}

TEST(AnnotationRecords, PaletteColoursAsStoredHex)
{
    QStringList hex;
    for (const InkColor& color : InkColor::palette())
        hex << ShapeRecord::hexColor(color);
    // Each component is scaled by 255 and rounded: red's 0.86 gives 219.3, so 219 or DB, and its
    // 0.15 gives 38.25, so 38 or 26.
    EXPECT_EQ(hex, (QStringList { "#DB2626", "#F27321", "#F5C21F", "#299E47", "#296BDB", "#FFFFFF" }));
    EXPECT_EQ(ShapeRecord::hexColor({ "x", 0.5, 0, 1 }), QStringLiteral("#8000FF")); // 127.5 rounds up
    EXPECT_EQ(ShapeRecord::hexColor({ "x", 1, 0, 0 }), QStringLiteral("#FF0000"));
}

TEST(AnnotationRecords, ShapeRecordFromShapeAndItsJson)
{
    AnnotationShape pen = mark(AnnotationTool::pen, { { 1.5, 2 }, { 3, 4 } });
    pen.id = QUuid::fromString(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    const ShapeRecord record = ShapeRecord::fromShape(pen);
    EXPECT_EQ(record.tool, QStringLiteral("pen"));
    EXPECT_EQ(record.color, QStringLiteral("#DB2626"));
    EXPECT_EQ(record.colorName, QStringLiteral("red"));
    EXPECT_EQ(record.points, (QList<PointRecord> { { 1.5, 2 }, { 3, 4 } }));
    // x runs from 1.5 to 3 and y from 2 to 4, so the size is 1.5 by 2.
    EXPECT_EQ(record.bounds, (RectRecord { 1.5, 2, 1.5, 2 }));

    const QJsonObject json = record.toJson();
    // The id is written in capitals and without braces, whereas QUuid's own default text is lower
    // case with braces.
    EXPECT_EQ(json.value("id").toString(), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_FALSE(json.contains("text"));
    EXPECT_EQ(ShapeRecord::fromJson(json), record);

    // A null text reads the same as a missing key, although the record itself leaves the key out.
    QJsonObject nullText = json;
    nullText.insert("text", QJsonValue::Null);
    EXPECT_EQ(ShapeRecord::fromJson(nullText).text, std::nullopt);

    // The stored tool is plain text.
    QJsonObject otherTool = json;
    otherTool.insert("tool", "laser");
    EXPECT_EQ(ShapeRecord::fromJson(otherTool).tool, QStringLiteral("laser"));
}

TEST(AnnotationRecords, ShapeRecordRejectsMissingOrMistypedKeys)
{
    const QJsonObject good = ShapeRecord::fromShape(mark(AnnotationTool::text, { { 1, 1 } }, QStringLiteral("hi"))).toJson();
    // "text" is not in this list because it is optional.
    for (const char* key : { "id", "tool", "color", "colorName", "points", "bounds" }) {
        QJsonObject missing = good;
        missing.remove(QLatin1String(key));
        EXPECT_THROW(ShapeRecord::fromJson(missing), DecodingError) << key;
    }
    // An optional key must still have the right type when it is present, so a numeric text is
    // refused. The braced id is a form that QUuid itself parses, so the decoder has to be stricter
    // than QUuid. The point lacks its y, and the width is a number held in a string.
    const std::pair<const char*, QJsonValue> wrong[] = {
        { "id", QStringLiteral("not-a-uuid") },
        { "id", QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}") },
        { "text", 5 },
        { "points", QJsonArray { QJsonObject { { "x", 1 } } } },
        { "bounds", QJsonObject { { "x", 0 }, { "y", 0 }, { "width", "1" }, { "height", 1 } } },
    };
    for (const auto& [key, value] : wrong) {
        QJsonObject bad = good;
        bad.insert(QLatin1String(key), value);
        EXPECT_THROW(ShapeRecord::fromJson(bad), DecodingError) << key;
    }
    // Capitals are only how ids are written; lower case is accepted on reading.
    QJsonObject lowerId = good;
    lowerId.insert("id", QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    EXPECT_NO_THROW(ShapeRecord::fromJson(lowerId));
}

TEST(AnnotationRecords, DisplayFrameIsBottomLeftRelativeToThePrimaryScreen)
{
    // Primary 1920x1080 at (100, 200) in Qt's top-left virtual desktop; a second 1280x1024
    // screen to its right, its top 300 above the primary's top.
    const QRect primary(100, 200, 1920, 1080);
    const QRect second(2020, -100, 1280, 1024);

    const DisplaySnapshot onPrimary = DisplaySnapshot::fromGeometry(7, primary, primary, 3840, 2160, std::nullopt);
    EXPECT_EQ(onPrimary, (DisplaySnapshot { 7, 1920, 1080, 3840, 2160, 0, 0, 1920, 1080 }));

    // The optional size replaces only the size in points. The frame still describes the whole
    // screen, and the pixel counts are taken as given.
    const DisplaySnapshot region = DisplaySnapshot::fromGeometry(9, second, primary, 600, 400, QSizeF(300, 200));
    EXPECT_EQ(region.widthPoints, 300);
    EXPECT_EQ(region.heightPoints, 200);
    EXPECT_EQ(region.widthPixels, 600);
    // Left edges are subtracted: 2020 - 100.
    EXPECT_EQ(region.frameX, 1920);
    // Bottom edge: the primary's bottom (1280) minus the second's bottom (924), upwards.
    EXPECT_EQ(region.frameY, 356);
    EXPECT_EQ(region.frameWidth, 1280);
    EXPECT_EQ(region.frameHeight, 1024);

    // A screen below the primary has a negative y.
    const DisplaySnapshot below = DisplaySnapshot::fromGeometry(0, QRect(100, 1280, 800, 600), primary, 800, 600, std::nullopt);
    // The primary ends at 200 + 1080 = 1280 and this screen at 1280 + 600 = 1880, so y is 1280 -
    // 1880.
    EXPECT_EQ(below.frameY, -600);
    EXPECT_EQ(below.widthPoints, 800);
    EXPECT_EQ(below.heightPoints, 600);
}

TEST(AnnotationRecords, DisplaySnapshotJsonRoundTripsAndChecksTypes)
{
    // The id is the largest 32-bit unsigned value, which a signed 32-bit step on the way would
    // spoil.
    const DisplaySnapshot s { 4294967295u, 300.5, 200, 601, 400, -1920, 356.25, 1280, 1024 };
    EXPECT_EQ(DisplaySnapshot::fromJson(s.toJson()), s);

    QJsonObject fractional = s.toJson();
    fractional.insert("widthPixels", 1.5);
    EXPECT_THROW(DisplaySnapshot::fromJson(fractional), DecodingError);
    // JSON does not tell 400.0 from 400, so a whole number is accepted however it was made, while
    // 1.5 above is refused.
    QJsonObject wholeAsFloat = s.toJson();
    wholeAsFloat.insert("heightPixels", 400.0);
    EXPECT_EQ(DisplaySnapshot::fromJson(wholeAsFloat).heightPixels, 400);
    QJsonObject negativeId = s.toJson();
    negativeId.insert("id", -1);
    EXPECT_THROW(DisplaySnapshot::fromJson(negativeId), DecodingError);
    QJsonObject missing = s.toJson();
    missing.remove("frameHeight");
    EXPECT_THROW(DisplaySnapshot::fromJson(missing), DecodingError);
}

namespace {
// Answers 42 for whatever screen it is given, null included, which keeps its answer apart from the
// 0 used when no service is installed.
class FixedDisplays : public Displays {
public:
    quint32 displayID(const QScreen*) const override { return 42; }
};
} // namespace

class DisplaySnapshotScreen : public test::PlatformTest { };

TEST_F(DisplaySnapshotScreen, TakesTheIdFromThePlatformAndZeroWithout)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    DisplaySnapshot whole = DisplaySnapshot::fromScreen(screen, 2 * g.width(), 2 * g.height(), std::nullopt);
    EXPECT_EQ(whole.id, 0u) << "no displays service installed";
    EXPECT_EQ(whole.widthPoints, g.width());
    EXPECT_EQ(whole.widthPixels, 2 * g.width());
    // The primary screen is measured against itself, so its frame starts at zero wherever the
    // desktop places it.
    EXPECT_EQ(whole.frameX, 0);
    EXPECT_EQ(whole.frameY, 0);

    // Installed only now, because the checks above need the platform without a displays service.
    platform().displays = std::make_shared<FixedDisplays>();
    EXPECT_EQ(DisplaySnapshot::fromScreen(screen, 1, 1, QSizeF(1, 1)).id, 42u);
    // The service would answer 42 here too, so the 0 shows that a null screen is handled before
    // its answer is used.
    EXPECT_EQ(displayIDOfScreen(nullptr), 0u);
}
