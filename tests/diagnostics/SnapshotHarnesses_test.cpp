/*
 * Checks how the settings snapshot harness reads its requests, words its report lines and decides
 * whether to start. The parsing and formatting functions are called directly with tables of input.
 * The start test puts in a runner that only records each Run, so the folder, the pages and the
 * select callback can be examined without taking pictures. Whether a run has started is state of
 * the whole process and has to be reset around each of these tests.
 */
#include "diagnostics/SnapshotHarnesses.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Page = SettingsPage;

TEST(SettingsSnapshotHarnessTest, PageListKeepsOrderAndRepeatsAndSkipsWhatNamesNoPage)
{
    // Names must match exactly: the space in "home, sound" and the capital in "Home" make those
    // items name no page. An absent value gives the clipboard page, but an empty one gives no
    // pages at all.
    const struct {
        std::optional<QString> tabs;
        QList<Page> pages;
    } cases[] = {
        { std::nullopt, { Page::clipboard } },
        { QStringLiteral("home, sound"), { Page::home } },
        { QStringLiteral("clipboard,,sound"), { Page::clipboard, Page::sound } },
        { QStringLiteral("sound,sound"), { Page::sound, Page::sound } },
        { QStringLiteral("Home,model"), { Page::model } },
        { QStringLiteral(""), {} },
        { QStringLiteral("nothing"), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsSnapshotHarness::pageList(c.tabs), c.pages) << c.tabs.value_or("(absent)").toStdString();
}

TEST(SettingsSnapshotHarnessTest, ContentSizeNeedsExactlyTwoNumbersSplitAtLowerCaseX)
{
    // Pieces that are empty or not finite numbers are dropped before counting. So "880xabcx640"
    // still leaves two numbers, "880x640x2" leaves three and "880xinf" only one. A capital X does
    // not split, which leaves no number.
    const struct {
        std::optional<QString> text;
        std::optional<QSizeF> size;
    } cases[] = {
        { QStringLiteral("880x640"), QSizeF(880, 640) },
        { QStringLiteral("x880x640"), QSizeF(880, 640) },
        { QStringLiteral("880.5x640"), QSizeF(880.5, 640) },
        { QStringLiteral("880xabcx640"), QSizeF(880, 640) },
        { QStringLiteral("880X640"), std::nullopt },
        { QStringLiteral("880x640x2"), std::nullopt },
        { QStringLiteral("880"), std::nullopt },
        { QStringLiteral("880xinf"), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsSnapshotHarness::requestedContentSize(c.text), c.size) << c.text.value_or("(absent)").toStdString();
}

TEST(SettingsSnapshotHarnessTest, LinesPrintSizesWithAPointAndTruncateFitFigures)
{
    // Whole numbers keep one decimal, and further decimals appear only when the value has them.
    EXPECT_EQ(SettingsSnapshotHarness::sizeText(QSizeF(880, 640)), "(880.0, 640.0)");
    EXPECT_EQ(SettingsSnapshotHarness::sizeText(QSizeF(880.5, 0.25)), "(880.5, 0.25)");

    // The verdict uses the exact heights and allows half a point: 600.5 against 600 fits, 600.6
    // scrolls. Both print as doc=600 because the figures are cut, not rounded, just as 700.9
    // becomes 700.
    EXPECT_EQ(SettingsSnapshotHarness::fitLine(Page::home, 600.5, 600, QSizeF(1040, 700.9)),
        "qxfit home doc=600 viewport=600 window=1040x700 FITS");
    EXPECT_EQ(SettingsSnapshotHarness::fitLine(Page::configuration, 600.6, 600, QSizeF(1040, 700)),
        "qxfit configuration doc=600 viewport=600 window=1040x700 SCROLLS");
}

class SettingsSnapshotStartTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        SettingsSnapshotHarness::resetForTesting();
        // The runner takes the place of the real snapshot work and keeps a copy of each run for
        // the test to look at.
        SettingsSnapshotHarness::setRunner([this](SettingsSnapshotHarness::Run run) { runs.append(run); });
    }
    void TearDown() override
    {
        // The runner holds a pointer to this fixture, so it must be gone before the fixture is.
        SettingsSnapshotHarness::setRunner(nullptr);
        SettingsSnapshotHarness::resetForTesting();
        PlatformTest::TearDown();
    }
    QList<SettingsSnapshotHarness::Run> runs;
};

TEST_F(SettingsSnapshotStartTest, StartsOncePerProcessAndOnlyWithAFolder)
{
    QList<Page> selected;
    const auto select = [&selected](Page page) { selected.append(page); };
    // A call without a folder must not use up the one start, or the request below would find it
    // spent.
    SettingsSnapshotHarness::runIfRequested(select);
    EXPECT_TRUE(runs.isEmpty());

    platform().defaults->set(QStringLiteral("QXSnapshotDir"), QStringLiteral("/tmp/shots/"));
    platform().defaults->set(QStringLiteral("QXSnapshotTabs"), QStringLiteral("sound,home"));
    SettingsSnapshotHarness::runIfRequested(select);
    SettingsSnapshotHarness::runIfRequested(select); // the window shown again
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].folder, "/tmp/shots/");
    EXPECT_EQ(runs[0].pages, (QList<Page> { Page::sound, Page::home }));
    // The run carries the caller's callback, so choosing a page through it shows up in the test's
    // own list.
    runs[0].select(Page::model);
    EXPECT_EQ(selected, QList<Page> { Page::model });
}

} // namespace
} // namespace tolvane
