/*
 * Renders the surface widgets to images and checks chosen pixels against design colours, next to
 * checks of size hints, face rectangles and layout geometry. Sample points are in widget
 * coordinates, mostly half a point inside an edge, so a frame, shadow or rule that moves by about
 * a point fails. Where a look matters, the check runs inside a callback that receives a colour
 * scheme and a pixel ratio, and the expected colours are resolved again for that scheme. Images
 * saved along the way are for viewing and decide no result. Hover checks need a shown, exposed
 * window and must wait for the fade before they read geometry.
 */
#include "design/InkSurfaces.h"

#include "design/Appearance.h"
#include "design/InkSymbol.h"
#include "design/RetroHover.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Content of a known fixed size lets each expected size below be summed by hand. It paints nothing
// of its own, so the surface's fill is what a sample in the middle finds. It is returned without a
// parent, and both callers hand it straight to a surface's constructor.
QWidget* block(int w, int h)
{
    auto* content = new QWidget;
    content->setFixedSize(w, h);
    return content;
}

using InkSurfacesTest = LooksTest;

} // namespace

// Pressing moves the face 3 right and 3 down onto its shadow while the widget keeps its size, so a
// press can't disturb the layout around it. The 40 by 30 content with no padding gives 43 by 33,
// the extra 3 each way being the shadow's room.
TEST_F(InkSurfacesTest, DoublePaneAtRestAndPressedKeepsItsFrame)
{
    InkDoublePane pane(block(40, 30), 0, 2, Ink::paper);
    EXPECT_EQ(pane.sizeHint(), QSize(43, 33));
    pane.resize(pane.sizeHint());
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QColor ink = Ink::ink.resolve(scheme), fill = Ink::paper.resolve(scheme), shadow = Ink::paneShadow.resolve(scheme);
        for (bool pressed : { false, true }) {
            pane.setPressed(pressed);
            EXPECT_EQ(pane.size(), QSize(43, 33));
            EXPECT_EQ(pane.faceRect(), pressed ? QRectF(3, 3, 40, 30) : QRectF(0, 0, 40, 30));
            const QImage image = renderWidget(pane, ratio);
            saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                QStringLiteral("InkDoublePane-%1-%2").arg(pressed ? "pressed" : "rest", look(scheme, ratio)));
            // The sample points travel with the face: its left edge is read at x 0.5 at rest and
            // at 3.5 when pressed, its right edge at 39.5 and 42.5.
            const qreal o = pressed ? 3 : 0;
            EXPECT_EQ(pixelAt(image, { o + 0.5, o + 15 }), ink);
            EXPECT_EQ(pixelAt(image, { o + 39.5, o + 15 }), ink);
            EXPECT_EQ(pixelAt(image, { o + 20, o + 15 }), fill);
            if (pressed) {
                EXPECT_EQ(pixelAt(image, { 1, 15 }).alpha(), 0); // the face left its resting place
            } else {
                // At rest the face ends at x 40 and y 30 and the widget at 43 and 33, so 41.5 and
                // 31.5 are the middles of the two shadow strips.
                EXPECT_EQ(pixelAt(image, { 41.5, 15 }), shadow);
                EXPECT_EQ(pixelAt(image, { 20, 31.5 }), shadow);
                EXPECT_EQ(pixelAt(image, { 1.5, 31.5 }).alpha(), 0); // the shadow starts 3 in
            }
        }
    });
}

// A tile reserves 1 above and left for the lift and 3 right and below for the shadow, whether or
// not it is selected or hovered. Selecting or hovering therefore changes only what is drawn inside
// a fixed rectangle. The test goes from the resting looks to the lift, then off the face, then to
// a tile that is not hoverable.
TEST_F(InkSurfacesTest, TileSelectionShadowRoomAndLift)
{
    QWidget window;
    window.resize(200, 120);
    auto* tile = new InkTile(block(20, 10), false, true, &window);
    tile->setGeometry(10, 10, 104, 64);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Room for the lift above and left of the face, for the shadow right of and below it.
    EXPECT_EQ(tile->faceRect(), QRectF(1, 1, 100, 60));
    // The 48 is 24 of padding on both sides, so the 20 by 10 block asks for 72 by 62.
    EXPECT_EQ(tile->sizeHint(), QSize(20 + 48 + 3 + 1, 10 + 48 + 3 + 1));
    // Each geometry is relative to its own parent, so the two offsets are added: 1 of lift room
    // plus 24 of padding puts the content at 25.
    EXPECT_EQ(tile->face()->geometry().topLeft() + tile->face()->content()->geometry().topLeft(), QPoint(25, 25));

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QColor ink = Ink::ink.resolve(scheme), fill = Ink::cardFill.resolve(scheme), shadow = Ink::paneShadow.resolve(scheme);
        for (bool selected : { false, true }) {
            tile->setSelected(selected);
            const QImage image = renderWidget(*tile, ratio);
            saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                QStringLiteral("InkTile-%1-%2").arg(selected ? "selected" : "plain", look(scheme, ratio)));
            // The outline covers x 1 to 3, and the two samples at 1.5 and 2.75 fall in its outer
            // and inner half. A 1-point outline would pass the first and fail the second.
            EXPECT_EQ(pixelAt(image, { 1.5, 30 }), ink);
            EXPECT_EQ(pixelAt(image, { 2.75, 30 }), ink); // 2-pt outline
            EXPECT_EQ(pixelAt(image, { 0.5, 30 }).alpha(), 0); // the lift's room
            EXPECT_EQ(pixelAt(image, { 50, 30 }), fill);
            // The room right of and below the face: the shadow when selected, else empty.
            const QColor room = pixelAt(image, { 102.5, 30 });
            if (selected)
                EXPECT_EQ(room, shadow);
            else
                EXPECT_EQ(room.alpha(), 0);
            // The shadow is the face moved by 3, so it starts at x 4. A sample at 2.5 below the
            // face stays empty even when the tile is selected.
            EXPECT_EQ(pixelAt(image, { 2.5, 62.5 }).alpha(), 0);
        }
    });
    // The hover checks below resolve their colours for the light scheme, so the appearance is
    // fixed here after the run through the looks.
    applyAppAppearance(AppAppearance::light);

    // A selected hoverable tile lifts up and left on hover, its shadow stays; a tile that is
    // not hoverable neither lifts nor washes nor takes the hand.
    tile->setSelected(true);
    // The depth is a running count that need not start at zero, so the checks compare with this
    // reading and not with a fixed number.
    const qint64 depth = HandCursor::depth();
    QTest::mouseMove(tile, QPoint(50, 30));
    // The lift is animated, and the face reaches its final place only at progress 1. Reading the
    // geometry earlier would catch it on the way.
    ASSERT_TRUE(waitUntil([&] { return tile->hover()->progress() == 1; }, 2000));
    // The face moves from (1, 1) to (0, 0) at the same size, using up the reserved room, while the
    // tile itself stays where the window put it.
    EXPECT_EQ(tile->face()->geometry(), QRect(0, 0, 100, 60));
    EXPECT_EQ(tile->geometry(), QRect(10, 10, 104, 64));
    EXPECT_EQ(HandCursor::depth(), depth + 1);
    // The lifted face keeps its whole outline, its top and left edges included.
    for (const qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage lifted = renderWidget(*tile, ratio);
        const QColor ink = Ink::ink.resolve(ColorScheme::light);
        // The lifted outline covers 0 to 2 at the top and left, so 0.25 and 1.75 probe both sides
        // of its thickness. A lift beyond the widget's bounds would clip the outer part.
        for (const QPointF at : { QPointF(50, 0.25), QPointF(50, 1.75), QPointF(0.25, 30), QPointF(1.75, 30) })
            EXPECT_EQ(pixelAt(lifted, at), ink) << at.x() << "," << at.y();
        EXPECT_EQ(pixelAt(lifted, { 102.5, 30 }), Ink::paneShadow.resolve(ColorScheme::light));
        if (ratio == 2)
            saveGallery(onBackground(lifted, Ink::canvas.resolve(ColorScheme::light)), QStringLiteral("InkTile-selected-hovered-light@2x"));
    }
    // At x 102 the pointer is inside the 104-wide tile but past the face, which ends at 100 when
    // lifted and 101 at rest. Hover thus follows the face and not the widget's rectangle.
    QTest::mouseMove(tile, QPoint(102, 30)); // in the room, off the face
    EXPECT_FALSE(tile->hover()->hovering());
    ASSERT_TRUE(waitUntil([&] { return tile->hover()->progress() == 0; }, 2000));
    EXPECT_EQ(tile->face()->geometry(), QRect(1, 1, 100, 60));

    tile->setHoverable(false);
    QTest::mouseMove(tile, QPoint(50, 30));
    // The pointer is still tracked when the tile is not hoverable; it is the progress, and with it
    // the lift and the hand, that stays at rest.
    EXPECT_TRUE(tile->hover()->hovering());
    EXPECT_EQ(tile->hover()->progress(), 0);
    EXPECT_EQ(tile->face()->geometry(), QRect(1, 1, 100, 60));
    EXPECT_EQ(HandCursor::depth(), depth);
    QTest::mouseMove(&window, QPoint(190, 110));
}

// Checks a key's size and its drawing together, since the pixel positions are worked out from the
// expected face. The shadow adds 3 to the height and nothing to the width, so a compact "A" with a
// 22 by 22 face asks for 22 by 25.
TEST_F(InkSurfacesTest, KeycapsAreSquareAtTheirMinimumWithTheShadowBelow)
{
    struct Case {
        QString label;
        bool compact;
        QSizeF face;
    };
    const qreal wide = InkKeycap::faceSize(QStringLiteral("Space"), false).width();
    EXPECT_GT(wide, 26); // a long label widens the key
    // A drawn symbol stands in its own 11 or 13 square between the paddings.
    for (const Case& c : { Case { "A", true, { 22, 22 } }, Case { "A", false, { 26, 26 } }, Case { "⇧", true, { 23, 22 } },
             Case { "⌫", false, { 27, 26 } }, Case { "⌘", false, { 26, 26 } } }) {
        SCOPED_TRACE(c.label.toStdString() + (c.compact ? " compact" : ""));
        InkKeycap key(c.label, c.compact);
        EXPECT_EQ(key.faceRect().size(), c.face);
        EXPECT_EQ(key.sizeHint(), (c.face + QSizeF(0, 3)).toSize());
        key.resize(key.sizeHint());
        everyLook([&](ColorScheme scheme, qreal ratio) {
            const QImage image = renderWidget(key, ratio);
            if (c.label == QStringLiteral("A"))
                saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                    QStringLiteral("InkKeycap-%1-%2").arg(int(c.face.width())).arg(look(scheme, ratio)));
            const qreal s = c.face.height();
            EXPECT_EQ(pixelAt(image, { 0.5, s / 2 }), Ink::border.resolve(scheme));
            EXPECT_EQ(pixelAt(image, { 3, 3 }), Ink::keycapFace.resolve(scheme));
            EXPECT_EQ(pixelAt(image, { s / 2, s + 1.5 }), Ink::paneShadow.resolve(scheme)); // straight below
            EXPECT_EQ(image.width(), int(c.face.width() * ratio)); // not to the right
            // A label is drawn in ink in the middle of the key.
            int inked = 0;
            // Rows and columns here are image pixels, hence the factor of the ratio. The scan
            // covers the middle half of the key each way: for a side of 22 at ratio 2 that is 11
            // up to 33, well clear of the border.
            for (int y = int(s * 0.25 * ratio); y < int(s * 0.75 * ratio); ++y)
                inked += countInRow(image, y, int(s * 0.25 * ratio), int(s * 0.75 * ratio), Ink::ink.resolve(scheme), 60);
            // The inked area grows with the square of the ratio, so the bound is 3 pixels at ratio
            // 1 and 12 at ratio 2.
            EXPECT_GT(inked, 3 * ratio * ratio);
        });
    }

    // Equal labels are not merged: two "K" keys of 22 with a gap of 4 ask for 48. An empty row
    // asks for no width, so no gap is left behind.
    InkKeycapRow twice({ "K", "K" }, true);
    EXPECT_EQ(twice.keycaps().size(), 2);
    EXPECT_EQ(twice.sizeHint().width(), 22 + 4 + 22);
    InkKeycapRow none({}, false);
    EXPECT_TRUE(none.keycaps().isEmpty());
    EXPECT_EQ(none.sizeHint().width(), 0);
}

TEST_F(InkSurfacesTest, BadgeDividerAndChip)
{
    everyLook([&](ColorScheme scheme, qreal ratio) {
        for (bool accented : { false, true }) {
            InkBadge badge(QStringLiteral("NEW"), accented);
            badge.resize(badge.sizeHint());
            EXPECT_EQ(badge.height(), 17);
            const QImage image = renderWidget(badge, ratio);
            saveGallery(onBackground(image, Ink::canvas.resolve(scheme)),
                QStringLiteral("InkBadge-%1-%2").arg(accented ? "accented" : "plain", look(scheme, ratio)));
            EXPECT_EQ(pixelAt(image, { 0.5, 8 }), Ink::border.resolve(scheme));
            const QColor inside = pixelAt(image, { 3, 3 });
            if (accented)
                EXPECT_EQ(inside, Ink::buttonFill.resolve(scheme));
            else
                EXPECT_EQ(inside.alpha(), 0); // the background shows through
        }

        // The argument is the inset at the leading end: nothing is drawn before x 12, and the rule
        // then runs to the widget's last point.
        InkDivider divider(12);
        divider.resize(60, 1);
        const QImage rule = renderWidget(divider, ratio);
        EXPECT_EQ(pixelAt(rule, { 11.5, 0.5 }).alpha(), 0);
        EXPECT_EQ(pixelAt(rule, { 12.5, 0.5 }), Ink::rule.resolve(scheme));
        EXPECT_EQ(pixelAt(rule, { 59.5, 0.5 }), Ink::rule.resolve(scheme));
    });

    applyAppAppearance(AppAppearance::light);
    // Counts blue pixels in the 16 by 16 square centred in the 28-point chip, since (28 - 16) / 2
    // = 6. It takes image pixels as points, so it suits only images rendered at ratio 1.
    const auto tintedPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 6; y < 22; ++y)
            n += countInRow(image, y, 6, 22, Ink::blue.resolve(ColorScheme::light), 40);
        return n;
    };
    InkIconChip chip(QStringLiteral("checkmark"), Ink::blue);
    chip.resize(chip.sizeHint());
    EXPECT_EQ(chip.size(), QSize(28, 28));
    const int unknownBefore = InkSymbol::unknownNameCount();
    const QImage known = renderWidget(chip, 1);
    EXPECT_EQ(InkSymbol::unknownNameCount(), unknownBefore);
    EXPECT_EQ(pixelAt(known, { 0.5, 14 }), Ink::ink.resolve(ColorScheme::light));
    EXPECT_EQ(pixelAt(known, { 3, 3 }).alpha(), 0); // no fill
    EXPECT_GT(tintedPixels(known), 8);

    // A name the table lacks is counted and still drawn: the error box, never a blank chip.
    InkIconChip missing(QStringLiteral("no.such.symbol"), Ink::blue);
    missing.resize(missing.sizeHint());
    const QImage box = renderWidget(missing, 1);
    // Only growth is asked for, because the number of symbol draws in one render is not what this
    // test fixes.
    EXPECT_GT(InkSymbol::unknownNameCount(), unknownBefore);
    EXPECT_GT(tintedPixels(box), 8);
}

TEST_F(InkSurfacesTest, SectionHeaderTitleInCapitalsCaptionWraps)
{
    // The accented letters test that the capitals cover more than plain ASCII. Without a caption
    // there is no caption widget at all, so callers must expect null.
    InkSectionHeader plain(QStringLiteral("Sound és voix"));
    EXPECT_EQ(plain.titleText()->text(), QStringLiteral("SOUND ÉS VOIX"));
    EXPECT_EQ(plain.captionText(), nullptr);

    const QString caption = QStringLiteral("A caption long enough to need several lines when the column is narrow");
    InkSectionHeader header(QStringLiteral("Input"), caption);
    ASSERT_NE(header.captionText(), nullptr);
    EXPECT_EQ(header.captionText()->text(), caption);
    EXPECT_GT(header.heightForWidth(120), header.heightForWidth(2000));
    header.resize(120, header.heightForWidth(120));
    // The header is never shown, so its layout is activated by hand to give the children their
    // geometry before it is read.
    header.layout()->activate();
    EXPECT_GE(header.captionText()->height(), header.captionText()->heightForWidth(header.captionText()->width()));

    applyAppAppearance(AppAppearance::light);
    header.resize(300, header.heightForWidth(300));
    const QImage image = renderWidget(header, 1);
    // The rule runs to the trailing edge, on the title's row.
    const int ruleRow = header.titleText()->geometry().center().y();
    bool found = false;
    // The title's centre is rounded to a whole row, so the rule is looked for up to 2 rows either
    // side of it. Column 299.5 is the last one of the 300-wide header.
    for (int y = ruleRow - 2; y <= ruleRow + 2 && !found; ++y)
        found = pixelAt(image, { 299.5, y + 0.5 }) == Ink::ink.resolve(ColorScheme::light);
    EXPECT_TRUE(found);
}

// After the wordmark's text and accessible name are checked, the rest builds one page of surfaces
// and saves it in each look. No pixel of that page is asserted.
TEST_F(InkSurfacesTest, WordmarkAndGallery)
{
    QXWordmark mark(13);
    EXPECT_EQ(mark.text(), QStringLiteral("tolvane"));
    EXPECT_EQ(mark.accessibleName(), QStringLiteral("tolvane"));

    // Adding to the layout makes the widgets children of the page, which deletes them when it goes
    // out of scope at the end of the test.
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->addWidget(new QXWordmark(22));
    column->addWidget(new InkSectionHeader(QStringLiteral("Surfaces"), QStringLiteral("Every surface once, as a person sees it.")));
    auto* cardBody = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardBody);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->addWidget(new InkText(QStringLiteral("A card"), InkFont::title(), Ink::ink));
    cardColumn->addWidget(new InkDivider(0));
    cardColumn->addWidget(new InkBadge(QStringLiteral("BADGE"), true), 0, Qt::AlignLeft);
    column->addWidget(new InkCard(cardBody));
    column->addWidget(new InkTile(new InkText(QStringLiteral("Selected tile"), InkFont::title(), Ink::ink), true));
    column->addWidget(new InkDoublePane(new InkIconChip(QStringLiteral("checkmark"), Ink::green), 2, 2, Ink::paper), 0, Qt::AlignLeft);
    column->addWidget(new InkKeycapRow({ "⌃", "⇧", "V" }), 0, Qt::AlignLeft);
    column->addWidget(new InkKeycapRow({ "⌘", "Space" }, true), 0, Qt::AlignLeft);
    page.resize(320, page.sizeHint().height());
    everyLook([&](ColorScheme scheme, qreal ratio) {
        saveGallery(onBackground(renderWidget(page, ratio), Ink::canvas.resolve(scheme)),
            QStringLiteral("Surfaces-%1").arg(look(scheme, ratio)));
    });
}
