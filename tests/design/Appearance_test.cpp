/*
 * Checks how the light or dark scheme is decided from a forced choice, the desktop's preference
 * and the palette at launch, and how a change travels on to signals, the application palette and
 * painted widgets. The tests of the decision build their own Appearance over a fake desktop, so
 * they share no state. The repaint test must use the shared instance, because applyAppAppearance()
 * acts on that one. There a choice or a desktop change sets the scheme, then the palette, and
 * stock widgets follow only after posted events have run.
 */
#include "design/Appearance.h"

#include "design/DesignTokens.h"
#include "support/FakeDesktopSettings.h"
#include "support/Render.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tolvane;
using tolvane::test::FakeDesktopSettings;

namespace {

// Only the window colour is set; it is the one role these cases vary to stand for a light or a
// dark launch.
QPalette paletteWithWindow(QColor window)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    return p;
}

// Paints itself in the canvas token, as the design system's widgets do.
class CanvasWidget : public QWidget {
protected:
    // The token is read at paint time, so the next render shows a new scheme without the widget
    // being told.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Ink::canvas.current()); }
};

} // namespace

TEST(Appearance, TheStoredChoiceThenTheDesktopThenTheLaunchPaletteDecide)
{
    struct Case {
        const char* name;
        AppAppearance choice;
        std::optional<ColorScheme> desktop;
        // Where a choice or the desktop should decide, this colour is the opposite of the expected
        // scheme, so wrongly falling back to it fails the row.
        QColor launchWindow;
        ColorScheme expected;
    };
    const Case cases[] = {
        { "system, no preference, light launch", AppAppearance::system, std::nullopt, Qt::white, ColorScheme::light },
        { "system, no preference, dark launch", AppAppearance::system, std::nullopt, QColor(0x20, 0x20, 0x20), ColorScheme::dark },
        { "system follows a dark desktop", AppAppearance::system, ColorScheme::dark, Qt::white, ColorScheme::dark },
        { "system follows a light desktop", AppAppearance::system, ColorScheme::light, Qt::black, ColorScheme::light },
        { "light over a dark desktop", AppAppearance::light, ColorScheme::dark, Qt::black, ColorScheme::light },
        { "dark over a light desktop", AppAppearance::dark, ColorScheme::light, Qt::white, ColorScheme::dark },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = std::make_shared<FakeDesktopSettings>();
        // Set before the Appearance exists, so the constructor has to pick up the present value
        // rather than wait for a change.
        desktop->setColorScheme(c.desktop);
        Appearance appearance(desktop, paletteWithWindow(c.launchWindow));
        appearance.setOverride(c.choice);
        EXPECT_EQ(appearance.scheme(), c.expected);
    }
    // A null desktop counts as no preference: the white launch palette gives light.
    Appearance noDesktop(nullptr, paletteWithWindow(Qt::white));
    EXPECT_EQ(noDesktop.scheme(), ColorScheme::light);
}

TEST(Appearance, FollowsTheDesktopAndSignalsOnlyRealChanges)
{
    auto desktop = std::make_shared<FakeDesktopSettings>();
    Appearance appearance(desktop, paletteWithWindow(Qt::white));
    QSignalSpy spy(&appearance, &Appearance::schemeChanged);

    desktop->setColorScheme(ColorScheme::dark);
    // Fatal on purpose: the next line reads the first emission, which must exist.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ColorScheme>(), ColorScheme::dark);
    desktop->setReduceMotion(true); // a change of something else
    EXPECT_EQ(spy.count(), 1);
    appearance.setOverride(AppAppearance::dark); // already dark
    EXPECT_EQ(spy.count(), 1);
    desktop->setColorScheme(ColorScheme::light); // forced dark: still dark
    EXPECT_EQ(spy.count(), 1);
    // Lifting the override uncovers the light desktop set meanwhile, so dark turns to light and
    // the second signal comes now.
    appearance.setOverride(AppAppearance::system);
    EXPECT_EQ(appearance.scheme(), ColorScheme::light);
    EXPECT_EQ(spy.count(), 2);
    desktop->setColorScheme(std::nullopt); // no preference: the light launch palette
    EXPECT_EQ(spy.count(), 2);
}

TEST(Appearance, ThePaletteIsMadeOfTokens)
{
    for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        const QPalette p = Appearance::palette(scheme);
        EXPECT_EQ(p.color(QPalette::Window), Ink::canvas.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::WindowText), Ink::ink.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::Text), Ink::ink.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::ButtonText), Ink::ink.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::Highlight), Ink::ink.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::Base), Ink::fieldFill.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), Ink::inkTertiary.resolve(scheme));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), Ink::inkTertiary.resolve(scheme));
        // The scheme can be read back from a palette built for it, so the two functions must agree
        // on what counts as dark.
        EXPECT_EQ(Appearance::schemeOfPalette(p), scheme);
    }
}

TEST(Appearance, TheStoredAppearanceRepaintsTheAppInItsScheme)
{
    auto desktop = std::make_shared<FakeDesktopSettings>();
    Appearance& shared = Appearance::shared();
    shared.setDesktopSettings(desktop);
    applyAppAppearance(AppAppearance::light);

    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    CanvasWidget painted;
    QWidget plain; // a stock widget paints the palette's window colour
    plain.setAutoFillBackground(true);
    for (QWidget* w : { static_cast<QWidget*>(&painted), &plain })
        w->resize(20, 20);
    // Exact white is the light canvas; both widgets are reused below, so later colours prove a
    // repaint and not a fresh start.
    EXPECT_EQ(test::pixelAt(test::renderWidget(painted, 1), { 5, 5 }), QColor(0xFF, 0xFF, 0xFF));

    QSignalSpy spy(&shared, &Appearance::schemeChanged);
    applyAppAppearance(AppAppearance::dark); // what the settings store does on "app.appearance"
    EXPECT_EQ(spy.count(), 1);
    QCoreApplication::processEvents(); // widgets take the application's palette from a posted event
    for (qreal ratio : { 1.0, 2.0 }) {
        EXPECT_EQ(test::pixelAt(test::renderWidget(painted, ratio), { 5, 5 }), QColor(0x2C, 0x2C, 0x2E));
        EXPECT_EQ(test::pixelAt(test::renderWidget(plain, ratio), { 5, 5 }), QColor(0x2C, 0x2C, 0x2E));
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(0xF2, 0xF2, 0xF2));

    // Back to "system": a dark desktop keeps it dark, a light one turns it light.
    applyAppAppearance(AppAppearance::system);
    desktop->setColorScheme(ColorScheme::dark);
    // No event processing is needed here, since the painted widget asks the token itself; the
    // plain one below needs its palette delivered first.
    EXPECT_EQ(test::pixelAt(test::renderWidget(painted, 1), { 5, 5 }), QColor(0x2C, 0x2C, 0x2E));
    desktop->setColorScheme(ColorScheme::light);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::pixelAt(test::renderWidget(plain, 1), { 5, 5 }), QColor(0xFF, 0xFF, 0xFF));
    // Reports the choice and not its outcome: still system, although light is what shows.
    EXPECT_EQ(appliedAppAppearance(), AppAppearance::system);
}
