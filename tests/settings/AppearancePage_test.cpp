/*
 * Drives the appearance settings page through real mouse clicks and checks what reaches the
 * settings, the raw stored defaults and the page's own widgets. One test works on the model alone;
 * the others share a fixture whose page sits on an AppSettings object, which in turn sits on a
 * UserDefaults object, so a click can be followed down to the stored key. The chrome callback is
 * counted to show when a style choice is announced. The last test renders previews and swatches in
 * each look and measures pixels.
 */
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "platform/UserDefaults.h"
#include "settings/AppearanceModel.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/AppearancePage.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Members are declared in order of dependence: the page refers to settings and settings to
// defaults, so destruction in reverse order never leaves one pointing at a dead object. Keep that
// order when adding fields.
class AppearancePageTest : public test::LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        settings = std::make_unique<AppSettings>(defaults);
        settings->onChromeChange = [this] { ++chromeChanges; };
        page = std::make_unique<AppearancePage>(*settings, nullptr);
        page->resize(760, 900);
    }
    void TearDown() override
    {
        // The page goes before the base fixture tears down, while settings and defaults still
        // exist.
        page.reset();
        LooksTest::TearDown();
    }
    // A click where a person clicks: on whatever lies under the card's centre.
    void clickCard(IslandStyle style)
    {
        IslandStyleCard* card = page->card(style);
        const QPoint centre = card->rect().center();
        QWidget* target = card->childAt(centre) ? card->childAt(centre) : card;
        // The centre is in card coordinates, so it is mapped into the widget that receives the
        // click. When no child covers the centre, the card is its own target and the point stays
        // unchanged.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(card, centre));
    }

    UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppearancePage> page;
    int chromeChanges = 0;
};

TEST(AppearanceModelTest, FooterAndSampleLevels)
{
    EXPECT_EQ(AppearanceModel::defaultsFooter(SessionModifier::shift, std::nullopt),
        QStringLiteral("These tools show while you hold Shift. Drag captures the front window or modal."));
    EXPECT_EQ(AppearanceModel::defaultsFooter(SessionModifier::shift, SessionModifier::control),
        QStringLiteral("These tools show while you hold Shift or Control. Drag captures the front window or modal."));
    const auto& levels = AppearanceModel::previewLevels();
    ASSERT_EQ(levels.size(), 40u);
    EXPECT_DOUBLE_EQ(levels[0], 0.05);
    // The sine's magnitude lies in 0 to 1, so scaling by 0.85 and adding 0.05 gives the 0.05 to
    // 0.90 range checked below. This sample comes to about 0.897, close to the top.
    EXPECT_DOUBLE_EQ(levels[3], std::abs(std::sin(1.65)) * 0.85 + 0.05);
    for (double level : levels) {
        EXPECT_GE(level, 0.05);
        EXPECT_LE(level, 0.90);
    }
}

TEST_F(AppearancePageTest, TheDefaultsFooterFollowsTheHoldKeys)
{
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, std::nullopt), std::nullopt);
    EXPECT_EQ(page->defaultsFooter()->text(),
        QStringLiteral("These tools show while you hold Shift. Drag captures the front window or modal."));
    // The page is not rebuilt between the two changes, so its label has to follow the settings
    // live.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, SessionModifier::option), std::nullopt);
    EXPECT_EQ(page->defaultsFooter()->text(),
        QStringLiteral("These tools show while you hold Shift or Option. Drag captures the front window or modal."));
}

TEST_F(AppearancePageTest, TheSelectedCardStoresTheStyleAgainAndTellsTheIsland)
{
    page->show();
    ASSERT_TRUE(page->card(IslandStyle::classic)->isSelected());
    // Classic is already selected, yet the click must still write the key and fire the callback. A
    // shortcut that skips equal values would break this, unlike the theme picker, which has to
    // skip them.
    clickCard(IslandStyle::classic);
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::islandStyle)), QStringLiteral("classic"));
    EXPECT_EQ(chromeChanges, 1);

    clickCard(IslandStyle::hidden);
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::islandStyle)), QStringLiteral("hidden"));
    EXPECT_EQ(chromeChanges, 2);
    EXPECT_TRUE(page->card(IslandStyle::hidden)->isSelected());
    EXPECT_FALSE(page->card(IslandStyle::classic)->isSelected());
}

TEST_F(AppearancePageTest, ThePickedThemeWritesOnlyWhenItChanges)
{
    page->show();
    auto* segment = page->findChild<InkAppearanceSegment*>();
    ASSERT_NE(segment, nullptr);
    // Picking the theme already in force must leave the key absent, so an untouched default is not
    // turned into a stored choice.
    QTest::mouseClick(segment->segment(settings->appearance()), Qt::LeftButton);
    EXPECT_FALSE(defaults.contains(QString(SettingsKeys::appearance)));
    QTest::mouseClick(segment->segment(AppAppearance::dark), Qt::LeftButton);
    EXPECT_EQ(settings->appearance(), AppAppearance::dark);
    EXPECT_TRUE(defaults.contains(QString(SettingsKeys::appearance)));
    EXPECT_TRUE(segment->segment(AppAppearance::dark)->isSelected());
}

TEST_F(AppearancePageTest, ToolsAndColoursSelectByTheStoredDefaults)
{
    page->show();
    QTest::mouseClick(page->toolButton(AnnotationTool::arrow), Qt::LeftButton);
    EXPECT_EQ(settings->defaultTool(), AnnotationTool::arrow);
    // Checking each tool, not just the arrow, also proves that the earlier selection was dropped.
    for (AnnotationTool tool : AnnotationTools::allCases())
        EXPECT_EQ(page->toolButton(tool)->isSelected(), tool == AnnotationTool::arrow);
    EXPECT_EQ(page->toolButton(AnnotationTool::text)->toolTip(), QStringLiteral("Text"));

    AppearanceColorSwatch* blue = page->swatches().at(4);
    // Guards the fixed index: if the palette order changes, the test stops here instead of
    // clicking another colour.
    ASSERT_EQ(blue->color().name, QStringLiteral("blue"));
    QTest::mouseClick(blue, Qt::LeftButton);
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::defaultColorName)), QStringLiteral("blue"));
    EXPECT_TRUE(blue->isSelected());

    // A name outside the palette selects nothing; all six still show.
    defaults.set(QString(SettingsKeys::defaultColorName), QStringLiteral("mauve"));
    // A second settings object and page are built after the raw write, so they start from the
    // unknown name. The getter must hand it back as it is, not replace it with a palette colour.
    AppSettings stored(defaults);
    AppearancePage other(stored, nullptr);
    ASSERT_EQ(stored.defaultColorName(), QStringLiteral("mauve"));
    ASSERT_EQ(other.swatches().size(), 6);
    for (AppearanceColorSwatch* swatch : other.swatches())
        EXPECT_FALSE(swatch->isSelected());
}

TEST_F(AppearancePageTest, PreviewsAndSwatchesKeepTheirSizesAtBothRatios)
{
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Selecting red gives the ring check below both cases, one selected swatch and five
    // unselected.
    settings->setDefaultColor(InkColor::named(QStringLiteral("red")));
    // A failed ASSERT inside this lambda leaves only the current call of the lambda, not the whole
    // test.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        for (IslandStyle style : allCases<IslandStyle>()) {
            IslandStylePreview* preview = page->card(style)->preview();
            ASSERT_EQ(preview->height(), 28);
            const QImage image = test::renderWidget(*preview, ratio);
            // Something is drawn, and only within the 28-pt band.
            int top = image.height(), bottom = -1, left = image.width(), right = -1;
            // The bounds start inverted, so the first visible pixel sets all four. A blank image
            // leaves bottom at -1, which the assertion after the loop catches.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y).alpha() > 60) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            ASSERT_GE(bottom, 0) << "style " << int(style);
            EXPECT_LE(bottom - top + 1, int(28 * ratio));
            // The preview takes the card's width; a lone part sits in its middle, and the bars
            // stay inside their slot (96 wide alone).
            EXPECT_GT(preview->width(), 200);
            if (style == IslandStyle::minimal) {
                // Bounds are inclusive device pixels, hence the + 1 on the left. At ratio 2 the
                // limit is 96 * 2 + 1 = 193, one pixel of slack.
                EXPECT_LE(right - left + 1, int(96 * ratio) + 1);
            }
            if (style == IslandStyle::minimal || style == IslandStyle::hidden) {
                EXPECT_NEAR((left + right) / 2.0, image.width() / 2.0, 2 * ratio) << "style " << int(style);
            }
        }
        // The ring: 22 across when selected, 18 otherwise; the 16-pt disc inside in its colour.
        for (AppearanceColorSwatch* swatch : page->swatches()) {
            const QImage image = test::renderWidget(*swatch, ratio);
            const int y = image.height() / 2;
            int left = -1, right = -1;
            // Only the outermost ink pixels of the middle row count, so the disc between them does
            // not affect the width. Faint edge pixels are dropped by the alpha limit.
            for (int x = 0; x < image.width(); ++x)
                if (test::near(image.pixelColor(x, y), Ink::ink.current(), 60) && image.pixelColor(x, y).alpha() > 200) {
                    if (left < 0)
                        left = x;
                    right = x;
                }
            // Converts back to points: 44 pixels at ratio 2 make 22. With no ink found both ends
            // stay -1, the width comes out as 1 / ratio, and the next check fails.
            const qreal across = (right - left + 1) / ratio;
            EXPECT_NEAR(across, swatch->isSelected() ? 22 : 18, 1.0) << swatch->color().name.toStdString();
            const QColor centre = image.pixelColor(image.width() / 2, y);
            const InkColor& ink = swatch->color();
            EXPECT_TRUE(test::near(centre, QColor::fromRgbF(float(ink.red), float(ink.green), float(ink.blue)), 4));
        }
        test::saveGallery(test::renderWidget(*page, ratio), QStringLiteral("appearance-page-") + look(scheme, ratio));
    });
}

} // namespace
