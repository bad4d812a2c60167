/*
 * Exercises the app's own title strip with its three window lights, the choice of the window a
 * light acts on, the removal of the standard title bar, and HostWindowAccessor. SettingsPresenter
 * and OnboardingPresenter are the shared state behind the lights: the windows registered there
 * decide whether a strip counts as key and where a click goes. Focus tests register a window, show
 * it and then activate it, while having none registered is a case with its own expected result.
 * Rendered strips are compared at single points that follow from the strip's fixed layout.
 */
#include "design/QXTitleStrip.h"

#include "design/Appearance.h"
#include "design/HostWindowAccessor.h"
#include "design/InkSurfaces.h"
#include "design/QXScrollView.h"
#include "menubar/OnboardingPresenter.h"
#include "settings/SettingsPresenter.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The presenters are shared between tests, so a window registered in one would change which strips
// are key and which window is targeted in the next; both are cleared after each test, and the
// forced light scheme is given up.
class TitleStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Appearance::shared();
        applyAppAppearance(AppAppearance::light);
    }
    void TearDown() override
    {
        SettingsPresenter::shared().setWindow(nullptr);
        OnboardingPresenter::shared().setWindow(nullptr);
        applyAppAppearance(AppAppearance::system);
    }
    // Activated as the window system would: Qt sends its own events, in its own order.
    static void activate(QWidget* window)
    {
        window->activateWindow();
        // Waits in the event loop, so the focus change has been delivered by the time the caller
        // reads the key state.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
};

// The centres of the three lights in a strip: x 16, 36 and 56 are their left edges.
const QPointF lightCentres[] = { { 22, 20 }, { 42, 20 }, { 62, 20 } };

} // namespace

TEST_F(TitleStripTest, LightsColouredWhenKeyCanvasWhenNotGlyphsWhileTheGroupIsHovered)
{
    QWidget settings;
    SettingsPresenter::shared().setWindow(&settings);
    auto* column = new QVBoxLayout(&settings);
    column->setContentsMargins(0, 0, 0, 0);
    auto* strip = new QXTitleStrip;
    column->addWidget(strip);
    column->addStretch();
    settings.resize(300, 120);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    activate(&settings);
    EXPECT_TRUE(strip->lights()->windowIsKey());
    EXPECT_EQ(strip->height(), 40);
    EXPECT_EQ(strip->lights()->geometry(), QRect(12, 10, 60, 20));
    EXPECT_NEAR(strip->wordmark()->geometry().center().x(), 150, 1);
    // Mouse events pass through the wordmark to the strip as if it were not there.
    EXPECT_TRUE(strip->wordmark()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(strip->accessibleName(), QStringLiteral("tolvane window"));

    const QXWindowButtonKind kinds[] = { QXWindowButtonKind::close, QXWindowButtonKind::miniaturize, QXWindowButtonKind::zoom };
    const QString titles[] = { "Close", "Minimize", "Zoom" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(strip->lights()->light(kinds[i])->toolTip(), titles[i]);
        // Relative to the group, which sits at (12, 10): the first light starts at 12 + 4 = 16 in
        // the strip, the others at 36 and 56, and the centres lie at y = 10 + 4 + 6 = 20, which is
        // where lightCentres samples.
        EXPECT_EQ(strip->lights()->light(kinds[i])->geometry(), QRect(4 + 20 * i, 4, 12, 12));
    }

    // Renders the strip in both schemes at both ratios and compares each light with the wanted
    // state: its own fill when key, the canvas colour when not, and a mark at the centre only with
    // glyphs. The loop ends in dark, so light is put back for the caller.
    const auto checkLights = [&](bool key, bool glyphs, const QString& name) {
        for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
            applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
            for (qreal ratio : { 1.0, 2.0 }) {
                SCOPED_TRACE((name + QStringLiteral(" %1 @%2").arg(int(scheme)).arg(ratio)).toStdString());
                const QImage image = renderWidget(*strip, ratio);
                saveGallery(image, QStringLiteral("QXTitleStrip-%1-%2-@%3x").arg(name, scheme == ColorScheme::dark ? "dark" : "light").arg(int(ratio)));
                const QColor ink = Ink::ink.resolve(scheme);
                EXPECT_EQ(pixelAt(image, { 150, 39.5 }), ink); // the rule along the bottom
                EXPECT_EQ(pixelAt(image, { 5, 5 }), Ink::canvas.resolve(scheme));
                for (int i = 0; i < 3; ++i) {
                    const QPointF c = lightCentres[i];
                    const QColor face = (key ? QXWindowButtons::fill(kinds[i]) : Ink::canvas).resolve(scheme);
                    EXPECT_EQ(pixelAt(image, c + QPointF(-4.75, 0)), ink) << i; // the 2-pt outline
                    // Every glyph crosses the light's centre.
                    const QColor mid = pixelAt(image, c + QPointF(0.1, 0.1));
                    if (glyphs) {
                        EXPECT_FALSE(near(mid, face, 60)) << i; // a 1.25 stroke on a pixel edge blends
                    } else {
                        EXPECT_EQ(mid, face) << i;
                        EXPECT_EQ(pixelAt(image, c + QPointF(0, -3)), face) << i;
                    }
                }
            }
        }
        applyAppAppearance(AppAppearance::light);
    };
    checkLights(true, false, QStringLiteral("key"));

    // The whole padded group shows the glyphs, gaps and border included.
    for (QPoint p : { QPoint(13, 12), QPoint(32, 20), QPoint(42, 20), QPoint(71, 28) }) {
        // The group covers x 12 to 71 and y 10 to 29. (32, 20) lies in the gap between the first
        // light, which ends before 28, and the second, which starts at 36; (71, 28) is in the last
        // column. (150, 36) is on the strip but outside the group.
        QTest::mouseMove(strip, p);
        EXPECT_TRUE(strip->lights()->groupHovering()) << p.x() << "," << p.y();
        QTest::mouseMove(strip, QPoint(150, 36));
        EXPECT_FALSE(strip->lights()->groupHovering()) << p.x() << "," << p.y();
    }
    QTest::mouseMove(strip, QPoint(32, 20));
    checkLights(true, true, QStringLiteral("hovered"));
    QTest::mouseMove(strip, QPoint(150, 36));

    // Another window of the app takes the focus: only the settings and onboarding windows count.
    QWidget other;
    other.resize(100, 100);
    other.show();
    activate(&other);
    EXPECT_FALSE(strip->lights()->windowIsKey());
    checkLights(false, false, QStringLiteral("not-key"));
    QWidget onboarding;
    onboarding.resize(100, 100);
    OnboardingPresenter::shared().setWindow(&onboarding);
    onboarding.show();
    activate(&onboarding);
    // This strip sits in the settings window, yet it is key again: activating either registered
    // window is enough.
    EXPECT_TRUE(strip->lights()->windowIsKey());
}

// As the old window's deactivation comes last, a strip that simply gave up its key state on it
// would end up wrong although the focus is still in one of the two windows. Each move is checked
// on both strips; the unregistered window is what turns them off.
TEST_F(TitleStripTest, TheFocusMovingBetweenSettingsAndOnboardingKeepsBothStripsKey)
{
    // Qt activates the new window before it deactivates the old one.
    QWidget settings;
    QWidget onboarding;
    SettingsPresenter::shared().setWindow(&settings);
    OnboardingPresenter::shared().setWindow(&onboarding);
    QList<QXTitleStrip*> strips;
    for (QWidget* window : { &settings, &onboarding }) {
        auto* column = new QVBoxLayout(window);
        strips << new QXTitleStrip;
        column->addWidget(strips.last());
        window->resize(300, 120);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    const auto keys = [&] { return std::pair { strips[0]->lights()->windowIsKey(), strips[1]->lights()->windowIsKey() }; };
    activate(&settings);
    EXPECT_EQ(keys(), std::pair(true, true));
    activate(&onboarding);
    EXPECT_EQ(keys(), std::pair(true, true));
    activate(&settings);
    EXPECT_EQ(keys(), std::pair(true, true));
    QWidget other;
    other.show();
    activate(&other);
    EXPECT_EQ(keys(), std::pair(false, false));
}

// With no settings window registered a strip starts out as key; with one registered, a strip shown
// afterwards follows that window, which is inactive here.
TEST_F(TitleStripTest, AStripShownWithoutASettingsWindowIsKey)
{
    QXTitleStrip strip;
    strip.resize(300, 40);
    strip.show();
    EXPECT_TRUE(strip.lights()->windowIsKey());

    QWidget settings; // never activated
    SettingsPresenter::shared().setWindow(&settings);
    QXTitleStrip later;
    later.show();
    EXPECT_FALSE(later.lights()->windowIsKey());
}

TEST_F(TitleStripTest, LightsTakeClicksOnlyInTheirCircle)
{
    // The circle has its centre at (6, 6) and a radius of 6. (1, 0) and (11, 0) are about 7.8
    // away, in the corners of the square, and must not count; (0, 6) is exactly 6 away and still
    // does.
    QXTrafficLight light(QXWindowButtonKind::close, true, false, 12);
    int clicks = 0;
    QObject::connect(&light, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&light, Qt::LeftButton, {}, QPoint(1, 0)); // (0, 0) would mean the centre
    QTest::mouseClick(&light, Qt::LeftButton, {}, QPoint(11, 0));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&light, Qt::LeftButton, {}, QPoint(6, 6));
    QTest::mouseClick(&light, Qt::LeftButton, {}, QPoint(0, 6));
    EXPECT_EQ(clicks, 2);
}

// The order is: the clicked window if it is the settings or onboarding window, then the settings
// window, then the onboarding window, then whatever Qt has active. The windows are registered one
// after the other so that each step shows.
TEST_F(TitleStripTest, TargetWindowPrefersTheClickedChromeWindow)
{
    QWidget settings, onboarding, other;
    EXPECT_EQ(targetWindow(&other), QApplication::activeWindow());

    OnboardingPresenter::shared().setWindow(&onboarding);
    EXPECT_EQ(targetWindow(&other), &onboarding);
    EXPECT_EQ(targetWindow(nullptr), &onboarding);

    SettingsPresenter::shared().setWindow(&settings);
    struct Case {
        QWidget* clicked;
        QWidget* expected;
    };
    for (const Case c : { Case { &settings, &settings }, Case { &onboarding, &onboarding }, Case { &other, &settings },
             Case { nullptr, &settings } })
        EXPECT_EQ(targetWindow(c.clicked), c.expected);

    // A light in the onboarding window acts on it, not on the settings window.
    settings.show();
    onboarding.show();
    // Its parent makes onboarding the clicked window, so the click goes there although settings
    // would otherwise come first.
    auto* light = new QXTrafficLight(QXWindowButtonKind::close, true, false, 12, &onboarding);
    light->show();
    QTest::mouseClick(light, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_FALSE(onboarding.isVisible());
    EXPECT_TRUE(settings.isVisible());
}

TEST_F(TitleStripTest, WindowButtonActions)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    performWindowButton(&window, QXWindowButtonKind::zoom);
    EXPECT_TRUE(window.isMaximized());
    performWindowButton(&window, QXWindowButtonKind::zoom);
    EXPECT_FALSE(window.isMaximized());

    performWindowButton(&window, QXWindowButtonKind::miniaturize);
    EXPECT_TRUE(window.isMinimized());
    performWindowButton(&window, QXWindowButtonKind::close);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isMinimized()); // restored first, so it comes back as it was
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    performWindowButton(nullptr, QXWindowButtonKind::close); // no target: nothing
}

TEST_F(TitleStripTest, HidingTheStandardButtonsTwiceKeepsAShownWindowShown)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Changing the flags of a shown window hides it in Qt, so the window has to be shown again for
    // the check below to hold.
    hideStandardWindowButtons(&window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.isVisible());
    // Taken after the first call, since the change of flags may give the window a new native
    // handle; finding the same one afterwards shows that the second call rebuilt nothing.
    QWindow* handle = window.windowHandle();
    hideStandardWindowButtons(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowHandle(), handle); // left alone the second time

    // Windows without a title bar, and widgets that are no window, are left as they are.
    QWidget popup(nullptr, Qt::Popup);
    hideStandardWindowButtons(&popup);
    EXPECT_FALSE(popup.windowFlags().testFlag(Qt::FramelessWindowHint));
    QWidget child(&window);
    hideStandardWindowButtons(&child);
    EXPECT_FALSE(child.isWindow());
    hideStandardWindowButtons(nullptr);
}

TEST_F(TitleStripTest, AScrollerFlushWithTheResizeEdgeKeepsItsWholeRailAndTheCornerStillResizes)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // No margins, so the rail lies right at the window's edge, where a press could also mean a
    // resize.
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    auto* view = new QXScrollView(content);
    column->addWidget(view);
    window.setMinimumSize(200, 150);
    window.resize(300, 240);
    hideStandardWindowButtons(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QXScrollerRail* rail = view->column()->rail();
    ASSERT_TRUE(waitUntil([&] { return rail->isVisible(); }));
    QScrollBar* bar = qobject_cast<QScrollArea*>(view->scrollArea())->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    // Each of the rail's two outermost columns, low on the track: the thumb comes to the press.
    for (const int fromRight : { 1, 3 }) {
        SCOPED_TRACE(fromRight);
        bar->setValue(0);
        const QPoint press(window.width() - fromRight, rail->mapTo(&window, QPoint(0, rail->height() - 20)).y());
        ASSERT_EQ(window.childAt(press), rail);
        // Sent to the native window and not to the rail, so that the press takes the same way
        // through the window as real input and edge handling gets its chance to claim it.
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, press);
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, press);
        // The rail is 240 high and the thumb 240 / 2000 × 240 = 28.8 long: centring it on y = 220
        // gives (220 - 14.4) / (240 - 28.8), about 97% of the way down.
        EXPECT_GT(bar->value(), bar->maximum() / 2);
        EXPECT_EQ(window.size(), QSize(300, 240));
    }

    // The corner is still a resize handle (no window manager here: the window follows by hand).
    const QPoint corner(window.width() - 2, window.height() - 2);
    // Two pixels in from the right, this point is within the rail's columns too, but here the
    // corner wins. Dragging by (30, 20) turns 300 by 240 into 330 by 260.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(window.windowHandle(), corner + QPoint(30, 20));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, corner + QPoint(30, 20));
    EXPECT_EQ(window.size(), QSize(330, 260));
}

TEST_F(TitleStripTest, HostWindowAccessorReportsEachWindowOnce)
{
    std::vector<QWidget*> reported;
    auto first = std::make_unique<QWidget>();
    auto* accessor = new HostWindowAccessor([&](QWidget* w) { reported.push_back(w); }, first.get());
    EXPECT_TRUE(reported.empty()); // on a later turn
    first->show();
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 1; }));
    EXPECT_EQ(reported[0], first.get());
    // Hiding and showing the same window does not make it a new one, so the count must stay at 1.
    for (int i = 0; i < 5; ++i) {
        first->hide();
        first->show();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reported.size(), 1u);

    QWidget second;
    accessor->setParent(&second);
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported[1], &second);

    // A window gone is forgotten, so a new window (even one made at the old address) reports.
    accessor->setParent(first.get());
    // The first window is reported again, because the accessor was in another one in between.
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 3; }));
    // Taken out before the first window goes: a child is deleted with its parent, and the accessor
    // is still needed below.
    accessor->setParent(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(reported.size(), 3u); // in no window: nothing to report
    first.reset();
    EXPECT_EQ(accessor->resolvedWindow(), nullptr);
    auto third = std::make_unique<QWidget>();
    accessor->setParent(third.get());
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 4; }));
    EXPECT_EQ(reported[3], third.get());
}
