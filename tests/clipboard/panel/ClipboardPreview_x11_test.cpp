/*
 * Checks on a live X server that the preview appears beside the list while the keyboard focus
 * stays put, from showing to hiding. A separate Xlib connection reads the server's own state, so
 * map state, size and focus are not merely Qt's word. The order matters: the list must hold the
 * focus first, then the preview is shown, left to settle, and hidden.
 */
#include "clipboard/panel/ClipboardPreviewPanelController.h"
#include "clipboard/panel/ClipboardPreviewPopover.h"

#include "design/Appearance.h"
#include "overlay/ChromePanel.h"
#include "support/Render.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace tolvane::test;

class XConnection {
public:
    // XOpenDisplay returns null when no display can be opened, so ok() must hold before the
    // queries run.
    XConnection() : m_display(XOpenDisplay(nullptr)) { }
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XWindowAttributes attributes(quint32 window) const
    {
        XWindowAttributes a {};
        XGetWindowAttributes(m_display, window, &a);
        return a;
    }
    quint32 inputFocus() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return quint32(focus);
    }
    bool ok() const { return m_display; }

private:
    Display* m_display;
};

class ClipboardPreviewX11Test : public PlatformTest { };

TEST_F(ClipboardPreviewX11Test, ThePanelStandsBesideTheListAndNeverTakesTheFocus)
{
    Appearance::shared();
    XConnection x;
    ASSERT_TRUE(x.ok());
    // The history list's stand-in, holding the keyboard focus.
    QLineEdit list;
    list.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    list.setGeometry(40, 60, 300, 420);
    list.show();
    list.activateWindow();
    list.setFocus();
    const quint32 listWindow = quint32(list.winId());
    // Focus changes arrive asynchronously; without this baseline the later focus comparisons would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return x.inputFocus() == listWindow; }));

    ClipboardPreviewPanelController preview({});
    // The lambda refers to list, which is declared earlier and so outlives preview.
    preview.ownerAllowsShow = [&] { return list.isVisible(); };
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 26, 53));
    const ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text,
        ClipboardItemSource::pasteboard, QStringLiteral("A note copied a moment ago."), std::nullopt, std::nullopt,
        false, QStringLiteral("fp"), QStringLiteral("kate"), at, at, 3, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt);
    preview.show(item, list.geometry());
    ChromePanel* panel = preview.panel();
    ASSERT_TRUE(panel);
    const quint32 window = panel->windowID();
    ASSERT_TRUE(waitUntil([&] { return x.attributes(window).map_state == IsViewable; }));
    EXPECT_TRUE(x.attributes(window).override_redirect);

    // The list's right edge at 340 plus a gap of 8 gives x = 348; the top sits 3 above the list's
    // 60, at 57.
    const QRect target(40 + 300 + 8, 60 - 3, 323, int(preview.popover()->clampedHeight()) + 3);
    ASSERT_TRUE(waitUntil([&] { return panel->geometry() == target && panel->paintedOpacity() > 0.95; }));
    const XWindowAttributes a = x.attributes(window);
    // The server counts device pixels while target is in Qt's units, so equality needs a scale of
    // 1.
    EXPECT_EQ(QSize(a.width, a.height), target.size());
    EXPECT_EQ(x.inputFocus(), listWindow);
    EXPECT_EQ(QGuiApplication::focusWindow(), list.windowHandle());

    QCoreApplication::processEvents();
    saveGallery(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("clipboard-preview-x11"));

    preview.hide(true);
    // The same id is queried after hiding, so the window must be unmapped, not destroyed.
    ASSERT_TRUE(waitUntil([&] { return x.attributes(window).map_state != IsViewable; }));
    EXPECT_EQ(x.inputFocus(), listWindow);
}

} // namespace
} // namespace tolvane
