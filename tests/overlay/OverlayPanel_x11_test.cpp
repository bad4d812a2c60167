/*
 * Checks against a live X server that the overlay panel covers the screen, passes clicks through,
 * blends its shade and is mapped only while a compositing manager runs. The fixture puts a red
 * window of another client at the bottom; the tests then build the controller, show the overlay
 * and read the outcome through Xlib and root pixels, not just from Qt's own state. X handles
 * requests asynchronously, so expected changes are polled with waitUntil rather than checked at
 * once.
 */
#include "overlay/OverlayPanelController.h"

#include "overlay/OverlayPanel.h"
#include "platform/linux/X11Compositor.h"
#include "platform/linux/X11Displays.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// A window of this process that counts the presses it gets.
class Target final : public QWidget {
public:
    explicit Target(QRect frame) : QWidget(nullptr, Qt::FramelessWindowHint) { setGeometry(frame); }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Over a red window of another client, on the test's own Xvfb.
class OverlayPanelX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<X11Displays>();
        screen = QGuiApplication::primaryScreen();
        display = displayIDOfScreen(screen);
        ASSERT_NE(display, 0u);
        // A second connection, apart from Qt's, for queries and fake input. A fatal failure in
        // SetUp skips the test body but still runs TearDown, which is why that checks x before
        // closing it.
        x = XOpenDisplay(nullptr);
        ASSERT_TRUE(x);
        below = std::make_unique<XClientWindow>(screen->geometry(), QStringLiteral("tolvane-red"), QStringLiteral("TolvaneRed"));
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        below->setBackground(red);
        below->map();
    }
    void TearDown() override
    {
        overlay.reset();
        if (x)
            XCloseDisplay(x);
        PlatformTest::TearDown();
    }
    void makeOverlay()
    {
        platform().compositor = std::make_shared<X11Compositor>();
        overlay = std::make_unique<OverlayPanelController>();
    }
    quint32 panelWindow() const
    {
        OverlayPanel* panel = overlay->panel(display);
        // Zero stands for no panel or a hidden one.
        return panel && panel->isVisible() ? quint32(panel->winId()) : 0;
    }
    bool panelViewable() const
    {
        const quint32 w = panelWindow();
        // Qt can count the panel as visible before the server has mapped it, so the server is
        // asked too.
        return w && isWindowViewable(w);
    }
    // Reads the root window, so the colour is what ended up on the screen, not what the panel
    // painted.
    QColor rootAt(QPoint p) const { return QColor(grabRootPixels(QRect(p, QSize(1, 1))).pixel(0, 0)); }

    QScreen* screen = nullptr;
    quint32 display = 0;
    Display* x = nullptr;
    std::unique_ptr<XClientWindow> below;
    std::unique_ptr<OverlayPanelController> overlay;
};

TEST_F(OverlayPanelX11Test, WithACompositorThePanelCoversTheScreenLetsClicksThroughAndBlendsTheShade)
{
    XCompositingManager compositing;
    ASSERT_TRUE(compositing.start());
    makeOverlay();
    Target target(QRect(40, 40, 120, 80));
    target.show();
    ASSERT_TRUE(waitUntil([&] { return isWindowViewable(quint32(target.winId())); }));

    overlay->show();
    ASSERT_TRUE(waitUntil([&] { return panelViewable(); }));
    XWindowAttributes attributes {};
    ASSERT_TRUE(XGetWindowAttributes(x, panelWindow(), &attributes));
    EXPECT_TRUE(attributes.override_redirect);
    const QRect g = screen->geometry();
    EXPECT_EQ(QRect(attributes.x, attributes.y, attributes.width, attributes.height), g);
    // Starts at -1 so that the 0 expected below has to come from the call.
    int count = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(x, panelWindow(), ShapeInput, &count, &ordering);
    EXPECT_EQ(count, 0); // no input shape: the pointer goes through
    if (input)
        XFree(input);

    // A click on the window below the panel reaches it.
    XTestFakeMotionEvent(x, -1, 100, 80, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    // Xlib buffers requests; without the flush the fake events could sit in this connection during
    // the wait.
    XFlush(x);
    EXPECT_TRUE(waitUntil([&] { return target.presses == 1; }));
    // The target spans x 40 to 159 and y 40 to 119, so it would cover the red sampled at (100,
    // 100) below.
    target.hide();

    MarkupDrawing drawing;
    // Spans x 200 to 500 and y 150 to 350: (350, 250) is its centre, and (100, 100) lies outside,
    // under the shade. Red there becomes 255 * (1 - 0.22) = 198.9, read as 199.
    drawing.selectionRect = QRectF(200, 150, 300, 200);
    drawing.display = display;
    overlay->update(drawing);
    // The compositor blends the 0.22 shade over red; the hole stays clear.
    EXPECT_TRUE(waitUntil([&] { return rootAt(QPoint(100, 100)).red() == 199; })) << rootAt(QPoint(100, 100)).name().toStdString();
    EXPECT_EQ(rootAt(QPoint(350, 250)), QColor(Qt::red));
    EXPECT_EQ(rootAt(QPoint(100, 100)).green(), 0);
}

TEST_F(OverlayPanelX11Test, ThePanelIsMappedOnlyWhileACompositorRuns)
{
    ASSERT_FALSE(compositingSelectionOwned());
    makeOverlay();
    overlay->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panelViewable());
    EXPECT_TRUE(overlay->visiblePanelWindowIDs().isEmpty());

    XCompositingManager compositing;
    ASSERT_TRUE(compositing.start());
    ASSERT_TRUE(waitUntil([&] { return panelViewable(); }));
    // Kept for the checks below, because panelWindow() gives 0 once the panel is hidden.
    const quint32 window = panelWindow();
    EXPECT_EQ(overlay->visiblePanelWindowIDs(), QList<quint32> { window });

    ASSERT_TRUE(compositing.stop());
    EXPECT_TRUE(waitUntil([&] { return !isWindowViewable(window); }));
    ASSERT_TRUE(compositing.start());
    EXPECT_TRUE(waitUntil([&] { return isWindowViewable(window); }));
}

} // namespace
