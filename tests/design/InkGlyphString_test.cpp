/*
 * Checks how a text with key symbols is split, measured, drawn and read aloud. The text is cut
 * into pieces, where certain symbols become drawn paths in a box of fixed proportions and the rest
 * stays as runs for the font. The drawing tests paint into an image and add up the ink along a row
 * to measure stroke widths. Since there is no fixture here, the test that changes the app's
 * appearance has to put it back itself.
 */
#include "design/InkGlyphString.h"

#include "design/Appearance.h"
#include "design/ChromeFont.h"
#include "design/InkSurfaces.h"
#include "support/Render.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;
using Piece = InkGlyphString::Piece;

namespace {

const QString kShift = QStringLiteral("\u21E7"), kControl = QStringLiteral("\u2303"), kDelete = QStringLiteral("\u232B");

// Ink in device pixels along a row between two logical x positions: the width of the strokes
// that cross it.
double inkAcross(const QImage& image, qreal y, qreal x0, qreal x1)
{
    const qreal r = image.devicePixelRatio();
    double sum = 0;
    // Partly covered pixels count by their alpha, so a stroke 1.73 wide adds about 1 + 0.73
    // whatever its position on the pixel grid. The span is widened to whole device pixels and must
    // lie inside the image.
    for (int x = int(std::floor(x0 * r)); x < int(std::ceil(x1 * r)); ++x)
        sum += image.pixelColor(x, int(y * r)).alphaF();
    return sum;
}

} // namespace

TEST(InkGlyphString, PiecesSplitTheMissingSymbolsFromTheRuns)
{
    // Pieces are expected in text order. Runs keep their spaces, as in "Ctrl " and " X", an empty
    // text gives an empty list, and two equal symbols in a row stay two pieces.
    const std::pair<QString, QList<Piece>> cases[] = {
        { kControl + kShift + QStringLiteral("V"), { Piece::of(InkMissingGlyph::control), Piece::of(InkMissingGlyph::shift), Piece::run(QStringLiteral("V")) } },
        { QStringLiteral("Ctrl ") + kDelete + QStringLiteral(" X"), { Piece::run(QStringLiteral("Ctrl ")), Piece::of(InkMissingGlyph::delete_), Piece::run(QStringLiteral(" X")) } },
        { QString(), {} },
        { QStringLiteral("\u2318V"), { Piece::run(QStringLiteral("\u2318V")) } }, // the font draws ⌘
        { kShift + kShift, { Piece::of(InkMissingGlyph::shift), Piece::of(InkMissingGlyph::shift) } },
        // A symbol carrying a combining mark is another character, drawn by the font.
        { kShift + QStringLiteral("\u0301A"), { Piece::run(kShift + QStringLiteral("\u0301A")) } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(InkGlyphString::pieces(text), expected) << text.toStdString();
}

TEST(InkGlyphString, OnlyTheWholeSymbolNamesAGlyph)
{
    EXPECT_EQ(InkMissingGlyphs::fromRawValue(kShift), InkMissingGlyph::shift);
    EXPECT_EQ(InkMissingGlyphs::fromRawValue(kControl), InkMissingGlyph::control);
    EXPECT_EQ(InkMissingGlyphs::fromRawValue(kDelete), InkMissingGlyph::delete_);
    // The lookup compares the entire string: a known symbol written twice is no match, and neither
    // is the ordinary caret in place of the control symbol.
    EXPECT_FALSE(InkMissingGlyphs::fromRawValue(kShift + kShift));
    EXPECT_FALSE(InkMissingGlyphs::fromRawValue(QStringLiteral("^")));
    EXPECT_FALSE(InkMissingGlyphs::fromRawValue(QString()));
}

TEST(InkGlyphString, StrokeWidthFollowsTheBox)
{
    // The stroke is 0.14 of the box's width with a floor of 1.15. At size 13 the box is 12.35
    // wide, which gives 1.729.
    EXPECT_NEAR(InkMissingGlyphs::path(InkMissingGlyph::shift, { 0.95 * 13, 13 }).lineWidth, 1.729, 1e-9);
    // At size 8 the box is 7.6 wide and 0.14 of it is only 1.064, so the floor of 1.15 applies.
    EXPECT_DOUBLE_EQ(InkMissingGlyphs::path(InkMissingGlyph::control, { 0.95 * 8, 8 }).lineWidth, 1.15);
    EXPECT_EQ(InkGlyphString::idealSize(kShift, 13), QSizeF(0.95 * 13, 13));
    // Boxes stand side by side without a gap: twice 7.6 is 15.2.
    EXPECT_EQ(InkGlyphString::idealSize(kShift + kShift, 8).width(), 2 * 0.95 * 8);
}

TEST(InkGlyphString, SymbolsAreDrawnAtTheirStrokeWidthInBothSchemesAndRatios)
{
    Appearance::shared();
    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        const QColor color = Ink::ink.resolve(scheme);
        for (qreal size : { 13.0, 8.0 }) {
            // Works out box width and stroke width from the rule itself, so the pixels are checked
            // against it and not against the path's own lineWidth.
            const qreal w = 0.95 * size, lw = std::max(1.15, 0.14 * w);
            for (qreal ratio : { 1.0, 2.0 }) {
                SCOPED_TRACE(QStringLiteral("size %1 at %2").arg(size).arg(ratio).toStdString());
                const QImage image = renderPainted(QSize(int(std::ceil(w)), int(size)), ratio,
                    [&](QPainter& p) { InkGlyphString::paint(p, { 0, 0 }, kShift, size, color); });
                // Shift's two stems cross the row halfway between the wings and the foot: each
                // is lw wide.
                const qreal y = (0.46 * size + size - lw) / 2;
                // Each half of the box holds one stem. At size 13 the row is at (5.98 + 13 -
                // 1.729) / 2, about 8.63, and at ratio 2 the expected ink is 3.458 device pixels,
                // give or take 0.7 for soft edges.
                EXPECT_NEAR(inkAcross(image, y, 0, w / 2), lw * ratio, 0.35 * ratio);
                EXPECT_NEAR(inkAcross(image, y, w / 2, w), lw * ratio, 0.35 * ratio);
                // Left of the stem, below the wing, nothing.
                EXPECT_EQ(inkAcross(image, y, 0, 0.2 * w), 0.0);
                // This point lies in the left stem, about 4.2 from the left at size 13. The wide
                // tolerance allows for a pixel the stem covers only in part.
                EXPECT_TRUE(near(pixelAt(image, { 0.34 * w, y }), color, 60));
            }
        }
    }
}

TEST(InkGlyphString, TheRowSetsGlyphBoxesAndRunsSideBySide)
{
    Appearance::shared();
    applyAppAppearance(AppAppearance::light);
    const QString text = kControl + kShift + QStringLiteral("V");
    InkGlyphString view(text, 13, Ink::ink);
    EXPECT_EQ(view.accessibleName(), text);
    const qreal vWidth = QFontMetricsF(chromeFont(13)).horizontalAdvance(QStringLiteral("V"));
    const QSize hint = view.sizeHint();
    // Two boxes of 12.35 plus the letter's advance, rounded up so that the last letter is not cut.
    EXPECT_EQ(hint.width(), int(std::ceil(2 * 12.35 + vWidth)));
    EXPECT_GE(hint.height(), 13);
    view.resize(hint);

    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        // The view resolves its colour from the app's appearance, so that has to change before
        // rendering; the static paint above was handed a finished colour.
        applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        for (qreal ratio : { 1.0, 2.0 }) {
            const QImage image = renderWidget(view, ratio);
            saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                QStringLiteral("InkGlyphString-13-%1-@%2x").arg(scheme == ColorScheme::dark ? "dark" : "light").arg(int(ratio)));
            // The boxes are centred on this line, so a 13-pixel box starts at mid - 6.5 and the
            // caret's row, 0.3 down the box, is at mid - 2.6.
            const qreal mid = hint.height() / 2.0;
            // The control caret's apex at the middle of the first box; shift's stems in the
            // second; the letter after both boxes.
            EXPECT_GT(inkAcross(image, mid - 13 * 0.5 + 13 * 0.3, 0, 12.35), 0.5 * ratio);
            // This row is three quarters down the second box and crosses both stems: 2 * 1.729 is
            // about 3.46 of ink per unit of ratio, well over the limit of 2.
            EXPECT_GT(inkAcross(image, mid + 13 * 0.25, 12.35, 24.7), 2 * ratio);
            double letter = 0;
            // y counts device rows and inkAcross expects a logical row, hence the division.
            // Starting half a pixel after the second box keeps the symbol's soft edge out of the
            // sum.
            for (int y = 0; y < image.height(); ++y)
                letter += inkAcross(image, y / ratio, 24.7 + 0.5, hint.width());
            EXPECT_GT(letter, 4 * ratio);
            const QColor ink = Ink::ink.resolve(scheme);
            EXPECT_TRUE(near(pixelAt(image, { 12.35 + 0.34 * 12.35, mid + 13 * 0.25 }), ink, 60));
        }
    }
    // The loop ends in dark, and the appearance belongs to the whole app, so later tests would
    // otherwise inherit it.
    applyAppAppearance(AppAppearance::system);
}

// A drawn symbol is no element of its own for a screen reader: the keycap or the row that holds
// it reads the text, symbols included.
TEST(InkGlyphString, TheDrawnSymbolIsHiddenFromAccessibilityAndItsHolderReadsTheText)
{
    const QString text = QStringLiteral("Use ") + kShift + QStringLiteral("\u2318C");
    QWidget row;
    row.setAccessibleName(text);
    auto* symbol = new InkMissingGlyphView(InkMissingGlyph::shift, &row);
    symbol->setGeometry(0, 0, 12, 13);
    row.show();
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(symbol);
    // An interface must still exist for the symbol; it is hidden by its invisible state and its
    // empty name, not by being absent.
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->state().invisible);
    EXPECT_FALSE(hidden->state().focusable);
    EXPECT_EQ(hidden->text(QAccessible::Name), QString());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&row)->text(QAccessible::Name), text);

    InkGlyphString string(text, 11, Ink::ink);
    InkKeycap cap(kShift);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&string)->text(QAccessible::Name), text);
    // The text splits into three pieces, "Use ", the shift symbol and the last run, yet none is
    // reported as a child, so a reader meets one element with one name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&string)->childCount(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&cap)->text(QAccessible::Name), kShift);
}
