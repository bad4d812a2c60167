/*
 * Checks the floating island and toolbar panels on a live X server, comparing what the host and Qt
 * report with what the server holds. The first fixture joins an event tap, a markup session and a
 * panel host, shows the chrome, then reads frames and stacking over a separate connection and
 * injects presses and keys through XTEST. The second installs a fake compositor and splits the
 * display into two monitors of different ratios, to follow a panel's shape and size between them.
 * The server and Qt catch up with requests asynchronously, so results that depend on this are
 * polled with waitUntil.
 */
#include "overlay/ChromePanel.h"
#include "overlay/MarkupToolbar.h"
#include "overlay/PanelChromeHost.h"
#include "platform/linux/X11EventTap.h"
#include "session/SessionMarkup.h"
#include "support/FakeChrome.h"
#include "support/FakeShareableContent.h"
#include "support/OffscreenDisplay.h"
#include "support/RecordingMarkupCanvas.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Answers as a session that is recording, with an idle pointer and no known mouse location, and
// ignores commit, undo and redo. The tests read the chosen tool from SessionMarkup, so nothing has
// to be kept here.
class RecordingHost final : public SessionMarkupHost {
public:
    bool isRecording() const override { return true; }
    bool isIdle() const override { return false; }
    PointerHold pointerHold() const override { return PointerHold::idle; }
    void abandonCapturePress() override { }
    std::optional<DisplayPoint> mouseLocation() const override { return std::nullopt; }
    void commitMarkupGroup() override { }
    int groupCount() const override { return 0; }
    int redoGroupCount() const override { return 0; }
    void undoGroup() override { }
    void redoGroup() override { }
};

// Gives the island a content of constant size, so its frame depends on no font or text. 227 by 43
// is the minimal style at rest, 224 by 40, plus the 3 that the island layout adds to each
// dimension for its panel.
class FixedView final : public QWidget {
public:
    QSize sizeHint() const override { return { 227, 43 }; }
};

// The X server's view of the desktop, on a connection of its own.
class XView {
public:
    // A null name makes Xlib take the display from the DISPLAY environment variable.
    XView() : m_display(XOpenDisplay(nullptr)) { }
    ~XView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // The children of the root window, bottom to top.
    QList<quint32> stacking() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        QList<quint32> order;
        // A zero status leaves the list empty. Xlib allocates the child array, so the ids are
        // copied out before XFree releases it.
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                order.append(quint32(children[i]));
            XFree(children);
        }
        return order;
    }
    QRect frame(quint32 window) const
    {
        XWindowAttributes a {};
        if (!XGetWindowAttributes(m_display, window, &a))
            return {};
        int x = 0, y = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent window, so the window's own
        // origin is translated to root coordinates instead. The result holds even for a window
        // that has been reparented.
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }
    // A mapped input-only window: what the session tap takes the pointer with.
    bool isMappedInputOnly(quint32 window) const
    {
        XWindowAttributes a {};
        // IsViewable also requires every ancestor to be mapped, so a mapped window inside an
        // unmapped parent does not count.
        return XGetWindowAttributes(m_display, window, &a) && a.c_class == InputOnly && a.map_state == IsViewable;
    }
    void press(QPoint at)
    {
        // Screen -1 means the one the pointer is on. The motion must go first, because a fake
        // button event carries no position and lands wherever the pointer is. The flush sends
        // requests that Xlib could otherwise leave in its buffer.
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void moveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XFlush(m_display);
    }
    void keyDown(KeySym key) { key_(key, True); }
    void keyUp(KeySym key) { key_(key, False); }

private:
    void key_(KeySym key, Bool down)
    {
        // XTEST takes key codes, not symbols, so the symbol is looked up in the current keyboard
        // mapping.
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), down, CurrentTime);
        XFlush(m_display);
    }
    Display* m_display;
};

class ChromePanelsX11Test : public PlatformTest {
protected:
    // The tap is put into the platform and started before the host exists, and markup is built
    // before the host is attached, because the toolbar factory dereferences it.
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_TRUE(compositor.start());
        tap = std::make_shared<X11EventTap>();
        platform().eventTap = tap;
        // Passing every event means the session claims no press, so a press that the tap grabs
        // over the chrome is let go to the chrome.
        ASSERT_TRUE(tap->start([](const TapEvent&) { return TapVerdict::Pass; }));
        markup = std::make_unique<SessionMarkup>(&session, std::make_shared<RecordingOverlay>(log),
            std::make_shared<RecordingChromeHost>(log), std::make_shared<RecordingMarkupCanvas>());
        host = std::make_unique<PanelChromeHost>();
        host->attach({ .island = [] { return new FixedView; },
            .toolbar = [this] { return new MarkupToolbar(*markup); }, .islandSize = {} });
        screen = QGuiApplication::primaryScreen()->availableGeometry();
        view.moveTo(screen.center());
    }
    // The host goes first: its toolbar was built with a reference to markup, which must still
    // exist while the panels are destroyed.
    void TearDown() override
    {
        host.reset();
        tap->stop();
        markup.reset();
        PlatformTest::TearDown();
    }
    // Shows both panels and returns once the server has caught up. Being viewable is not enough,
    // since a move can still be pending, so it also waits until the server's toolbar frame equals
    // Qt's geometry; the tests read frames right afterwards.
    void showChrome()
    {
        host->armIslandFadeIn();
        host->showIsland(false, QSizeF(227, 43));
        host->setToolbarAlpha(1);
        host->reposition();
        ASSERT_TRUE(waitUntil([&] {
            return isWindowViewable(host->islandPanel()->windowID()) && isWindowViewable(host->toolbarPanel()->windowID())
                && view.frame(host->toolbarPanel()->windowID()) == host->toolbarPanel()->geometry();
        }));
    }

    XCompositingManager compositor;
    XView view;
    CallLog log = std::make_shared<QStringList>();
    // Markup is built with the address of this object, so it is declared earlier and thus
    // destroyed later.
    RecordingHost session;
    std::unique_ptr<SessionMarkup> markup;
    std::shared_ptr<X11EventTap> tap;
    std::unique_ptr<PanelChromeHost> host;
    QRect screen;
};

TEST_F(ChromePanelsX11Test, ChromeSitsAtTheScreenEdgesAndItsQueriesAreTheXWindows)
{
    showChrome();
    const quint32 island = host->islandPanel()->windowID();
    const quint32 toolbar = host->toolbarPanel()->windowID();
    const QRect islandFrame = view.frame(island);
    EXPECT_EQ(islandFrame.top(), screen.top() + 5);
    // 112 is half of 224, the panel's 227 less the extra 3, so it is the island proper that is
    // centred and not the whole panel. The tolerance of 1 absorbs rounding on odd and even widths.
    EXPECT_NEAR(islandFrame.left() + 112, screen.center().x(), 1);
    const QRect toolbarFrame = view.frame(toolbar);
    EXPECT_EQ(toolbarFrame.size(), QSize(571, 54));
    // QRect::bottom() is the last row inside, one less than the edge, hence the + 1 on both sides.
    // On an available area from 0 to 1080 the toolbar's lower edge is at 1068, a gap of 12, and
    // its top is at 1014.
    EXPECT_EQ(toolbarFrame.bottom() + 1, screen.bottom() + 1 - 12);
    EXPECT_NEAR(toolbarFrame.center().x(), screen.center().x(), 1);

    // The order counts as well: the island comes before the toolbar in both lists.
    EXPECT_EQ(host->visibleChromeWindowIDs(), (QList<quint32> { island, toolbar }));
    EXPECT_EQ(host->visibleChromeFrames(), (QList<QRectF> { QRectF(islandFrame), QRectF(toolbarFrame) }));

    host->hideToolbarNow();
    host->dismissIsland(false, false, {});
    // The host's lists must be empty as soon as the calls return, so they are read without a wait;
    // only the unmapping on the server is polled.
    EXPECT_TRUE(host->visibleChromeWindowIDs().isEmpty());
    EXPECT_TRUE(host->visibleChromeFrames().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !isWindowViewable(island) && !isWindowViewable(toolbar); }));
}

TEST_F(ChromePanelsX11Test, DuringAHoldThePenToolTakesAPressAboveTheInputWindowsAndTheOverlay)
{
    // The test goes from stacking to behaviour: first the chrome must lie above the overlay and
    // the input windows, then real presses must reach it, once under a plain pointer hold and once
    // with the hold key down.
    showChrome();
    // The overlay is mapped after the chrome; its hook puts the chrome back on top.
    QWidget overlay(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
            | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    overlay.setAttribute(Qt::WA_TranslucentBackground);
    overlay.setAttribute(Qt::WA_ShowWithoutActivating);
    overlay.setGeometry(QGuiApplication::primaryScreen()->geometry());
    overlay.show();
    ASSERT_TRUE(waitUntil([&] { return isWindowViewable(quint32(overlay.winId())); }));
    // Called directly here, in place of the overlay's hook.
    host->raise();
    // Stacking runs bottom to top, so a larger index is nearer the viewer. An upper window not in
    // the list has index -1 and can never count as above.
    const auto above = [&](quint32 upper, quint32 lower) {
        const QList<quint32> order = view.stacking();
        return order.indexOf(upper) > order.indexOf(lower);
    };
    EXPECT_TRUE(waitUntil([&] {
        return above(host->islandPanel()->windowID(), quint32(overlay.winId()))
            && above(host->toolbarPanel()->windowID(), quint32(overlay.winId()));
    }));

    // The hold: the tap's input windows are mapped to take the pointer.
    TapCapture hold;
    hold.pointer = true;
    tap->setCapture(hold);
    QList<quint32> inputs;
    ASSERT_TRUE(waitUntil([&] {
        // Each poll starts afresh, or windows found in an earlier round would be appended twice.
        inputs.clear();
        for (quint32 w : view.stacking()) {
            if (view.isMappedInputOnly(w))
                inputs.append(w);
        }
        return !inputs.isEmpty();
    }));
    // All the indices come from one snapshot, since positions from separate queries cannot be
    // compared if the stacking changed between them.
    const QList<quint32> order = view.stacking();
    const qsizetype islandAt = order.indexOf(host->islandPanel()->windowID());
    const qsizetype toolbarAt = order.indexOf(host->toolbarPanel()->windowID());
    const qsizetype overlayAt = order.indexOf(quint32(overlay.winId()));
    for (quint32 input : inputs) {
        EXPECT_GT(islandAt, order.indexOf(input));
        EXPECT_GT(toolbarAt, order.indexOf(input));
    }
    EXPECT_GT(islandAt, overlayAt);
    EXPECT_GT(toolbarAt, overlayAt);

    // Starts from a tool other than the pen, so that reading the pen afterwards proves the press
    // arrived.
    markup->setTool(AnnotationTool::arrow);
    // The cast relies on the fixture's toolbar factory, which returns a MarkupToolbar as the
    // panel's content.
    PressSurface* pen = static_cast<MarkupToolbar*>(host->toolbarPanel()->content())->toolControl(AnnotationTool::pen);
    view.press(pen->mapToGlobal(pen->rect().center()));
    EXPECT_TRUE(waitUntil([&] { return markup->tool() == AnnotationTool::pen; }));

    // With the hold key down the tap grabs the press before anything gets it; one on the chrome
    // that the session lets go reaches the chrome.
    hold.holdFlags = { EventFlags::option };
    tap->setCapture(hold);
    PressSurface* highlighter
        = static_cast<MarkupToolbar*>(host->toolbarPanel()->content())->toolControl(AnnotationTool::highlighter);
    // The key goes down before the press and up after it, so the modifier is set for the whole
    // click. The tool is still the pen from the first press, so a change to the highlighter can
    // only come from this one.
    view.keyDown(XK_Alt_L);
    view.press(highlighter->mapToGlobal(highlighter->rect().center()));
    view.keyUp(XK_Alt_L);
    EXPECT_TRUE(waitUntil([&] { return markup->tool() == AnnotationTool::highlighter; }));
    // An empty capture ends the hold before TearDown destroys the host and stops the tap.
    tap->setCapture({});
}

// Splits the display's one output into two monitors side by side, as `xrandr --setmonitor` does;
// Qt names its screens after them.
void splitIntoTwoMonitors(Display* x, int width, int height)
{
    const Window root = DefaultRootWindow(x);
    XRRScreenResources* resources = XRRGetScreenResources(x, root);
    // Falls back to None when the server reports no outputs; both monitors are then made without
    // one.
    const RROutput output = resources && resources->noutput ? resources->outputs[0] : None;
    const auto set = [&](const char* name, int left, RROutput shown) {
        // The output array is allocated for the count given here, so outputs[0] may be written
        // only when that count is 1. The left monitor takes the display's output and the right one
        // has none.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(x, shown ? 1 : 0);
        monitor->name = XInternAtom(x, name, False);
        monitor->x = left;
        // Both halves use the same integer division, so they meet without overlap: a width of 1280
        // gives 640 each, with R starting at 640.
        monitor->width = width / 2;
        monitor->height = height;
        if (shown)
            monitor->outputs[0] = shown;
        XRRSetMonitor(x, root, monitor);
        XRRFreeMonitors(monitor);
    };
    set("L", 0, output);
    set("R", width / 2, None);
    XRRFreeScreenResources(resources);
    // Waits until the server has processed the requests. Qt learns of the monitors later, through
    // its own events, so callers still have to poll for the new screens.
    XSync(x, False);
}

// The bounds of a window's shape as the server holds it, in device pixels.
QRect shapeBounds(Display* x, quint32 window)
{
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x, window, ShapeBounding, &count, &ordering);
    // A null rectangle united with another gives that other one, so the first piece sets the
    // bounds and no pieces leave them null.
    QRect bounds;
    for (int i = 0; i < count; ++i)
        bounds |= QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles)
        XFree(rectangles);
    return bounds;
}

class ChromePanelScreensX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().compositor = compositor; // none runs: the panel is clipped to its shape
    }
    std::shared_ptr<FakeCompositor> compositor = std::make_shared<FakeCompositor>();
};

TEST_F(ChromePanelScreensX11Test, WithoutACompositorTheShapeFollowsThePanelToAScreenOfAnotherRatio)
{
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // Read before the split, because afterwards the primary screen covers only half of the
    // display.
    const QSize whole = QGuiApplication::primaryScreen()->geometry().size();
    splitIntoTwoMonitors(x, whole.width(), whole.height());
    const auto screenNamed = [](const QString& name) -> QScreen* {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == name)
                return screen;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return screenNamed("L") && screenNamed("R"); }));
    QScreen* left = screenNamed("L");
    QScreen* right = screenNamed("R");
    ScaledScreen doubled(right, 2);

    // Shown on the ratio 1 half, hidden, then shown on the ratio 2 half, as the clipboard panel is.
    ChromePanel panel(ChromePanel::floatingChromeFlags());
    // The mask fills the panel at any size, so the expected shape is simply the window's size in
    // device pixels.
    panel.setMaskShape([](QSize size) { return QRegion(QRect(QPoint(), size)); });
    const QSize size(200, 150);
    panel.setGeometry(QRect(left->geometry().topLeft() + QPoint(40, 40), size));
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return isWindowViewable(panel.windowID()); }));
    // At ratio 1 a logical pixel is a device pixel, so the shape is 200 by 150. After the move to
    // ratio 2 it must be 400 by 300.
    EXPECT_EQ(shapeBounds(x, panel.windowID()), QRect(QPoint(), size));
    panel.hide();
    ASSERT_TRUE(waitUntil([&] { return !isWindowViewable(panel.windowID()); }));

    panel.setGeometry(QRect(right->geometry().topLeft() + QPoint(40, 40), size));
    panel.show();
    ASSERT_TRUE(waitUntil([&] {
        return isWindowViewable(panel.windowID()) && panel.windowHandle()->screen() == right;
    }));
    // The whole window, not its top-left quarter (the shape at the ratio it was first set at).
    EXPECT_TRUE(waitUntil([&] { return shapeBounds(x, panel.windowID()) == QRect(QPoint(), size * 2); }))
        << "shape " << shapeBounds(x, panel.windowID()).width() << " x " << shapeBounds(x, panel.windowID()).height();
    XCloseDisplay(x);
}

// A monitor added while the island shows (screens of their own ratios): Qt takes the island to
// the new screen in its pixels, half its size there at twice the ratio. It is placed again at
// the size of the session's layout, not the one it was left with.
TEST_F(ChromePanelScreensX11Test, AnIslandTakenToAScreenOfAnotherRatioIsPlacedAgainAtTheLayoutsSize)
{
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const QSize whole = QGuiApplication::primaryScreen()->geometry().size();
    // Puts the pointer in the middle of what will become the left half: on a 1280 by 720 display,
    // at 320, 360. The sync makes sure it is there before the island is shown.
    XTestFakeMotionEvent(x, -1, whole.width() / 4, whole.height() / 2, CurrentTime);
    XSync(x, False);
    const QSizeF layout(227, 43);
    PanelChromeHost host;
    // Unlike in the first fixture, the host gets a callback that supplies the layout's size, which
    // it needs to place the island again after the change of screen. There is no toolbar.
    host.attach({ .island = [] { return new FixedView; }, .toolbar = {}, .islandSize = [&] { return std::optional(layout); } });
    host.armIslandFadeIn();
    host.showIsland(false, layout);
    ChromePanel* island = host.islandPanel();
    ASSERT_TRUE(waitUntil([&] { return isWindowViewable(island->windowID()); }));
    ASSERT_EQ(island->size(), layout.toSize());

    std::unique_ptr<ScaledScreen> doubled;
    // The ratio is set while Qt announces the screen. The owner is declared outside the slot so
    // that the scaling lasts until the test ends, and using the island as context drops the
    // connection when the panel is destroyed.
    QObject::connect(qApp, &QGuiApplication::screenAdded, island, [&](QScreen* screen) {
        if (screen->name() == QLatin1String("L"))
            doubled = std::make_unique<ScaledScreen>(screen, 2);
    });
    splitIntoTwoMonitors(x, whole.width(), whole.height());
    ASSERT_TRUE(waitUntil([&] { return island->windowHandle()->screen()->name() == QLatin1String("L"); }));
    // Both views must agree: 227 by 43 in Qt's logical units and 454 by 86 in the server's device
    // pixels. Checking only one would miss a panel left at half its size on the server.
    EXPECT_TRUE(waitUntil([&] {
        return island->size() == layout.toSize() && XView().frame(island->windowID()).size() == (layout * 2).toSize();
    })) << island->width() << " x " << island->height();
    XCloseDisplay(x);
}

} // namespace
