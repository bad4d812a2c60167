/*
 * Tests the symbol table from both sides: names it holds must lead to art that paints in the
 * requested tint, and a name it lacks must be counted, logged and drawn as a box. The count of
 * unknown names only makes sense as a difference, so tests read it before they draw. Checks that
 * need the fetched art skip when it is absent, while the unknown-name test runs without it.
 */
#include "design/InkSymbol.h"

#include "design/DesignTokens.h"
#include "support/Render.h"
#include "support/StderrCapture.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The licence file stands for the whole fetched set: if it is not among the resources, tests that
// need real art skip.
bool assetsFetched()
{
    return QFile::exists(QStringLiteral(":/symbols/Lucide-LICENSE.txt"));
}

// Render tests fail when they drew a symbol name the table lacks.
class SymbolRenderTest : public ::testing::Test {
protected:
    void SetUp() override { unknownBefore = InkSymbol::unknownNameCount(); }
    void TearDown() override { EXPECT_EQ(InkSymbol::unknownNameCount(), unknownBefore) << "a symbol name the table lacks was drawn"; }
    int unknownBefore = 0;
};

} // namespace

TEST(InkSymbolTable, CheckmarkComesFirstAndEveryEntryResolves)
{
    const QStringList names = InkSymbol::names();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), QStringLiteral("checkmark"));
    EXPECT_EQ(InkSymbol::lucideName(QStringLiteral("checkmark")), QStringLiteral("check"));
    EXPECT_EQ(InkSymbol::resourcePath(QStringLiteral("checkmark")), QStringLiteral(":/symbols/check.svg"));
    if (!assetsFetched())
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    // Accepts lower-case words and digits joined by single hyphens, so "arrow-up" matches while
    // "arrow--up" and "-up" do not.
    const QRegularExpression lucideName(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)*$"));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(lucideName.match(*InkSymbol::lucideName(name)).hasMatch());
        ASSERT_TRUE(InkSymbol::hasArt(name));
        // It draws something, in the tint.
        const QImage image = InkSymbol::image(name, { 24, 24 }, 1, Qt::red);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        EXPECT_GT(inked, 10);
    }
    // The licence travels with the art, and the font's with the font.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/fonts/DepartureMono-LICENSE.txt")));
}

// Uses no fixture, because SymbolRenderTest would fail at teardown on the very count this test
// raises on purpose.
TEST(InkSymbolTable, ANameTheTableLacksIsAnErrorNotABlank)
{
    const int before = InkSymbol::unknownNameCount();
    // The capture has to exist before the first draw. Two draws of the same name raise the count
    // by 2 but log the error once.
    StderrCapture err;
    const QImage image = InkSymbol::image(QStringLiteral("no.such.symbol"), { 16, 16 }, 2, Qt::black);
    InkSymbol::image(QStringLiteral("no.such.symbol"), { 16, 16 }, 1, Qt::black);
    EXPECT_EQ(InkSymbol::unknownNameCount(), before + 2);
    EXPECT_EQ(err.count(QStringLiteral("[design] error: no symbol named \"no.such.symbol\" in the symbol table")), 1);
    EXPECT_FALSE(InkSymbol::lucideName(QStringLiteral("no.such.symbol")).has_value());
    // A box is drawn in its place.
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Size 16 at ratio 2 gives 32 pixels. The left edge is opaque and the centre empty, so the box
    // is an outline.
    EXPECT_GT(image.pixelColor(1, 16).alpha(), 128);
    EXPECT_EQ(image.pixelColor(16, 16).alpha(), 0);
}

TEST_F(SymbolRenderTest, TheCheckIsTintedAtBothRatios)
{
    if (!assetsFetched())
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    for (const DynamicColor& tint : { Ink::black, Ink::white, Ink::green }) {
        for (qreal ratio : { 1.0, 2.0 }) {
            const QColor color = tint.resolve(ColorScheme::light);
            const QImage image = renderPainted(QSize(16, 16), ratio,
                [&](QPainter& p) { InkSymbol::paint(p, QRectF(0, 0, 16, 16), QStringLiteral("checkmark"), color); });
            // A white check would vanish on the light canvas, so its saved picture gets a green
            // background.
            saveGallery(onBackground(image, tint == Ink::white ? QColor(Ink::green.light) : QColor(Ink::canvas.light)),
                QStringLiteral("InkSymbol-checkmark-%1-@%2x").arg(color.name().mid(1)).arg(int(ratio)));
            int solid = 0, other = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() > 200)
                        (near(QColor(c.red(), c.green(), c.blue()), color, 3) ? solid : other)++;
                }
            }
            EXPECT_GT(solid, 8 * ratio * ratio);
            EXPECT_EQ(other, 0);
            // Lucide's check: its corner low on the left third, nothing at the top-left corner.
            EXPECT_GT(pixelAt(image, { 6, 11.3 }).alpha(), 128);
            EXPECT_EQ(pixelAt(image, { 1, 1 }).alpha(), 0);
        }
    }
}
