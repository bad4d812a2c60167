#include "platform/linux/MessageBoxAlerts.h"
#include "support/XClients.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

const QColor kCover(255, 0, 255);

// What the screen shows where the alert is, read from the root window (not from the widget):
// the share of the settings window's colour, and of dark pixels (its text and icon outline).
struct OnScreen {
    double cover = 1;
    double dark = 0;
    bool readable() const { return cover < 0.05 && dark > 0.01; }
};

OnScreen onScreen(const QWidget& box)
{
    const qreal ratio = box.devicePixelRatioF();
    const QRect area(box.geometry().topLeft() * ratio, box.geometry().size() * ratio);
    const QImage pixels = test::grabRootPixels(area);
    if (pixels.isNull())
        return {};
    qint64 cover = 0, dark = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor c = pixels.pixelColor(x, y);
            if (qAbs(c.red() - kCover.red()) < 8 && qAbs(c.green() - kCover.green()) < 8 && qAbs(c.blue() - kCover.blue()) < 8)
                ++cover;
            else if (c.red() + c.green() + c.blue() < 150)
                ++dark;
        }
    }
    const double all = double(pixels.width()) * pixels.height();
    return { cover / all, dark / all };
}

} // namespace

// The settings window may be kept on top of other windows. An alert is modal: opened below that
// window it could be neither read nor answered, and the app waited on it unseen. Under openbox,
// with and without a compositing manager, the screen shows the alert's text over such a window.
TEST(MessageBoxAlertsX11, AnAlertIsReadOnScreenOverASettingsWindowKeptOnTop)
{
    test::XWindowManager windowManager;
    ASSERT_TRUE(windowManager.start());
    for (const bool composited : { false, true }) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
        test::XCompositingManager compositor;
        if (composited)
            ASSERT_TRUE(compositor.start());

        QWidget settings(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        settings.setAutoFillBackground(true);
        QPalette palette = settings.palette();
        palette.setColor(QPalette::Window, kCover);
        settings.setPalette(palette);
        settings.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(40, 40, -40, -40));
        settings.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
        settings.activateWindow();

        // Looks at the screen while the alert waits for its answer, until it shows there or the
        // look gives up; then answers it.
        OnScreen seen;
        QElapsedTimer waited;
        waited.start();
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            QPointer<QWidget> box = QApplication::activeModalWidget();
            if (!box || !box->isVisible())
                return;
            seen = onScreen(*box);
            if (seen.readable() || waited.elapsed() > 20000)
                qobject_cast<QMessageBox*>(box.data())->done(QMessageBox::Ok);
        });
        look.start(50);
        MessageBoxAlerts().warning(QStringLiteral("The microphone went away"),
            QStringLiteral("The microphone went away during the recording; what was said after that wasn't recorded."));
        look.stop();
        EXPECT_TRUE(seen.readable()) << "settings window's colour " << seen.cover << ", dark " << seen.dark;
    }
}
