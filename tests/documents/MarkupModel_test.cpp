/*
 * These tests pin the value types behind the markup: shapes, tools, ink colours and the text edit
 * that turns into a shape. They check when a mark counts as having content, how strictly names and
 * JSON are matched, and that equality looks at each field. Looking up a colour by name falls back
 * to a default, while decoding bad JSON throws.
 */
#include "app/DecodingError.h"
#include "documents/AnnotationShape.h"
#include "documents/MarkupMetrics.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// The id is random on each call, so tests of equality copy a shape instead of building it twice.
AnnotationShape shape(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt)
{
    return AnnotationShape { QUuid::createUuid(), tool, InkColor::named(QStringLiteral("red")), points, text };
}

} // namespace

TEST(MarkupModel, ContentNeedsTextOrExtentFromTheFirstPoint)
{
    struct Case {
        const char* name;
        AnnotationShape mark;
        bool expected;
    };
    // What counts is the straight distance from the first point to some other point, and exactly 4
    // is enough. The 3 by 3 rectangle passes because its corner is about 4.24 away. The last
    // stroke is 6 wide in all, but no point is more than 3 from the start, so it fails.
    const Case cases[] = {
        { "blank text", shape(AnnotationTool::text, { { 1, 1 } }, QStringLiteral("  \n")), false },
        { "absent text", shape(AnnotationTool::text, { { 1, 1 } }), false },
        { "letter without points", shape(AnnotationTool::text, {}, QStringLiteral("a")), true },
        { "no points", shape(AnnotationTool::pen, {}), false },
        { "single point", shape(AnnotationTool::pen, { { 5, 5 } }), false },
        { "3.99 apart", shape(AnnotationTool::pen, { { 0, 0 }, { 3.99, 0 } }), false },
        { "exactly 4 apart", shape(AnnotationTool::pen, { { 0, 0 }, { 4, 0 } }), true },
        { "rectangle 3 by 3", shape(AnnotationTool::rectangle, { { 10, 10 }, { 13, 13 } }), true },
        // A stroke that wanders out and comes back still counts; one that stays close does not,
        // however wide its bounding box would be relative to the start.
        { "wanders and returns", shape(AnnotationTool::pen, { { 0, 0 }, { 5, 0 }, { 0, 0 } }), true },
        { "stays within 4 of start", shape(AnnotationTool::highlighter, { { 0, 0 }, { 3, 0 }, { -3, 0 } }), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mark.hasContent(MarkupMetrics::minimumExtent), c.expected) << c.name;

    // A lone point is at distance 0 from itself, which meets a minimum of 0. Without points there
    // is nothing to measure, so even a negative minimum does not help.
    EXPECT_TRUE(shape(AnnotationTool::pen, { { 5, 5 } }).hasContent(0));
    EXPECT_FALSE(shape(AnnotationTool::pen, {}).hasContent(-1));
}

TEST(MarkupModel, ToolsMatchRawValuesExactly)
{
    EXPECT_EQ(AnnotationTools::fromRawValue(QStringLiteral("pen")), AnnotationTool::pen);
    EXPECT_EQ(AnnotationTools::fromRawValue(QStringLiteral("Pen")), std::nullopt);
    EXPECT_EQ(AnnotationTools::fromRawValue(QStringLiteral(" pen")), std::nullopt);
    EXPECT_EQ(AnnotationTools::fromRawValue(QString()), std::nullopt);

    QStringList raw;
    for (AnnotationTool tool : AnnotationTools::allCases()) {
        raw << AnnotationTools::rawValue(tool);
        EXPECT_EQ(AnnotationTools::fromJson(AnnotationTools::toJson(tool)), tool);
    }
    // Both the spelling and the order are fixed here; the names are what the JSON holds.
    EXPECT_EQ(raw, (QStringList { "pen", "highlighter", "arrow", "rectangle", "text" }));
    // An unknown name throws here, whereas fromRawValue() returns no value for it.
    EXPECT_THROW(AnnotationTools::fromJson(QJsonValue(QStringLiteral("marker"))), DecodingError);
    EXPECT_THROW(AnnotationTools::fromJson(QJsonValue(1)), DecodingError);
}

TEST(MarkupModel, PaletteAndChoosingByName)
{
    QStringList names;
    for (const InkColor& color : InkColor::palette())
        names << color.name;
    EXPECT_EQ(names, (QStringList { "red", "orange", "yellow", "green", "blue", "white" }));

    // An unknown name gives red, the first of the palette, and not an error. Matching is by exact
    // case, so "Blue" below ends up red too.
    const InkColor purple = InkColor::named(QStringLiteral("purple"));
    EXPECT_EQ(purple, (InkColor { "red", 0.86, 0.15, 0.15 }));
    EXPECT_EQ(InkColor::named(QStringLiteral("white")), (InkColor { "white", 1, 1, 1 }));
    EXPECT_EQ(InkColor::named(QStringLiteral("Blue")).name, QStringLiteral("red"));
}

TEST(MarkupModel, EqualityIsExactOverEveryField)
{
    const InkColor red { "red", 0.86, 0.15, 0.15 };
    EXPECT_NE(red, (InkColor { "orange", 0.86, 0.15, 0.15 }));
    // Unequal values may share a hash in general; this pair shows that a small change in one
    // component reaches it.
    EXPECT_NE(qHash(red), qHash(InkColor { "red", 0.86, 0.15, 0.150001 }));

    const AnnotationShape a = shape(AnnotationTool::arrow, { { 1, 2 }, { 3, 4 } });
    AnnotationShape b = a;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b) << "only the id differs";
    // b is reset to a before each change, so exactly one field differs in every comparison.
    b = a;
    b.points[1] = QPointF(3, 4.000000000001); // QPointF's own == would call these equal
    EXPECT_NE(a, b);
    b = a;
    b.text = QString();
    EXPECT_NE(a, b) << "an empty text is not an absent one";
}

TEST(MarkupModel, ColourJsonRequiresAllFourKeys)
{
    const InkColor green = InkColor::named(QStringLiteral("green"));
    EXPECT_EQ(InkColor::fromJson(green.toJson()), green);
    QJsonObject missing = green.toJson();
    missing.remove(QStringLiteral("blue"));
    EXPECT_THROW(InkColor::fromJson(missing), DecodingError);
    QJsonObject wrong = green.toJson();
    // A number held in a string is not converted.
    wrong.insert(QStringLiteral("red"), QStringLiteral("0.1"));
    EXPECT_THROW(InkColor::fromJson(wrong), DecodingError);
}

TEST(MarkupModel, CommittedTextEditStandsInsideItsBox)
{
    const TextEdit edit { QPointF(100, 50), QStringLiteral("Look"), InkColor::named(QStringLiteral("blue")) };
    const AnnotationShape mark = edit.committedShape();
    EXPECT_EQ(mark.tool, AnnotationTool::text);
    ASSERT_EQ(mark.points.size(), 1);
    // The mark's point is the edit's origin moved by 8 across and 4 down: 100 + 8 and 50 + 4.
    EXPECT_EQ(mark.points[0].x(), 108);
    EXPECT_EQ(mark.points[0].y(), 54);
    EXPECT_EQ(mark.text, QStringLiteral("Look"));
    EXPECT_EQ(mark.color, edit.color);
    EXPECT_FALSE(mark.id.isNull());
    // Each call makes a new id, so committing the same edit twice gives two separate marks.
    EXPECT_NE(mark.id, edit.committedShape().id);
}
