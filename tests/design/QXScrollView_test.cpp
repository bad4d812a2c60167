#include "design/QXScrollView.h"

#include "design/Appearance.h"
#include "design/InkSurfaces.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class ScrollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
    }
    void TearDown() override { applyAppAppearance(AppAppearance::system); }
};

QWidget* tallContent(int height)
{
    auto* content = new QWidget;
    content->setFixedHeight(height);
    return content;
}

} // namespace

TEST(QXScrollGeometryTest, ThumbLengthAndOffset)
{
    struct Case {
        QXScrollGeometry geometry;
        qreal track;
        qreal length;
        qreal offset;
    };
    for (const Case& c : {
             Case { { 1000, 100, 0 }, 200, 24, 0 }, // ten viewports: the minimum, not 20
             Case { { 400, 100, 150 }, 100, 25, 37.5 },
             Case { { 400, 100, 900 }, 100, 25, 75 }, // past the end: at the bottom, never beyond
             Case { { 400, 100, -5 }, 100, 25, 0 },
             Case { { 80, 100, 0 }, 100, 100, 0 }, // content shorter than the viewport
             Case { { 0, 0, 0 }, 100, 24, 0 },
         }) {
        SCOPED_TRACE(c.geometry.contentHeight);
        EXPECT_DOUBLE_EQ(c.geometry.thumbLength(c.track, 24), c.length);
        EXPECT_DOUBLE_EQ(c.geometry.thumbOffset(c.track, 24), c.offset);
    }
}

TEST_F(ScrollTest, RailDrawsTheCheckeredThumbInBothSchemesAndRatios)
{
    QXScrollChrome chrome;
    chrome.setGeometry({ 400, 100, 150 });
    QXScrollerRail rail(&chrome);
    rail.resize(10, 100);
    EXPECT_EQ(rail.thumbRect(), QRectF(0, 38, 10, 25)); // 37.5 drawn at 38
    EXPECT_DOUBLE_EQ(rail.paintedOpacity(), 0.55);
    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        const bool dark = scheme == ColorScheme::dark;
        const QColor a = QColor::fromRgb(dark ? Ink::checkerDarkA : Ink::checkerLightA);
        const QColor b = QColor::fromRgb(dark ? Ink::checkerDarkB : Ink::checkerLightB);
        for (qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(QStringLiteral("%1 @%2").arg(dark ? "dark" : "light").arg(ratio).toStdString());
            const QImage tile = checkerImage(scheme, ratio);
            EXPECT_EQ(tile.size(), QSize(4, 4) * ratio);
            EXPECT_EQ(tile.pixelColor(0, 0), b); // B top left and bottom right
            EXPECT_EQ(tile.pixelColor(tile.width() - 1, tile.height() - 1), b);
            EXPECT_EQ(tile.pixelColor(tile.width() - 1, 0), a);

            rail.setPaintedOpacity(1);
            const QImage image = renderWidget(rail, ratio);
            saveGallery(image, QStringLiteral("QXScrollerRail-%1-@%2x").arg(dark ? "dark" : "light").arg(int(ratio)));
            const QColor ink = Ink::ink.resolve(scheme);
            EXPECT_EQ(pixelAt(image, { 0.5, 10 }), ink);
            EXPECT_EQ(pixelAt(image, { 5, 10 }), Ink::scrollTrack.resolve(scheme));
            EXPECT_EQ(pixelAt(image, { 5, 38.5 }), ink); // the thumb's outline, top and bottom
            EXPECT_EQ(pixelAt(image, { 5, 62.5 }), ink);
            EXPECT_EQ(pixelAt(image, { 5, 64 }), Ink::scrollTrack.resolve(scheme));
            // 2-pt cells tiled from the thumb's top left: (2, 40) starts a B cell.
            EXPECT_EQ(pixelAt(image, { 2.25, 40.25 }), b);
            EXPECT_EQ(pixelAt(image, { 3.75, 41.75 }), b);
            EXPECT_EQ(pixelAt(image, { 4.25, 40.25 }), a);
            EXPECT_EQ(pixelAt(image, { 2.25, 42.25 }), a);
            EXPECT_EQ(pixelAt(image, { 4.25, 42.25 }), b);

            rail.setPaintedOpacity(0.55);
            const QImage idle = renderWidget(rail, ratio);
            EXPECT_NEAR(pixelAt(idle, { 5, 10 }).alpha(), 140, 2);
        }
    }
}

TEST_F(ScrollTest, FadeHoverAndDrag)
{
    QXScrollChrome chrome;
    QXScrollerColumn column(&chrome);
    column.resize(10, 100);
    chrome.setGeometry({ 400, 100, 0 });

    chrome.flash();
    EXPECT_TRUE(chrome.visible());
    EXPECT_TRUE(chrome.fadeTimer().isActive());
    EXPECT_EQ(chrome.fadeTimer().interval(), 900);
    EXPECT_DOUBLE_EQ(column.targetOpacity(), 1);
    ASSERT_TRUE(waitUntil([&] { return column.rail()->paintedOpacity() == 1; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return !chrome.visible(); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return column.rail()->paintedOpacity() == 0.55; }, 2000));

    // Hovering holds the rail past the delay; leaving then keeps it until the next flash fades it.
    chrome.setHovering(true);
    EXPECT_TRUE(chrome.visible());
    ASSERT_TRUE(waitUntil([&] { return !chrome.fadeTimer().isActive(); }, 3000));
    EXPECT_TRUE(chrome.visible());
    chrome.setHovering(false);
    QTest::qWait(50);
    EXPECT_TRUE(chrome.visible());
    EXPECT_FALSE(chrome.fadeTimer().isActive());
    chrome.flash();
    ASSERT_TRUE(waitUntil([&] { return !chrome.visible(); }, 3000));

    // A drag shows it; the delay starts again from the release.
    chrome.setDragging(true);
    EXPECT_TRUE(chrome.visible());
    EXPECT_FALSE(chrome.fadeTimer().isActive());
    chrome.flash(); // a scroll during the drag
    ASSERT_TRUE(waitUntil([&] { return !chrome.fadeTimer().isActive(); }, 3000));
    EXPECT_TRUE(chrome.visible());
    chrome.setDragging(false);
    EXPECT_TRUE(chrome.fadeTimer().isActive());
    EXPECT_GT(chrome.fadeTimer().remainingTime(), 700);
    ASSERT_TRUE(waitUntil([&] { return !chrome.visible(); }, 3000));
}

TEST_F(ScrollTest, NoRailWhileTheContentFits)
{
    QXScrollChrome chrome;
    QXScrollerColumn column(&chrome);
    column.resize(10, 100);
    for (auto [content, shown] : { std::pair { 101.0, false }, std::pair { 80.0, false }, std::pair { 102.0, true } }) {
        chrome.setGeometry({ content, 100, 0 });
        EXPECT_EQ(column.railShown(), shown) << content;
        EXPECT_EQ(column.width(), 10);
    }
}

TEST_F(ScrollTest, ContentWidgetFormPublishesFlashesAndScrollsFromTheRail)
{
    auto* content = tallContent(1000);
    QXScrollView view(content);
    view.setGeometry(400, 400, 300, 200); // away from the pointer, whose entry would flash
    const qint64 updates = QXScrollView::railUpdates();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QXScrollChrome* chrome = view.chrome();
    ASSERT_TRUE(waitUntil([&] { return chrome->geometry() == QXScrollGeometry { 1000, 200, 0 }; }));
    ASSERT_FALSE(chrome->hovering());
    EXPECT_TRUE(chrome->visible()); // the first geometry flashes
    EXPECT_GT(QXScrollView::railUpdates(), updates);
    EXPECT_EQ(QXScrollView::railContent(), 1000);
    EXPECT_EQ(content->width(), 300 - Ink::scrollGutter); // pinned to the viewport's width
    EXPECT_EQ(view.column()->geometry(), QRect(290, 0, 10, 200));
    EXPECT_EQ(view.scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A change of height alone does not flash.
    chrome->hide();
    content->setFixedHeight(1200);
    ASSERT_TRUE(waitUntil([&] { return chrome->geometry().contentHeight == 1200; }));
    EXPECT_FALSE(chrome->visible());

    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    bar->setValue(100);
    EXPECT_EQ(chrome->geometry().offset, 100);
    EXPECT_TRUE(chrome->visible());
    EXPECT_EQ(QXScrollView::railOffset(), 100);

    // The rail: 200 high, thumb max(24, 200/1200 × 200) long; a press on the track centres the
    // thumb on the pointer, one near the top scrolls to the very top.
    QXScrollerRail* rail = view.column()->rail();
    const qreal length = 200.0 / 1200 * 200;
    QTest::mousePress(rail, Qt::LeftButton, {}, QPoint(5, 150));
    EXPECT_TRUE(chrome->dragging());
    EXPECT_EQ(bar->value(), int(std::round((150 - length / 2) / (200 - length) * 1000)));
    QTest::mouseRelease(rail, Qt::LeftButton, {}, QPoint(5, 150));
    EXPECT_FALSE(chrome->dragging());
    QTest::mousePress(rail, Qt::LeftButton, {}, QPoint(5, 10));
    QTest::mouseRelease(rail, Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_EQ(bar->value(), 0);

    // A press on the thumb scrolls nothing; dragging keeps the grabbed point under the pointer.
    QTest::mousePress(rail, Qt::LeftButton, {}, QPoint(5, 20));
    EXPECT_EQ(bar->value(), 0);
    QTest::mouseMove(rail, QPoint(5, 60));
    EXPECT_EQ(bar->value(), int(std::round(40 / (200 - length) * 1000)));
    EXPECT_NEAR(rail->thumbRect().top(), 40, 1);
    QTest::mouseRelease(rail, Qt::LeftButton, {}, QPoint(5, 60));
    EXPECT_FALSE(chrome->dragging());
    EXPECT_TRUE(chrome->fadeTimer().isActive());

    // The pointer over the view holds the scroller.
    QTest::mouseMove(view.scrollArea()->viewport(), QPoint(50, 50));
    EXPECT_TRUE(chrome->hovering());
    QTest::mouseMove(view.column(), QPoint(5, 50)); // still over the view
    EXPECT_TRUE(chrome->hovering());
    QTest::mouseMove(&view, QPoint(500, 500));
    EXPECT_FALSE(chrome->hovering());
}

TEST_F(ScrollTest, ItemViewFormFlashesOnlyWhenScrolled)
{
    QStringList rows;
    for (int i = 0; i < 500; ++i)
        rows << QStringLiteral("Row %1").arg(i);
    QStringListModel model(rows);
    auto* list = new QListView;
    list->setModel(&model);
    list->setUniformItemSizes(true);
    QXScrollView view(list);
    EXPECT_TRUE(view.isLazy());
    EXPECT_EQ(view.scrollArea(), list);
    EXPECT_EQ(list->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    view.setGeometry(400, 400, 300, 200); // away from the pointer, whose entry would flash
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QXScrollChrome* chrome = view.chrome();
    ASSERT_TRUE(waitUntil([&] { return chrome->geometry().contentHeight > 5000; }));
    ASSERT_FALSE(chrome->hovering());
    EXPECT_EQ(chrome->geometry().viewportHeight, list->viewport()->height());
    EXPECT_FALSE(chrome->visible());
    EXPECT_TRUE(view.column()->railShown());

    list->verticalScrollBar()->setValue(300);
    EXPECT_EQ(chrome->geometry().offset, 300);
    EXPECT_TRUE(chrome->visible());
}

// An item view whose rows are changed and which is made shorter in the same turn (the command
// palette's list as a query narrows it) lays the rows out only after the resize: its page step
// follows then, and no signal says so. The rail judges the content against the viewport itself.
TEST_F(ScrollTest, AnItemViewShortenedAsItsRowsChangeDrawsNoRailOnceTheyFit)
{
    QStringListModel model({ "one", "two", "three" });
    auto* list = new QListView;
    list->setModel(&model);
    list->setGridSize(QSize(200, 50));
    QXScrollView view(list);
    view.setGeometry(400, 400, 300, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QXScrollChrome* chrome = view.chrome();
    ASSERT_TRUE(waitUntil([&] { return chrome->geometry().viewportHeight == 150; }));
    EXPECT_FALSE(view.column()->railShown());

    for (const auto& [rows, height] : { std::pair { QStringList { "one" }, 50 }, std::pair { QStringList { "one", "two" }, 100 } }) {
        SCOPED_TRACE(height);
        model.setStringList(rows);
        view.setFixedHeight(height);
        // Settled: the list has laid its rows out and the rail has measured the result.
        ASSERT_TRUE(waitUntil([&] {
            return list->verticalScrollBar()->pageStep() == height && chrome->geometry().viewportHeight == height;
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(chrome->geometry().contentHeight, height);
        EXPECT_FALSE(view.column()->railShown());
    }
}

TEST_F(ScrollTest, GalleryOfAScrolledPage)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    for (int i = 0; i < 12; ++i) {
        auto* body = new QWidget;
        auto* inner = new QVBoxLayout(body);
        inner->setContentsMargins(16, 12, 16, 12);
        inner->addWidget(new InkText(QStringLiteral("Card %1").arg(i + 1), InkFont::title(), Ink::ink));
        column->addWidget(new InkCard(body));
    }
    QXScrollView view(page);
    view.resize(260, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.chrome()->geometry().contentHeight > 400; }));
    view.scrollArea()->verticalScrollBar()->setValue(180);
    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
        for (qreal ratio : { 1.0, 2.0 })
            saveGallery(onBackground(renderWidget(view, ratio), Ink::canvas.resolve(scheme)),
                QStringLiteral("QXScrollView-%1-@%2x").arg(scheme == ColorScheme::dark ? "dark" : "light").arg(int(ratio)));
    }
}
