/*
 * Feeds the performance page an invented machine and checks what it prints and paints, and when it
 * measures again. The fixture's sources are functions over its own fields, so a test changes the
 * app's memory or writes a model file, triggers a refresh, and reads the result from the page's
 * texts and meters. The sources must be filled in before a page is made, because construction
 * already takes a measurement. A count of memory reads tells whether a refresh really ran, apart
 * from what the timer reports.
 */
#include "design/DesignTokens.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "settings/pages/PerformancePage.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

class PerformancePageTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(root.filePath(QStringLiteral("whisper")));
        // The field is read through this at call time, so assigning to app later changes what the
        // next refresh sees; the count goes up once per read.
        sources.appBytes = [this] {
            ++appReads;
            return app;
        };
        sources.physicalBytes = [] { return 8 * GiB; };
        sources.processorCount = [] { return 8; };
        sources.modelReady = [] { return false; };
        sources.whisperModelsFolder = root.filePath(QStringLiteral("whisper"));
        sources.parakeetModelsFolder = root.filePath(QStringLiteral("parakeet")); // missing
    }
    void addModelFile(qint64 bytes)
    {
        // The size is part of the name, so files of different sizes stand side by side, while a
        // second one of the same size would overwrite the first.
        QFile file(root.filePath(QStringLiteral("whisper/model-%1.bin").arg(bytes)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    std::unique_ptr<PerformancePage> shownPage()
    {
        auto page = std::make_unique<PerformancePage>(sources, clock());
        page->resize(900, 760);
        page->show();
        // EXPECT, not ASSERT: gtest's fatal assertions return without a value, so they can't be
        // used in a function that returns the page.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }

    QTemporaryDir root;
    MachineSources sources;
    std::uint64_t app = 4 * GiB;
    int appReads = 0;
};

TEST_F(PerformancePageTest, RefreshesEveryTwoSecondsOnlyWhileShown)
{
    PerformancePage page(sources, clock());
    EXPECT_EQ(appReads, 1); // measured on creation
    EXPECT_FALSE(page.refreshTimer().isActive());
    EXPECT_EQ(page.refreshTimer().interval(), 2000);

    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(page.refreshTimer().isActive());
    EXPECT_EQ(appReads, 2); // the first refresh runs at once

    page.hide();
    EXPECT_FALSE(page.refreshTimer().isActive());
    page.show();
    EXPECT_TRUE(page.refreshTimer().isActive());
    EXPECT_EQ(appReads, 3);
}

TEST_F(PerformancePageTest, TilesShowTheSnapshotAndRefreshWalksTheModelsAtOnce)
{
    auto page = shownPage();
    EXPECT_EQ(page->valueText(0)->text(), QStringLiteral("4096 MB"));
    EXPECT_EQ(page->valueText(1)->text(), QStringLiteral("8192 MB"));
    EXPECT_EQ(page->captionText(1)->text(), QStringLiteral("8 processors"));
    EXPECT_EQ(page->valueText(2)->text(), QStringLiteral("0.0 MB"));
    EXPECT_EQ(page->captionText(2)->text(), QStringLiteral("Not loaded"));
    EXPECT_EQ(page->sentenceText()->text(),
        QStringLiteral("tolvane is using about 50% of the memory in this computer. The model is not loaded yet."));

    addModelFile(3 * MiB);
    app = 1 * GiB;
    clock().advance(1);
    // Nothing waits after the click, so the new measurement and the walk over the model folders
    // must both be finished when the click returns.
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton, {}, page->refreshButton()->rect().center());
    EXPECT_EQ(page->valueText(2)->text(), QStringLiteral("3.0 MB"));
    EXPECT_EQ(page->valueText(0)->text(), QStringLiteral("1024 MB"));
    // 1 GiB of 8 GiB is 12.5%, which the sentence shows rounded up to 13.
    EXPECT_TRUE(page->sentenceText()->text().contains(QStringLiteral("about 13%")));
}

TEST_F(PerformancePageTest, TilesAreTallWithTenSegmentMetersAndASliverForNothing)
{
    auto page = shownPage();
    // App memory at half the machine, the machine full, no models: 5, 10 and the one-cell sliver.
    const int lit[] = { 5, 10, 1 };
    everyLook([&](ColorScheme, qreal ratio) {
        const QImage image = onBackground(renderWidget(*page, ratio), Ink::paper.current());
        const QColor ink = Ink::ink.current();
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE(t);
            EXPECT_GE(page->valueText(t)->parentWidget()->height(), 88);
            const InkSegmentMeter* meter = page->meter(t);
            ASSERT_EQ(meter->segments(), 10);
            // The meter spans the tile's column, not just its natural width.
            const QWidget* face = meter->parentWidget()->parentWidget();
            EXPECT_NEAR(meter->width(), face->width() - 2 * Ink::tilePadding, 1);
            EXPECT_GT(meter->width(), meter->sizeHint().width());
            EXPECT_EQ(meter->litSegments(), lit[t]);
            for (int i = 0; i < 10; ++i) {
                const QPointF centre = meter->mapTo(page.get(), meter->segmentRect(i).center());
                // Compares both ways: with 5 lit, the centres of segments 0 to 4 must be ink and
                // those of 5 to 9 must not.
                EXPECT_EQ(near(pixelAt(image, centre), ink, 40), i < lit[t]) << "segment " << i;
            }
        }
    });
}

} // namespace
