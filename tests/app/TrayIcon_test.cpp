/*
 * Checks which colour the tray icon gets, first in the pure choice from tray, panel and desktop
 * scheme, then in the pixels of the icon a running app shows. The fixture puts a fake desktop and
 * a fake tray appearance into the platform before the app is built, and the test changes them
 * afterwards to see the icon follow. Legibility is judged by a contrast ratio of at least 3
 * against a sample panel colour, so the exact shade of the glyph may change without breaking the
 * test.
 */
#include "app/ScrivoltApp.h"

#include "app/AppSettings.h"
#include "app/TrayIconTint.h"
#include "platform/TrayAppearance.h"
#include "support/FakeDesktopSettings.h"
#include "support/FakeEventTap.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakePasteboard.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace tolvane;

// The app's resources live in a static library.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace {

const QColor kDarkPanel(0x20, 0x20, 0x20);
const QColor kLightPanel(0xF0, 0xF0, 0xF0);

class FakeTrayAppearance final : public TrayAppearance {
public:
    std::optional<QColor> foreground;
    std::optional<QColor> around;
    std::optional<QColor> trayForeground() const override { return foreground; }
    std::optional<QColor> colorAround(const QRect&) const override { return around; }
    // Setting the two fields tells nobody. The app hears of a new value through this signal, so a
    // test sets the field first and then announces it.
    void announce() { Q_EMIT changed(); }
};

// The mean colour of the icon's opaque pixels at 22 px.
QColor glyphColor(const QIcon& icon)
{
    // A fixed pixel format gives plain 8-bit channels with alpha, whatever the icon's own pixmap
    // uses.
    const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Smoothed edge pixels are left out, so the mean is that of the solid glyph.
            if (c.alpha() < 250)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    // With no opaque pixel the result is an invalid colour, which the caller can tell from black
    // by isValid.
    if (n == 0)
        return {};
    // The division truncates, but a glyph of one colour comes back exactly: n pixels of green 200
    // add up to 200 * n, and that over n is 200.
    return QColor(int(r / n), int(g / n), int(b / n));
}

} // namespace

TEST(TrayIconTint, TheTraysColourElseTheFormThatStandsOutFromThePanelElseTheDesktopsScheme)
{
    const QColor light = QColor::fromRgba(TrayIconTint::lightForm), dark = QColor::fromRgba(TrayIconTint::darkForm);
    const QColor red(200, 30, 30);
    // The three optional values are the inputs in order of precedence. In the first row all are
    // known and the tray's red wins over a light panel and a dark scheme; in the second the dark
    // panel wins over a light scheme.
    const struct {
        const char* name;
        std::optional<QColor> foreground;
        std::optional<QColor> panel;
        std::optional<ColorScheme> scheme;
        QColor expected;
        std::optional<QColor> behind; // the panel the choice must stand out from
    } cases[] = {
        { "the tray names a colour", red, kLightPanel, ColorScheme::dark, red, std::nullopt },
        { "a dark panel", std::nullopt, kDarkPanel, ColorScheme::light, light, kDarkPanel },
        { "a light panel", std::nullopt, kLightPanel, ColorScheme::dark, dark, kLightPanel },
        { "a mid-grey panel", std::nullopt, QColor(0x80, 0x80, 0x80), std::nullopt, dark, QColor(0x80, 0x80, 0x80) },
        { "no place, a dark desktop", std::nullopt, std::nullopt, ColorScheme::dark, light, kDarkPanel },
        { "no place, a light desktop", std::nullopt, std::nullopt, ColorScheme::light, dark, kLightPanel },
        { "nothing known", std::nullopt, std::nullopt, std::nullopt, light, kDarkPanel },
    };
    for (const auto& c : cases) {
        const QColor chosen = TrayIconTint::choose(c.foreground, c.panel, c.scheme);
        EXPECT_EQ(chosen, c.expected) << c.name;
        // A colour named by the tray is taken as it is, so that row has no panel to be measured
        // against.
        if (c.behind) {
            EXPECT_GE(TrayIconTint::contrastRatio(chosen, *c.behind), 3.0) << c.name;
        }
    }
    // The two ends of the scale: black on white gives (1 + 0.05) / (0 + 0.05) = 21, and a colour
    // on itself gives 1.
    EXPECT_NEAR(TrayIconTint::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(TrayIconTint::contrastRatio(kDarkPanel, kDarkPanel), 1.0, 1e-9);
}

class TrayIconTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        initResources();
        platform().hotKeys = std::make_shared<test::FakeHotKeyRegistry>();
        platform().eventTap = std::make_shared<test::FakeEventTap>();
        platform().pasteboard = std::make_shared<test::FakePasteboard>();
        desktop = std::make_shared<test::FakeDesktopSettings>();
        tray = std::make_shared<FakeTrayAppearance>();
        // The platform and the fixture share the same two objects, so a test can alter them while
        // the app is using them.
        platform().desktopSettings = desktop;
        platform().trayAppearance = tray;
    }
    std::shared_ptr<test::FakeDesktopSettings> desktop;
    std::shared_ptr<FakeTrayAppearance> tray;
};

// A mask is drawn as it comes by XEmbed and StatusNotifier trays: a black glyph on a dark panel.
TEST_F(TrayIconTest, TheGlyphStandsOutFromADarkDesktopsPanelWhateverTheAppsTheme)
{
    desktop->setColorScheme(ColorScheme::dark);
    ScrivoltApp app;
    // The app's theme is set against the desktop's. A glyph that followed the app instead would be
    // chosen for a light panel and fail on the dark one.
    AppSettings::shared().setAppearance(AppAppearance::light);
    app.updateTrayIcon();
    EXPECT_FALSE(app.statusItem().icon().isMask());
    const QColor glyph = glyphColor(app.statusItem().icon());
    // Stops here if the icon has no opaque pixel, as the contrast of an invalid colour would mean
    // nothing.
    ASSERT_TRUE(glyph.isValid());
    EXPECT_GE(TrayIconTint::contrastRatio(glyph, kDarkPanel), 3.0) << glyph.name().toStdString();

    // The desktop turns light: the glyph follows.
    desktop->setColorScheme(ColorScheme::light);
    // No call to updateTrayIcon comes before this, so the change of the scheme alone has to redraw
    // the icon.
    const QColor after = glyphColor(app.statusItem().icon());
    EXPECT_GE(TrayIconTint::contrastRatio(after, kLightPanel), 3.0) << after.name().toStdString();

    // A tray that names its foreground is obeyed, as soon as it says so.
    tray->foreground = QColor(0, 200, 0);
    tray->announce();
    // The new colour may take a few turns of the event loop to arrive, so it is awaited before the
    // pixels are read.
    ASSERT_TRUE(test::waitUntil([&] { return app.trayIconColor() == QColor(0, 200, 0); }, 2000));
    EXPECT_EQ(glyphColor(app.statusItem().icon()), QColor(0, 200, 0));
}
