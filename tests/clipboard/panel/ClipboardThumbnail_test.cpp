/*
 * Tests how clipboard pictures are painted in a row or a fitted box, and the geometry of the
 * search glyph. In the fixture a store ingests a coloured PNG, a paint with no cached thumbnail
 * asks for one and draws a placeholder meanwhile, and the answered signal tells that a later paint
 * can show the picture. Tests follow that path through request counts, recorded answers and
 * sampled pixels, letting events run where an answer is due. The last three tests need no store
 * and check rectangles, path elements and strokes directly.
 */
#include "clipboard/panel/ClipboardThumbnail.h"

#include "clipboard/ClipboardStoreFixture.h"
#include "clipboard/panel/ClipboardSearchGlyph.h"
#include "design/AppAppearance.h"
#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace tolvane::test;

constexpr QRgb kRed = 0xffdd2200;
constexpr QRgb kBlue = 0xff0033cc;

// Gives each test its own store, a ClipboardThumbnail built on it and the answered ids in order of
// arrival. The light appearance is set so that sampled colours start from one known scheme.
class ClipboardThumbnailTest : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
        store = open();
        thumbs = std::make_unique<ClipboardThumbnail>(*store);
        QObject::connect(thumbs.get(), &ClipboardThumbnail::answered, [this](const QUuid& id) { answers << id; });
    }
    void TearDown() override
    {
        // This was built on *store, so it goes while the store still exists. The appearance is
        // global to the process and is put back for the tests that follow.
        thumbs.reset();
        applyAppAppearance(AppAppearance::system);
        ClipboardStoreTest::TearDown();
    }

    ClipboardItem picture(int width, int height, QRgb color)
    {
        const auto item = store->ingestCapture(
            PasteboardCapture::image(pngBytes(width, height, color)), ClipboardItemSource::pasteboard, {});
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed capture is
        // recorded here and the test goes on with an empty item.
        EXPECT_TRUE(item);
        return item.value_or(ClipboardItem());
    }

    // One paint of the item in a 100 × 40 box at the ratio; the width taken goes to `width`.
    QImage paintRow(const ClipboardItem& item, bool fitsBox, qreal ratio = 1, qreal* width = nullptr)
    {
        return renderPainted(QSize(100, 40), ratio, [&](QPainter& painter) {
            const qreal taken = thumbs->paint(painter, QRectF(0, 0, 100, 40), item, fitsBox);
            if (width)
                *width = taken;
        });
    }

    // Recognises the placeholder by samples at mid-height: border colour at both ends and wash at
    // x = 24. A row's placeholder is 48 wide, so x = 47.5 is border and x = 48.5 must be
    // transparent; a fitted one reaches the box's edge at 100, with nothing beyond to sample.
    bool showsPlaceholder(const QImage& image, bool fitsBox)
    {
        const qreal right = fitsBox ? 100 : 48;
        return near(pixelAt(image, { 0.5, 20 }), Ink::rule.current()) && near(pixelAt(image, { 24, 20 }), Ink::wash.current())
            && near(pixelAt(image, { right - 0.5, 20 }), Ink::rule.current())
            && (fitsBox || pixelAt(image, { right + 0.5, 20 }).alpha() == 0);
    }

    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardThumbnail> thumbs;
    QList<QUuid> answers;
};

TEST_F(ClipboardThumbnailTest, PlaceholderThenThePictureOnceTheStoreAnswers)
{
    const ClipboardItem item = picture(80, 80, kRed);
    qreal width = 0;
    EXPECT_TRUE(showsPlaceholder(paintRow(item, false, 1, &width), false));
    EXPECT_EQ(width, 48);
    EXPECT_EQ(thumbs->requestCount(), 1);
    // Painting again while the answer is on its way asks nothing more.
    paintRow(item, false);
    EXPECT_EQ(thumbs->requestCount(), 1);

    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
    EXPECT_EQ(answers, QList<QUuid> { item.id });
    // Drawn at 2x, but the width taken stays in logical units: 80 × 80 scaled to the row's height
    // gives 40, and x = 45 is already past the picture.
    const QImage shown = paintRow(item, false, 2, &width);
    EXPECT_EQ(width, 40); // square picture, 40 high
    EXPECT_TRUE(near(pixelAt(shown, { 20, 20 }), QColor(kRed)));
    EXPECT_EQ(pixelAt(shown, { 45, 20 }).alpha(), 0);
    EXPECT_EQ(thumbs->size(item, 100, 40, false), QSizeF(40, 40));
    // Fitted, the item claims the whole box, though the picture inside it is still only 40 wide.
    EXPECT_EQ(thumbs->size(item, 100, 40, true), QSizeF(100, 40));
}

TEST_F(ClipboardThumbnailTest, ACachedThumbnailShowsInTheFirstPaintWithoutARequest)
{
    const ClipboardItem item = picture(120, 60, kBlue);
    // Awaiting the store directly fills its cache. The new ClipboardThumbnail below has asked for
    // nothing itself, so a picture in its first paint can only come from that shared cache.
    ASSERT_FALSE(awaitFuture(store->thumbnail(item, 40)).isNull());
    ClipboardThumbnail fresh(*store);
    const QImage shown = renderPainted(QSize(100, 40), 1, [&](QPainter& painter) {
        fresh.paint(painter, QRectF(0, 0, 100, 40), item, true);
    });
    // 120 × 60 fits the 100 × 40 box at 80 × 40, centred.
    EXPECT_TRUE(near(pixelAt(shown, { 50, 20 }), QColor(kBlue)));
    // The spare width of 20 splits into 10 on either side, so x = 5 lies in the empty margin.
    EXPECT_EQ(pixelAt(shown, { 5, 20 }).alpha(), 0);
    EXPECT_EQ(fresh.requestCount(), 0);
}

TEST_F(ClipboardThumbnailTest, AMissingFileIsAskedOncePerOpening)
{
    ClipboardItem item = picture(80, 80, kRed);
    // The item still names its file, so the paint does send a request; only the load comes back
    // with nothing. The answered signal is emitted for that result too.
    QFile::remove(store->imagePath(item));
    paintRow(item, true);
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
    // The answer of nothing repaints the row once; the placeholder stays and nothing is asked again.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(showsPlaceholder(paintRow(item, true), true));
    // Gives a wrongly repeated request the chance to deliver its answer before the counts are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(thumbs->requestCount(), 1);
    EXPECT_EQ(answers.size(), 1);

    // Opening the panel lifts the block left by the failed load, so the next paint asks again and
    // the count goes from 1 to 2.
    thumbs->panelOpened();
    paintRow(item, true);
    EXPECT_EQ(thumbs->requestCount(), 2);
}

TEST_F(ClipboardThumbnailTest, AnItemWithoutAnImageFileKeepsThePlaceholderAndAsksNothing)
{
    ClipboardItem item = picture(80, 80, kRed);
    // With no file name there is nothing to load, unlike a named file that is gone, which costs
    // one request.
    item.imageFileName.reset();
    for (qreal ratio : { 1.0, 2.0 }) {
        EXPECT_TRUE(showsPlaceholder(paintRow(item, false, ratio), false)) << ratio;
        EXPECT_TRUE(showsPlaceholder(paintRow(item, true, ratio), true)) << ratio;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(thumbs->requestCount(), 0);
    EXPECT_TRUE(answers.isEmpty());
}

// The row keeps one id while its file changes from red to blue with the first request still under
// way. Both files are requested, but an answer counts only if it belongs to the file painted last.
TEST_F(ClipboardThumbnailTest, ARowWhoseFileChangedTakesOnlyTheNewAnswer)
{
    const ClipboardItem red = picture(80, 80, kRed);
    const ClipboardItem blue = picture(80, 80, kBlue);
    ClipboardItem row = red;
    paintRow(row, false);
    row.imageFileName = blue.imageFileName;
    paintRow(row, false);
    EXPECT_EQ(thumbs->requestCount(), 2);
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
    // Let the other answer land too; only the file the row shows now reaches it.
    ASSERT_TRUE(waitUntil([&] { return !store->cachedThumbnail(ClipboardHistoryStore::thumbnailKey(*red.imageFileName, 40)).isNull(); }));
    // The red thumbnail is now in the store's cache, so its load has finished; running the events
    // lets any late signal for it show up in answers.
    QCoreApplication::processEvents();
    // The id is red's because row is a copy of red; only its file name came from blue. A single
    // entry means the outdated load was not announced.
    EXPECT_EQ(answers, QList<QUuid> { red.id });
    EXPECT_TRUE(near(pixelAt(paintRow(row, false), { 20, 20 }), QColor(kBlue)));
}

TEST_F(ClipboardThumbnailTest, TheLooksOfThePlaceholderInBothSchemes)
{
    ClipboardItem item = picture(80, 80, kRed);
    item.imageFileName.reset();
    for (AppAppearance look : { AppAppearance::light, AppAppearance::dark }) {
        applyAppAppearance(look);
        for (qreal ratio : { 1.0, 2.0 }) {
            const QImage image = paintRow(item, false, ratio);
            // The expected colours are resolved for a named scheme rather than through current(),
            // so they do not depend on the global appearance under test. Across the row the left
            // and right borders together give 2 pixels at 1x and 4 at 2x.
            const ColorScheme scheme = look == AppAppearance::dark ? ColorScheme::dark : ColorScheme::light;
            // The border is 1 pt: one device pixel at 1x, two at 2x.
            EXPECT_EQ(countInRow(image, int(20 * ratio), 0, int(48 * ratio), Ink::rule.resolve(scheme), 2),
                int(2 * ratio));
            // x = 1.5 is just inside the border, so finding wash there shows that the border is no
            // thicker than 1 pt.
            EXPECT_TRUE(near(pixelAt(image, { 1.5, 20 }), Ink::wash.resolve(scheme)));
            EXPECT_TRUE(near(pixelAt(image, { 24, 0.5 }), Ink::rule.resolve(scheme)));
            saveGallery(image, QStringLiteral("clipboard-thumbnail-placeholder-%1-@%2x")
                                   .arg(look == AppAppearance::dark ? "dark" : "light")
                                   .arg(int(ratio)));
        }
    }
}

TEST(ClipboardThumbnailGeometry, PicturesFitTheirBox)
{
    struct Case {
        QSizeF picture;
        bool fitsBox;
        QRectF expected;
    };
    // The box starts away from zero so that a result which forgets its origin fails.
    const QRectF box(10, 5, 100, 40);
    // A row scales to the full height unless that is too wide: 20 × 10 becomes 80 × 40, but 400 ×
    // 20 would become 800 × 40, so it is scaled by 0.25 to 100 × 5 and centred vertically at 5 +
    // 17.5 = 22.5. Fitted, 10 × 40 leaves 90 spare and starts at 10 + 45 = 55. A picture with no
    // width gives an empty rectangle at the box's corner.
    const Case cases[] = {
        { { 10, 40 }, false, { 10, 5, 10, 40 } }, // tall and narrow: full height, at the leading edge
        { { 20, 80 }, false, { 10, 5, 10, 40 } },
        { { 400, 20 }, false, { 10, 22.5, 100, 5 } }, // very wide: down to the width offered
        { { 20, 10 }, false, { 10, 5, 80, 40 } }, // a small thumbnail still fills the height
        { { 10, 40 }, true, { 55, 5, 10, 40 } }, // fitted: centred
        { { 400, 20 }, true, { 10, 22.5, 100, 5 } },
        { { 0, 40 }, true, { 10, 5, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipboardThumbnail::pictureRect(c.picture, box, c.fitsBox), c.expected)
            << c.picture.width() << "x" << c.picture.height() << (c.fitsBox ? " fitted" : " row");
    EXPECT_EQ(ClipboardThumbnail::placeholderRect(box, false), QRectF(10, 5, 48, 40));
    EXPECT_EQ(ClipboardThumbnail::placeholderRect(box, true), box);
}

TEST(ClipboardSearchGlyph, OnePathWithTheMagnifiersMeasures)
{
    EXPECT_DOUBLE_EQ(ClipboardSearchGlyph::lineWidth(), 1.5);
    const QPainterPath path = ClipboardSearchGlyph::path(QSizeF(11, 11));
    const int n = path.elementCount();
    ASSERT_GE(n, 2);
    // The handle must be the last thing added to the path, as one move and one line; the checks
    // below index it from the end.
    const QPainterPath::Element from = path.elementAt(n - 2), to = path.elementAt(n - 1);
    EXPECT_TRUE(from.isMoveTo());
    EXPECT_TRUE(to.isLineTo());
    EXPECT_NEAR(from.x, 7.27, 1e-9);
    EXPECT_NEAR(from.y, 7.27, 1e-9);
    // Half the line width, 0.75, is kept free at the edge so the stroke is not cut off: 11 - 0.75
    // = 10.25.
    EXPECT_NEAR(to.x, 10.25, 1e-9);
    EXPECT_NEAR(to.y, 10.25, 1e-9);
    QPainterPath circle = path;
    // At 7.27 the collapsed handle lies within the circle's far edge, 0.75 + 6.82 = 7.57, so the
    // bounds measured next are the circle's alone.
    circle.setElementPositionAt(n - 1, from.x, from.y); // the handle reduced to its start
    const QRectF bounds = circle.boundingRect();
    EXPECT_NEAR(bounds.left(), 0.75, 1e-6);
    EXPECT_NEAR(bounds.top(), 0.75, 1e-6);
    EXPECT_NEAR(bounds.width(), 6.82, 1e-6);
    EXPECT_NEAR(bounds.height(), 6.82, 1e-6);
    // A wider canvas keeps the circle to the shorter side and stretches the handle.
    const QPainterPath wide = ClipboardSearchGlyph::path(QSizeF(20, 11));
    // The handle's end follows the width: 20 - 0.75 = 19.25.
    EXPECT_NEAR(wide.elementAt(wide.elementCount() - 1).x, 19.25, 1e-9);
}

TEST(ClipboardSearchGlyph, StrokesInTheForegroundItIsGiven)
{
    ClipboardSearchGlyph glyph;
    glyph.resize(11, 11);
    QPalette palette = glyph.palette();
    // The colour is set through the widget's own foreground role, so the test holds whichever role
    // that is.
    palette.setColor(glyph.foregroundRole(), QColor(kRed));
    glyph.setPalette(palette);
    for (qreal ratio : { 1.0, 2.0 }) {
        const QImage image = renderWidget(glyph, ratio);
        // The circle's left edge, the handle's middle; the centre of the circle stays empty.
        EXPECT_TRUE(near(pixelAt(image, { 0.75, 4.16 }), QColor(kRed), 60)) << ratio;
        // The handle runs from 7.27 to 10.25 on both axes, so 8.8 is close to its middle. The
        // circle's centre is 0.75 + 3.41 = 4.16, which must stay transparent because the path is
        // stroked and not filled.
        EXPECT_TRUE(near(pixelAt(image, { 8.8, 8.8 }), QColor(kRed), 60)) << ratio;
        EXPECT_EQ(pixelAt(image, { 4.16, 4.16 }).alpha(), 0) << ratio;
        EXPECT_EQ(pixelAt(image, { 10, 1 }).alpha(), 0) << ratio;
        saveGallery(image, QStringLiteral("clipboard-search-glyph-@%1x").arg(int(ratio)));
    }
}

} // namespace
} // namespace tolvane
