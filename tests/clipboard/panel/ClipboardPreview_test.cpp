/*
 * Checks the preview that stands beside the history list, from the gate that lets requests through
 * to the window that slides in. The gate compares a request's session with the list's current
 * opening. The popover turns an item into text, picture and rows and reports a height, and the
 * placement code finds a frame for that size next to the list. The controller joins these and
 * animates the window. Its tests move time by hand and answer picture loads themselves, so a slide
 * or a late answer can be stopped midway and measured.
 */
#include "clipboard/panel/ClipboardPreviewOwner.h"
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "clipboard/panel/ClipboardPreviewPopover.h"

#include "clipboard/ClipboardStoreFixture.h"
#include "design/AppAppearance.h"
#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "overlay/ChromePanel.h"
#include "support/ManualAnimationDriver.h"
#include "support/PluggedScreen.h"
#include "support/Render.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QGuiApplication>
#include <QPromise>
#include <QSet>
#include <QScreen>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace tolvane::test;

// The first and last copy times are the same fixed moment. It is in local time, so the date rows
// do not depend on the machine's zone.
ClipboardItem textItem(const QString& text, ClipboardItemSource source = ClipboardItemSource::pasteboard)
{
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 26, 53));
    return ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text, source, text, std::nullopt,
        std::nullopt, false, QStringLiteral("fp"), std::nullopt, at, at, 1, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt);
}

// A text item turned into an image: the kind is changed and the text removed. The 1000 × 10 here
// is what the item remembers of itself. The size read from the file's header is passed to the
// popover separately.
ClipboardItem imageItem(const QString& file = QStringLiteral("A.png"))
{
    ClipboardItem item = textItem(QString());
    item.kind = ClipboardPayloadKind::image;
    item.text.reset();
    item.imageFileName = file;
    item.imageWidth = 1000;
    item.imageHeight = 10;
    return item;
}

// --- the owner's gate

TEST(ClipboardPreviewOwner, ShowsOnlyRequestsOfTheOpenSessionAndHidesOnAnEmptyOne)
{
    // Both callbacks write into one list, so the final comparison covers the order of the calls as
    // well as which requests were dropped.
    ClipboardPreviewOwner<QString> owner;
    QStringList calls;
    owner.showPreview = [&](const QString& item) { calls << "show " + item; };
    owner.hidePreview = [&](bool animated) { calls << QStringLiteral("hide %1").arg(animated ? "animated" : "now"); };

    owner.update(QStringLiteral("early"), 0); // the list never opened
    owner.listShown();
    // Each opening gets a session of its own, and requests carry the number they were made under.
    // "late" has the right number but the list is closed, and "stale" comes while the list is open
    // but with the number of the opening before, so both are dropped.
    const quint64 first = owner.session();
    owner.update(QStringLiteral("a"), first);
    owner.listHidden(false);
    owner.update(QStringLiteral("late"), first); // a delayed request of the closed list
    owner.listShown();
    owner.update(QStringLiteral("stale"), first); // of the earlier opening
    owner.update(QStringLiteral("b"), owner.session());
    owner.update(std::nullopt, 12345); // no item hides, whatever the session
    EXPECT_EQ(calls, (QStringList { "show a", "hide now", "show b", "hide animated" }));
    EXPECT_TRUE(owner.isListOpen());
}

// --- the popover's content

class ClipboardPreviewPopoverTest : public PlatformTest {
protected:
    void SetUp() override
    {
        // The look is set after the base has prepared the platform, and TearDown puts it back
        // before the base takes the platform down.
        PlatformTest::SetUp();
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
    }
    void TearDown() override
    {
        applyAppAppearance(AppAppearance::system);
        PlatformTest::TearDown();
    }
    // A member is built together with the fixture, before SetUp picks the light look, so the
    // popover has to take its colours when it paints and not when it is made.
    ClipboardPreviewPopover popover;
};

TEST_F(ClipboardPreviewPopoverTest, HeightsStayWithin120And520)
{
    // The limits apply after rounding up: 120.2 becomes 121, and 519.5 becomes 520, which is still
    // allowed.
    for (const auto& [natural, clamped] : { std::pair { 40.0, 120.0 }, { 120.2, 121.0 }, { 300.0, 300.0 }, { 519.5, 520.0 }, { 900.0, 520.0 } })
        EXPECT_EQ(ClipboardPreviewPopover::clampHeight(natural), clamped) << natural;

    ClipboardItem wordy = textItem(QStringLiteral("x"));
    wordy.applicationName = QString(3000, QLatin1Char('w')); // a value row wraps without limit
    // The natural height stays unclamped, so a caller can tell that the content is taller than the
    // pane that will show it.
    popover.setItem(wordy, std::nullopt);
    EXPECT_GT(popover.naturalHeight(), 520);
    EXPECT_EQ(popover.clampedHeight(), 520);

    // A fractional height rounds up to a whole point.
    QString lines;
    // Fourteen lines fall between the two limits, so the height that comes back is the rounded one
    // and neither bound hides it.
    for (int i = 0; i < 14; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    popover.setItem(textItem(lines), std::nullopt);
    EXPECT_GT(popover.naturalHeight(), 120);
    EXPECT_LT(popover.naturalHeight(), 520);
    EXPECT_EQ(popover.clampedHeight(), std::ceil(popover.naturalHeight()));
}

TEST_F(ClipboardPreviewPopoverTest, LongTextsAreCutTo2000CharactersAnd22Lines)
{
    const QString long5000 = QString(5000, QLatin1Char('a'));
    // The ellipsis comes on top of the 2000 characters kept. A text of exactly 2000 is returned
    // unchanged, as nothing was taken off.
    const QString shown = ClipboardPreviewPopover::previewText(textItem(long5000));
    EXPECT_EQ(shown, QString(2000, QLatin1Char('a')) + QStringLiteral("\u2026"));
    EXPECT_EQ(ClipboardPreviewPopover::previewText(textItem(QString(2000, QLatin1Char('b')))), QString(2000, QLatin1Char('b')));

    popover.setItem(textItem(long5000), std::nullopt);
    // Even the 2000 characters left after the cut wrap to more than 22 lines, so the line limit
    // applies as well as the character limit.
    EXPECT_EQ(popover.textLineCount(), 22);
    EXPECT_TRUE(popover.textTruncated());

    ClipboardItem withPicture = textItem(long5000);
    withPicture.imageFileName = QStringLiteral("P.png");
    // A picture above the text lowers the text's limit from 22 lines to 8, and the picture has a
    // smaller box of its own: 400 × 400 comes down to 160 × 160.
    popover.setItem(withPicture, QSizeF(400, 400));
    EXPECT_EQ(popover.textLineCount(), 8);
    EXPECT_EQ(popover.imageRect().size(), QSizeF(160, 160));

    popover.setItem(textItem(QStringLiteral("short")), std::nullopt);
    EXPECT_EQ(popover.textLineCount(), 1);
    EXPECT_FALSE(popover.textTruncated());
}

TEST_F(ClipboardPreviewPopoverTest, ATextsLineBreaksStartNewLines)
{
    // Unix, Windows and old Mac line ends each start a line; a blank line stays a line.
    for (const QString& text : { QStringLiteral("one\ntwo\n\nfour"), QStringLiteral("one\r\ntwo\r\n\r\nfour"),
                                 QStringLiteral("one\rtwo\r\rfour") }) {
        popover.setItem(textItem(text), std::nullopt);
        // Each text gives "one", "two", a blank line and "four". Counting \r\n as two breaks would
        // add lines to the second text.
        EXPECT_EQ(popover.textLineCount(), 4) << text.toStdString();
        EXPECT_FALSE(popover.textTruncated());
    }
}

TEST(ClipboardPreviewFit, PicturesShrinkIntoTheirBoxAndNeverGrow)
{
    // An empty fitted size stands for a picture that has no usable box.
    struct Case {
        QSizeF image;
        bool textWithImage;
        std::optional<QSize> fitted;
    };
    // The scale is the smaller of the two ratios to a box of 296 × 240, and no more than 1. For
    // 600 × 480 that is 296 / 600, which makes the height 236.8, rounded to 237. For 100 × 1000 it
    // is 240 / 1000, giving 24 × 240. For 10000 × 1 the height would round to 0 and is held at 1.
    const Case cases[] = {
        { { 1000, 10 }, false, QSize(296, 3) },
        { { 100, 50 }, false, QSize(100, 50) }, // smaller than the box: its own size
        { { 600, 480 }, false, QSize(296, 237) },
        { { 100, 1000 }, false, QSize(24, 240) },
        { { 400, 400 }, true, QSize(160, 160) },
        { { 10000, 1 }, false, QSize(296, 1) }, // at least 1
        { { 0, 10 }, false, std::nullopt },
        { { 10, -1 }, false, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipboardPreviewPopover::fittedImageSize(c.image, c.textWithImage), c.fitted)
            << c.image.width() << "x" << c.image.height();
}

TEST_F(ClipboardPreviewPopoverTest, SectionsFollowTheItemsKind)
{
    // An image item: the picture, no text.
    popover.setItem(imageItem(), QSizeF(1000, 10));
    // The content starts 12 in from the pane's corner. The height of 3 is 10 × 0.296, rounded.
    EXPECT_EQ(popover.imageRect(), QRectF(12, 12, 296, 3));
    EXPECT_EQ(popover.textLineCount(), 0);
    EXPECT_FALSE(popover.showsMissingImage());
    // An empty image is how a failed load is reported. The box reserved from the header has to go,
    // and the notice takes its place.
    popover.setImage(QImage()); // the load failed
    EXPECT_TRUE(popover.showsMissingImage());
    EXPECT_TRUE(popover.imageRect().isEmpty());
    popover.setItem(imageItem(), std::nullopt); // unreadable header
    EXPECT_TRUE(popover.showsMissingImage());

    // A file item: its title as text, never a picture.
    ClipboardItem file = textItem(QString());
    file.kind = ClipboardPayloadKind::fileURL;
    file.text.reset();
    // The item also names a picture and a size is passed with it. Both are ignored because the
    // kind decides which sections there are.
    file.filePaths = QStringList { QStringLiteral("/home/u/report.pdf") };
    file.imageFileName = QStringLiteral("stray.png");
    popover.setItem(file, QSizeF(50, 50));
    EXPECT_FALSE(popover.showsMissingImage());
    EXPECT_TRUE(popover.imageRect().isEmpty());
    EXPECT_EQ(popover.textLineCount(), 1);
}

TEST_F(ClipboardPreviewPopoverTest, RowsNameTheSourceContentsAndSize)
{
    using Rows = QList<std::pair<QString, QString>>;
    auto labels = [](const Rows& rows) {
        QStringList names;
        for (const auto& row : rows)
            names << row.first;
        return names;
    };
    // No application is recorded for this item, so the first row falls back to "Copied".
    ClipboardItem copied = textItem(QStringLiteral("hi"));
    popover.setItem(copied, std::nullopt);
    Rows rows = popover.metadataRows();
    EXPECT_EQ(labels(rows), (QStringList { "Application:", "First copy time:", "Last copy time:", "Number of copies:" }));
    EXPECT_EQ(rows[0].second, QStringLiteral("Copied"));
    EXPECT_EQ(rows[3].second, QStringLiteral("1"));

    ClipboardItem transcript = textItem(QStringLiteral("words"), ClipboardItemSource::transcript);
    transcript.imageFileName = QStringLiteral("C.png");
    transcript.copyCount = 12;
    popover.setItem(transcript, QSizeF(10, 10));
    rows = popover.metadataRows();
    EXPECT_EQ(rows[0].second, QStringLiteral("tolvane"));
    EXPECT_EQ(rows[3].second, QStringLiteral("12"));
    // The first four rows are the same for each item here, so mid(4) leaves what this kind of item
    // adds.
    EXPECT_EQ(rows.mid(4), (Rows { { "Contents:", "collage + words" }, { "Paste:", "picture, then words" } }));

    // The same text and picture, but copied from another application: the source alone changes the
    // wording of the contents and drops the paste row.
    ClipboardItem mixed = transcript;
    mixed.source = ClipboardItemSource::pasteboard;
    mixed.applicationName = QStringLiteral("Kate");
    popover.setItem(mixed, QSizeF(10, 10));
    rows = popover.metadataRows();
    EXPECT_EQ(rows[0].second, QStringLiteral("Kate"));
    EXPECT_EQ(rows.mid(4), (Rows { { "Contents:", "text + image" } }));

    ClipboardItem picture = imageItem();
    popover.setItem(picture, QSizeF(1000, 10));
    EXPECT_EQ(popover.metadataRows().last(), (std::pair<QString, QString> { "Dimensions:", "1000 \u00D7 10" }));
    // The row goes by the dimensions stored in the item. With one of them missing it is left out,
    // even though the size from the header is still passed in.
    picture.imageHeight.reset();
    popover.setItem(picture, QSizeF(1000, 10));
    EXPECT_NE(popover.metadataRows().last().first, QStringLiteral("Dimensions:"));
}

TEST(ClipboardPreviewDates, TheLocalesDateWithAShortMonthAndTheTimeWithSeconds)
{
    const QDateTime at(QDate(2025, 3, 14), QTime(21, 26, 53));
    // The same moment in three locales: 21:26 turns into 9:26 PM in the first and keeps its 24
    // hours in the other two, and the order of the date's parts changes with the locale.
    const std::pair<QLocale, QString> cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Mar 14, 2025 9:26:53 PM") },
        { QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("14 Mar 2025 21:26:53") },
        { QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("2025\u5E743\u670814\u65E5 21\u664226\u520653\u79D2") },
    };
    for (const auto& [locale, text] : cases)
        EXPECT_EQ(ClipboardPreviewPopover::dateText(at, locale), text) << locale.name().toStdString();
}

TEST_F(ClipboardPreviewPopoverTest, PaneBorderAndShadowAtRatios1And2)
{
    ClipboardItem picture = imageItem();
    QImage pixels(100, 50, QImage::Format_ARGB32);
    pixels.fill(qRgb(0x20, 0xa0, 0x40));
    for (AppAppearance look : { AppAppearance::light, AppAppearance::dark }) {
        applyAppAppearance(look);
        const ColorScheme scheme = look == AppAppearance::dark ? ColorScheme::dark : ColorScheme::light;
        for (qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(QStringLiteral("%1 @%2x").arg(int(scheme)).arg(ratio).toStdString());
            // Setting the item again drops the pixels the pass before had loaded, so the waiting
            // box can be checked in each pass.
            popover.setItem(picture, QSizeF(100, 50));
            // The order matters: the item settles the natural height, the content height is taken
            // from it, and the size hint then adds the shadow to that.
            popover.setContentHeight(popover.clampedHeight());
            popover.resize(popover.sizeHint());
            QImage image = renderWidget(popover, ratio);
            const qreal h = *popover.contentHeight();
            // The pane is 320 wide, and the shadow adds 3 on the right and 3 below.
            EXPECT_EQ(popover.size(), QSize(323, int(h) + 3));
            const QColor ink = Ink::ink.resolve(scheme), paper = Ink::paper.resolve(scheme),
                         shadow = Ink::paneShadow.resolve(scheme), wash = Ink::wash.resolve(scheme);
            // The 2 pt border, inside the pane.
            EXPECT_EQ(countInRow(image, int(60 * ratio), 0, int(10 * ratio), ink, 4), int(2 * ratio));
            // Just inside the border on either side: it ends at 2 on the left and begins at 318 on
            // the right.
            EXPECT_TRUE(near(pixelAt(image, { 2.5, 60 }), paper));
            EXPECT_TRUE(near(pixelAt(image, { 317.5, 60 }), paper));
            // The 3 pt shadow, right and below, from 3 pt down and across.
            EXPECT_EQ(countInRow(image, int(60 * ratio), int(318 * ratio), int(323 * ratio), shadow, 4)
                    - countInRow(image, int(60 * ratio), int(318 * ratio), int(320 * ratio), shadow, 4),
                int(3 * ratio));
            // The shadow starts 3 down, so this point beside the pane's upper corner is clear,
            // while the one at y 4 is not. The same goes for the lower left corner, where x 1.5
            // lies before the shadow's start.
            EXPECT_EQ(pixelAt(image, { 321.5, 1.5 }).alpha(), 0);
            EXPECT_TRUE(near(pixelAt(image, { 321.5, 4 }), shadow));
            EXPECT_TRUE(near(pixelAt(image, { 160, h + 1.5 }), shadow));
            EXPECT_EQ(pixelAt(image, { 1.5, h + 1.5 }).alpha(), 0);
            // The picture box waits in the wash with a 1 pt rule, then shows the pixels.
            const QRectF box = popover.imageRect();
            // A picture narrower than the pane is centred: (320 - 100) / 2 = 110.
            EXPECT_EQ(box, QRectF(110, 12, 100, 50));
            EXPECT_TRUE(near(pixelAt(image, box.center()), wash));
            EXPECT_TRUE(near(pixelAt(image, { box.left() + 0.5, box.center().y() }), Ink::rule.resolve(scheme)));
            popover.setImage(pixels);
            // The image taken before is a snapshot, so the pixels just set need a new rendering to
            // be seen.
            image = renderWidget(popover, ratio);
            EXPECT_TRUE(near(pixelAt(image, box.center()), QColor(0x20, 0xa0, 0x40)));
            saveGallery(image, QStringLiteral("clipboard-preview-image-%1-@%2x").arg(int(scheme)).arg(int(ratio)));
        }
    }
    applyAppAppearance(AppAppearance::light);
    popover.setItem(textItem(QStringLiteral("A short note copied from the editor, long enough to wrap onto a second line.")), std::nullopt);
    popover.setContentHeight(popover.clampedHeight());
    popover.resize(popover.sizeHint());
    saveGallery(renderWidget(popover, 2), QStringLiteral("clipboard-preview-text-@2x"));
}

// Narrowed to the room beside the list: the text wraps to the pane, the picture box shrinks, the
// border and the shadow follow the pane's edge.
TEST_F(ClipboardPreviewPopoverTest, NarrowedThePaneWrapsItsContentAndShrinksThePicture)
{
    const ClipboardItem text = textItem(QStringLiteral("A note copied from the editor, long enough to wrap onto a few lines "
                                                       "when the preview has to stand narrower beside the list."));
    popover.setItem(text, std::nullopt);
    // Measured at the full width first, as the values to compare the narrowed pane with.
    const int wideLines = popover.textLineCount();
    const qreal wideHeight = popover.naturalHeight();
    const qreal narrow = ClipboardPreviewPopover::narrowestWidth;
    popover.setPaneWidth(narrow);
    EXPECT_GT(popover.textLineCount(), wideLines);
    EXPECT_GT(popover.naturalHeight(), wideHeight);
    popover.setContentHeight(popover.clampedHeight());
    popover.resize(popover.sizeHint());
    // The shadow keeps its 3 points whatever the pane's width.
    EXPECT_EQ(popover.size().width(), int(narrow) + 3);
    const QColor ink = Ink::ink.resolve(ColorScheme::light), shadow = Ink::paneShadow.resolve(ColorScheme::light);
    for (qreal ratio : { 1.0, 2.0 }) {
        const QImage image = renderWidget(popover, ratio);
        // The last 10 points before the right edge hold no text, because the content keeps 12
        // clear there. The ink in that strip is the border that has moved in with the edge.
        EXPECT_EQ(countInRow(image, int(60 * ratio), int((narrow - 10) * ratio), int(narrow * ratio), ink, 4), int(2 * ratio));
        EXPECT_TRUE(near(pixelAt(image, { narrow + 1.5, 60 }), shadow));
        saveGallery(image, QStringLiteral("clipboard-preview-narrowed-@%1x").arg(int(ratio)));
    }
    // A 1000 × 10 picture fills the narrower box, never the 296 of the wide one.
    popover.setItem(imageItem(), QSizeF(1000, 10));
    // The box loses the same 24 of padding as at full width, and the height follows at a hundredth
    // of the box's width, rounded.
    EXPECT_EQ(popover.imageRect(), QRectF(12, 12, narrow - 24, 2));
    // A change of width fits the current picture again without the item being set a second time,
    // so the box grows back to what it was.
    popover.setPaneWidth(ClipboardPreviewPopover::contentWidth);
    EXPECT_EQ(popover.imageRect(), QRectF(12, 12, 296, 3));
}

// --- placement

TEST(ClipboardPreviewPlacement, BesideTheListWithinTheScreen)
{
    const QRect v(0, 0, 1280, 800);
    const QSize size(323, 203);
    struct Case {
        const char* name;
        QRect anchor;
        QRect visible;
        QRect frame;
        bool sitsRight;
    };
    // The first case by numbers: the list ends at 20 + 360 = 380, a gap of 8 puts the preview at
    // 388, and it stands 3 above the list's top, at 97. On the left of a list at 900 it starts at
    // 900 - 8 - 323 = 569. The frame also keeps 8 from the area's edges, so the lowest top it can
    // have here is 800 - 8 - 203 = 589.
    const Case cases[] = {
        { "left half: right of the list", { 20, 100, 360, 400 }, v, { 388, 97, 323, 203 }, true },
        { "right half: left of the list", { 900, 100, 360, 400 }, v, { 569, 97, 323, 203 }, false },
        { "list hanging off the left edge", { -400, 100, 300, 400 }, v, { 8, 97, 323, 203 }, true },
        { "on the right of a screen left of the primary", { -600, 100, 300, 400 }, { -1280, 0, 1280, 800 }, { -931, 97, 323, 203 }, false },
        { "top clamped", { 20, 2, 360, 400 }, v, { 388, 8, 323, 203 }, true },
        { "bottom clamped", { 20, 700, 360, 90 }, v, { 388, 589, 323, 203 }, true },
        { "area too small, clamped clear of the list: right and top limits", { 300, 0, 100, 50 }, { 0, 0, 300, 100 },
            { -31, 8, 323, 203 }, false },
        // Neither side has room: never over the list.
        { "more room below: under the list, its left edge", { 100, 100, 1080, 400 }, v, { 100, 508, 323, 203 }, false },
        { "more room above: over the list's top", { 100, 450, 1080, 300 }, v, { 100, 239, 323, 203 }, false },
        { "above, pulled in to the area's edge", { -100, 450, 880, 300 }, { 0, 0, 800, 800 }, { 8, 239, 323, 203 }, false },
        { "nor above or below: narrowed to the roomier side", { 287, 142, 453, 483 }, { 0, 0, 1024, 768 }, { 8, 139, 271, 203 }, false },
        { "narrowed, right of the list", { 280, 142, 453, 483 }, { 0, 0, 1024, 768 }, { 741, 139, 275, 203 }, true },
    };
    // Whatever way a case was solved, the frame must stay clear of the list. In the narrowed case
    // the room on the left is 287 - 16 = 271 against 1024 - 740 - 16 = 268 on the right, so the
    // left side is taken at that width.
    for (const Case& c : cases) {
        const auto placed = ClipboardPreviewPanelController::place(c.anchor, size, 200, c.visible);
        ASSERT_TRUE(placed) << c.name;
        EXPECT_EQ(placed->frame, c.frame) << c.name;
        EXPECT_EQ(placed->sitsRight, c.sitsRight) << c.name;
        EXPECT_FALSE(placed->frame.intersects(c.anchor)) << c.name;
    }
    // The narrowest pane that still reads, between the area's margin and the list; a point less: none.
    const int narrowest = int(ClipboardPreviewPopover::narrowestWidth) + 3;
    for (const int room : { narrowest, narrowest - 1 }) {
        // The list leaves room on its left and nowhere else: it fills the height but for 8 above
        // and below, and the area ends 8 past its right edge. The + 1 makes up for QRect::right()
        // being one less than the true edge. With one point less on the left there is no place at
        // all.
        const QRect anchor(8 + room + 8, 8, 453, 784);
        const auto placed = ClipboardPreviewPanelController::place(anchor, size, 200, QRect(0, 0, anchor.right() + 1 + 8, 800));
        if (room == narrowest) {
            ASSERT_TRUE(placed);
            EXPECT_EQ(placed->frame, QRect(8, 8, room, 203));
        } else {
            EXPECT_FALSE(placed);
        }
    }
    // The list in the middle of a 640 × 400 screen.
    EXPECT_FALSE(ClipboardPreviewPanelController::place({ 95, 8, 453, 384 }, size, 200, QRect(0, 0, 640, 400)));

    // With no area to fit into, the result is not empty: the full size at the origin, and not on
    // the right.
    const auto nowhere = ClipboardPreviewPanelController::place({ 20, 100, 360, 400 }, size, 200, std::nullopt);
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->frame, QRect(0, 0, 323, 203));
    EXPECT_FALSE(nowhere->sitsRight);
}

TEST(ClipboardPreviewPlacement, TheScreenUnderTheListsCentreElseThePrimary)
{
    // A second screen well away from the first, so no point can belong to both.
    PluggedScreen second(QStringLiteral("second"), QRect(3000, 100, 1000, 700));
    ASSERT_TRUE(second.screen());
    EXPECT_EQ(ClipboardPreviewPanelController::visibleAreaFor(QRect(3600, 200, 360, 400)), QRect(3000, 100, 1000, 700));
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    // This rectangle's centre is on neither screen, so the primary one has to answer.
    EXPECT_EQ(ClipboardPreviewPanelController::visibleAreaFor(QRect(-5000, -5000, 10, 10)), primary);
    // Near the right edge of the second screen: to the left of the list, kept on that screen.
    const QRect anchor(3600, 90, 360, 400);
    const auto placed = ClipboardPreviewPanelController::place(anchor, { 323, 203 }, 200,
        ClipboardPreviewPanelController::visibleAreaFor(anchor));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->frame, QRect(3600 - 8 - 323, 108, 323, 203));
    EXPECT_EQ(placed->sitsRight, false);
}

// --- the panel controller

class ClipboardPreviewPanelTest : public PlatformTest {
protected:
    // The picture source is replaced by tables and promises the test fills in, so a load finishes
    // when the test says so and its request can be looked at.
    void SetUp() override
    {
        PlatformTest::SetUp();
        Appearance::shared();
        ClipboardPreviewPanelController::ImageSource source;
        // A file that is not in the table has no readable header, as for a missing file. The name
        // is read without a check, so this expects items that have one.
        source.headerSize = [this](const ClipboardItem& item) -> std::optional<QSizeF> {
            return headers.contains(*item.imageFileName) ? std::optional(headers[*item.imageFileName]) : std::nullopt;
        };
        // Notes the file and the size asked for. The answer is either an empty image that is ready
        // at once or a promise left open for the test, so promises are numbered by the loads that
        // did not fail at once.
        source.load = [this](const ClipboardItem& item, QSize pixels) {
            loads << *item.imageFileName;
            boxes << pixels;
            if (failsAtOnce.contains(*item.imageFileName))
                return QtFuture::makeReadyFuture(QImage());
            promises.emplace_back(std::make_unique<QPromise<QImage>>());
            promises.back()->start();
            return promises.back()->future();
        };
        preview = std::make_unique<ClipboardPreviewPanelController>(source);
        // Reads the flag at the time of each show, so a test can withdraw the permission in
        // between.
        preview->ownerAllowsShow = [this] { return ownerVisible; };
    }
    void TearDown() override
    {
        // The controller goes first, so that ending the open promises can't reach it. Finishing
        // one that a test has already finished does nothing.
        preview.reset();
        for (auto& promise : promises)
            promise->finish();
        PlatformTest::TearDown();
    }

    // The window is made by the first show. Before that there is nothing to refer to, so this may
    // be used from then on.
    ChromePanel& panel() { return *preview->panel(); }
    // Runs the animations to the moment, then whatever they left posted.
    void advance(int ms)
    {
        // Deferred deletions are not part of an ordinary round of posted events when no event loop
        // is running, so they are asked for by name. Otherwise a widget that had been given up
        // would still exist here.
        driver.advanceBy(ms);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ManualAnimationDriver driver;
    // The list near the left edge of the 800 × 600 offscreen screen.
    const QRect leftList { 20, 60, 300, 400 };
    // To the right of the list: 20 + 300 + 8 = 328, and 3 above its top, 60 - 3 = 57.
    const QPoint leftTopLeft { 328, 57 };
    // Where the preview of the item shown now stands beside the left list.
    QRect leftTarget() const { return QRect(leftTopLeft, preview->panel()->size()); }
    bool ownerVisible = true;
    QHash<QString, QSizeF> headers;
    QSet<QString> failsAtOnce; // their decode has failed before the load is asked for
    QStringList loads;
    QList<QSize> boxes;
    std::vector<std::unique_ptr<QPromise<QImage>>> promises;
    std::unique_ptr<ClipboardPreviewPanelController> preview;
};

TEST_F(ClipboardPreviewPanelTest, AFreshShowSlidesInFromTheListsSide)
{
    // Nothing is built until there is something to show.
    EXPECT_FALSE(preview->panel());
    preview->show(textItem(QStringLiteral("a")), leftList);
    ASSERT_TRUE(preview->panel());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(preview->isShowing());
    EXPECT_TRUE(preview->sitsRight());
    EXPECT_TRUE(panel().windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(panel().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // Starts 12 toward the list, transparent.
    EXPECT_EQ(panel().geometry(), leftTarget().translated(-12, 0));
    EXPECT_EQ(panel().paintedOpacity(), 0);
    // Past the half of the opacity after 90 ms, and at rest by 190. The final value is 0.96, not
    // 1.
    advance(90);
    EXPECT_GT(panel().paintedOpacity(), 0.5);
    advance(100);
    EXPECT_EQ(panel().geometry(), leftTarget());
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
    EXPECT_TRUE(preview->containsGlobalPoint(leftTarget().center()));

    // A list on the right: the preview stands left of it and comes from the right.
    preview->hide(false);
    EXPECT_FALSE(panel().isVisible());
    // The list now stands in the right half of the 800 wide screen. The place to rest is 480 - 8 -
    // 323 = 149, and the slide starts 12 to the right of it, nearer the list.
    preview->show(textItem(QStringLiteral("b")), QRect(480, 60, 300, 400));
    EXPECT_FALSE(preview->sitsRight());
    EXPECT_EQ(panel().geometry().topLeft(), QPoint(480 - 8 - 323 + 12, 57));
}

TEST_F(ClipboardPreviewPanelTest, MovingTheSelectionSwapsInPlaceBehindAShortFade)
{
    preview->show(textItem(QStringLiteral("first")), leftList);
    advance(200);
    const QSize firstSize = panel().size();
    // A show moves this number on, while a repeated animated hide leaves it alone, as a later test
    // checks.
    const quint64 generation = preview->hideGeneration();
    QString many;
    for (int i = 0; i < 20; ++i)
        many += QStringLiteral("line\n");
    preview->show(textItem(many), leftList);
    EXPECT_GT(preview->hideGeneration(), generation);
    // At once, no slide: the new frame and full opacity; the old content fades over the new.
    EXPECT_EQ(panel().geometry().topLeft(), leftTopLeft);
    EXPECT_GT(panel().geometry().height(), firstSize.height());
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
    // The pointer clears itself when the widget is deleted, so it shows whether the fade is still
    // there: yes after 40 ms, gone after 100.
    QPointer<QWidget> fade = preview->swapFade();
    ASSERT_TRUE(fade);
    // The fade carries the old content and so keeps the old pane's size, although the window below
    // it is already taller.
    EXPECT_EQ(fade->size(), firstSize);
    advance(40);
    EXPECT_TRUE(fade);
    advance(60);
    EXPECT_FALSE(fade);
}

TEST_F(ClipboardPreviewPanelTest, AnAnimatedHideSlidesOutTowardTheListThenOrdersOut)
{
    preview->show(textItem(QStringLiteral("a")), leftList);
    advance(200);
    preview->hide(true);
    // The preview counts as gone as soon as the hide begins, while its window stays up for the
    // slide.
    EXPECT_FALSE(preview->isShowing());
    const quint64 generation = preview->hideGeneration();
    preview->hide(true); // a second animated hide does nothing
    EXPECT_EQ(preview->hideGeneration(), generation);
    advance(70);
    EXPECT_TRUE(panel().isVisible());
    // The list is on the left, so the way out leads to a smaller x.
    EXPECT_LT(panel().geometry().x(), leftTarget().x());
    advance(80);
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(ClipboardPreviewPanelTest, ShowingAgainWithinTheSlideOutResumes)
{
    preview->show(textItem(QStringLiteral("a")), leftList);
    advance(200);
    preview->hide(true);
    advance(60);
    // Taken midway as the lower bound for the next show: a fresh slide would start from 0 again.
    const qreal midOpacity = panel().paintedOpacity();
    EXPECT_LT(midOpacity, 0.96);
    preview->show(textItem(QStringLiteral("b")), leftList);
    // From where the slide-out left it, not from the start of a fresh slide.
    EXPECT_GE(panel().paintedOpacity(), midOpacity);
    advance(300);
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(preview->isShowing());
    EXPECT_EQ(panel().geometry(), leftTarget());
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
}

TEST_F(ClipboardPreviewPanelTest, AnImmediateHideDuringTheSlideOutOrdersOutAtOnce)
{
    preview->show(textItem(QStringLiteral("a")), leftList);
    advance(200);
    preview->hide(true);
    advance(40);
    preview->hide(false);
    EXPECT_FALSE(panel().isVisible());
    // The full opacity is back at once even though the slide had already faded the window.
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
    // Runs past the moment the slide-out would have ended, to show that the one cut short leaves
    // no late change behind.
    advance(200);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
    // The next show is a fresh slide-in.
    preview->show(textItem(QStringLiteral("b")), leftList);
    EXPECT_EQ(panel().geometry(), leftTarget().translated(-12, 0));
}

TEST_F(ClipboardPreviewPanelTest, AShowTheOwnerRefusesHidesAtOnce)
{
    preview->show(textItem(QStringLiteral("a")), leftList);
    advance(200);
    ownerVisible = false;
    // A refused show doesn't leave the old item up either: the window goes without a slide, which
    // is why no time is moved on before the checks.
    preview->show(textItem(QStringLiteral("b")), leftList);
    EXPECT_FALSE(preview->isShowing());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(preview->containsGlobalPoint(leftTarget().center()));
}

TEST_F(ClipboardPreviewPanelTest, PicturesArriveForTheItemStillShownOnly)
{
    headers.insert(QStringLiteral("A.png"), QSizeF(1000, 10));
    headers.insert(QStringLiteral("B.png"), QSizeF(100, 100));
    preview->show(imageItem(QStringLiteral("A.png")), leftList);
    // The popover is kept from one show to the next, so this reference also serves for the second
    // item.
    ClipboardPreviewPopover& popover = *preview->popover();
    EXPECT_EQ(popover.imageRect().size(), QSizeF(296, 3)); // from the header, before the pixels
    preview->show(imageItem(QStringLiteral("B.png")), leftList);
    // Promise 0 belongs to A and promise 1 to B, in the order of the loads.
    ASSERT_EQ(loads, (QStringList { "A.png", "B.png" }));

    // A's late answer (a failure) does not reach B's box.
    promises[0]->addResult(QImage());
    promises[0]->finish();
    // Lets the answer through to whoever waits for it. Without this the checks below would pass
    // before the controller had a chance to go wrong.
    QCoreApplication::processEvents();
    EXPECT_FALSE(popover.showsMissingImage());
    EXPECT_EQ(popover.imageRect().size(), QSizeF(100, 100));

    promises[1]->addResult(QImage());
    promises[1]->finish();
    ASSERT_TRUE(waitUntil([&] { return popover.showsMissingImage(); }));
}

TEST_F(ClipboardPreviewPanelTest, APictureIsAskedForAtTheSizeShownAndOneThatFailsLeavesNoTallBox)
{
    // No header: the pane as it is for a missing picture.
    preview->show(imageItem(QStringLiteral("gone.png")), leftList);
    advance(200);
    // The height of a pane with the notice in the picture's place, the measure for the failure
    // below.
    const int withoutPicture = panel().height();
    preview->hide(false);

    headers.insert(QStringLiteral("huge.png"), QSizeF(8000, 5000));
    preview->show(imageItem(QStringLiteral("huge.png")), leftList);
    // 296 / 8000 is 0.037, and 5000 × 0.037 makes 185. Asking for that size spares decoding the
    // whole picture at 8000 × 5000.
    ASSERT_EQ(boxes, QList<QSize> { QSize(296, 185) }); // the box shown, at the screen's ratio of 1
    advance(200);
    EXPECT_GT(panel().height(), withoutPicture + 100);

    // It cannot be decoded after all: the line, in a pane sized for it, where it stood.
    promises[0]->addResult(QImage());
    promises[0]->finish();
    ASSERT_TRUE(waitUntil([&] { return preview->popover()->showsMissingImage(); }));
    advance(200);
    EXPECT_EQ(panel().height(), withoutPicture);
    EXPECT_EQ(panel().geometry().topLeft(), leftTopLeft);
}

TEST_F(ClipboardPreviewPanelTest, APictureThatFailsWhileThePaneSlidesInLeavesTheWindowTheShortPanesSize)
{
    preview->show(imageItem(QStringLiteral("gone.png")), leftList);
    advance(200);
    // The whole frame is kept here and not just the height, as both failures below have to end in
    // the same place.
    const QRect withoutPicture = panel().geometry();
    preview->hide(false);

    // A cut-short file: its header promises a picture that cannot be decoded.
    headers.insert(QStringLiteral("cut.png"), QSizeF(300, 240));
    // The answer is there before show() returns, which is the case where the picture fails before
    // the slide has been given its target.
    failsAtOnce.insert(QStringLiteral("cut.png"));
    preview->show(imageItem(QStringLiteral("cut.png")), leftList);
    EXPECT_TRUE(preview->popover()->showsMissingImage());
    EXPECT_EQ(panel().height(), withoutPicture.height()) << "failed before the slide-in began";
    advance(300);
    EXPECT_EQ(panel().geometry(), withoutPicture);
    preview->hide(false);

    // Failing midway through the slide-in: the window takes the short pane's size at once.
    headers.insert(QStringLiteral("slow.png"), QSizeF(300, 240));
    preview->show(imageItem(QStringLiteral("slow.png")), leftList);
    advance(60);
    // Still in the tall pane, with the slide 60 ms in, so the failure that follows finds both the
    // size and the animation in progress.
    ASSERT_GT(panel().height(), withoutPicture.height() + 100);
    promises.back()->addResult(QImage());
    promises.back()->finish();
    // This wait takes real time, but the slide moves with the hand-driven clock and stays where it
    // was.
    ASSERT_TRUE(waitUntil([&] { return preview->popover()->showsMissingImage(); }));
    EXPECT_EQ(panel().height(), withoutPicture.height());
    advance(300);
    // The slide must end at the short pane's frame: a target kept from before the failure would
    // make the window tall again.
    EXPECT_EQ(panel().geometry(), withoutPicture);
    EXPECT_DOUBLE_EQ(panel().paintedOpacity(), 0.96);
}

TEST_F(ClipboardPreviewPanelTest, AMissingFileSaysSo)
{
    // No header: nothing is loaded, the line stands in the picture's place.
    preview->show(imageItem(QStringLiteral("gone.png")), leftList);
    EXPECT_TRUE(preview->popover()->showsMissingImage());
    EXPECT_TRUE(loads.isEmpty());
}

// The store's own fixture under another name, so the tests below get a real folder with picture
// files in it.
class ClipboardPreviewStoreTest : public ClipboardStoreTest { };

TEST_F(ClipboardPreviewStoreTest, TheStoresPicturesThroughTheHeaderAndAWorker)
{
    auto store = open();
    const auto item = store->ingestCapture(PasteboardCapture::image(pngBytes(600, 480)), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(item);
    const auto source = ClipboardPreviewPanelController::storeImages(*store);
    EXPECT_EQ(source.headerSize(*item), QSizeF(600, 480));
    // An invalid size asks for the picture at its full size.
    EXPECT_EQ(awaitFuture(source.load(*item, QSize())).size(), QSize(600, 480));
    // The decoder keeps the proportions and cuts 236.8 down to 236, one less than the 237 of the
    // box the popover works out for the same picture.
    EXPECT_EQ(awaitFuture(source.load(*item, QSize(296, 240))).size(), QSize(296, 236));
    // The item still names its file, so a size can come only from reading the disk. It has to come
    // back empty now.
    QFile::remove(store->imagePath(*item));
    EXPECT_FALSE(source.headerSize(*item));
    ClipboardItem text = *item;
    // An item that names no picture at all gets the same empty answer as one whose file is gone.
    text.imageFileName.reset();
    EXPECT_FALSE(source.headerSize(text));
}

} // namespace
} // namespace tolvane
