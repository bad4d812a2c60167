#include "app/ExportError.h"
#include "platform/UserDefaults.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11ShareableContent.h"
#include "session/capture/RegionCapture.h"
#include "session/capture/ShareableContentCache.h"
#include "support/Await.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// A frameless window of this process painting one colour, translucent or not.
class Painted final : public QWidget {
public:
    Painted(QRect frame, QColor color) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_color(color)
    {
        if (color.alpha() < 255)
            setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(frame);
    }
    quint32 id() const { return quint32(winId()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), m_color);
    }

private:
    QColor m_color;
};

// Over a window of another client whose background the server paints with a pattern: this
// process's translucent full-screen shade and an opaque panel, left out of every capture.
class X11CaptureStepAsideTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().displays = std::make_shared<X11Displays>();
        platform().shareableContent = std::make_shared<X11ShareableContent>();
        platform().defaults->set(QStringLiteral("QXCapturePerf"), true);
        screen = QGuiApplication::primaryScreen();
        display = displayIDOfScreen(screen);
        ASSERT_NE(display, 0u);
        pattern = std::make_unique<XClientWindow>(screen->geometry(), QStringLiteral("tolvane-pattern"), QStringLiteral("TolvanePattern"));
        ASSERT_TRUE(pattern->isOpen());
        pattern->setBackground(XClientWindow::testPattern());
        pattern->map();
        QDir(dir.path()).mkpath(QStringLiteral("frames"));
    }

    // Shows both windows and waits until both are on the screen: the panel red, the shade
    // darkening the pattern (with a compositor) or covering it (without one).
    void showOurs()
    {
        shade = std::make_unique<Painted>(screen->geometry(), QColor(0, 0, 0, 56));
        panel = std::make_unique<Painted>(QRect(100, 100, 300, 200), QColor(255, 0, 0));
        shade->show();
        panel->show();
        const QRect shaded(600, 500, 1, 1);
        const QRgb bare = patternAt(shaded).pixel(0, 0);
        QRgb onPanel = 0, onShade = 0;
        ASSERT_TRUE(waitUntil([&] {
            const QImage a = grabRootPixels(QRect(250, 200, 1, 1));
            const QImage b = grabRootPixels(shaded);
            onPanel = a.isNull() ? 0 : a.pixel(0, 0);
            onShade = b.isNull() ? 0 : b.pixel(0, 0);
            return onPanel == qRgb(255, 0, 0) && !b.isNull() && onShade != bare;
        })) << "our windows never showed: " << std::hex << onPanel << " " << onShade;
    }

    QList<quint32> ours() const { return { shade->id(), panel->id() }; }
    QSizeF points() const { return screen->geometry().size(); }
    QString frame() const { return QDir(dir.path()).filePath(QStringLiteral("frames/01.png")); }

    static QImage patternAt(QRect area)
    {
        const QImage tile = XClientWindow::testPattern();
        QImage out(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                out.setPixel(x, y, tile.pixel((area.x() + x) % tile.width(), (area.y() + y) % tile.height()));
        }
        return out;
    }

    static QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

    bool bothMapped() const
    {
        return waitUntil([&] { return isWindowViewable(shade->id()) && isWindowViewable(panel->id()); }, 2000);
    }

    QScreen* screen = nullptr;
    quint32 display = 0;
    QTemporaryDir dir;
    X11ScreenCapture capture;
    std::unique_ptr<XClientWindow> pattern;
    std::unique_ptr<Painted> shade;
    std::unique_ptr<Painted> panel;
    XCompositingManager compositor;
    const AnnotationShape mark { QUuid::createUuid(), AnnotationTool::rectangle, InkColor::named(QStringLiteral("green")),
        { { 180, 150 }, { 420, 330 } }, std::nullopt };
};

TEST_F(X11CaptureStepAsideTest, WithACompositorOurWindowsAreLeftOutAndMappedAgainAndForeignOnesStay)
{
    ASSERT_TRUE(compositor.start());
    showOurs();
    const QRectF region(300, 250, 200, 150); // half on the panel, half on the shade
    // The pattern window's id is another client's: passed along, it is neither unmapped nor left out.
    QList<quint32> excluded = ours();
    excluded.append(pattern->id());

    const QImage plain = awaitTask(captureRegion(capture, display, points(), excluded, {}, region, frame()));
    EXPECT_TRUE(rgb(plain) == patternAt(region.toRect())) << "the region is not the pattern alone";
    EXPECT_TRUE(bothMapped());
    EXPECT_TRUE(isWindowViewable(pattern->id()));

    const QImage marked = awaitTask(captureRegion(capture, display, points(), excluded, { mark }, region, frame()));
    const auto expected = compositeMarks(patternAt(screen->geometry()), { mark }, points());
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(rgb(marked) == rgb(expected->copy(region.toRect()))) << "not the pattern with the mark";
    EXPECT_TRUE(bothMapped());

    // A whole display with the mark: the figures of a marked display capture.
    const QImage whole = awaitTask(captureRegion(capture, display, points(), excluded, { mark }, std::nullopt, frame()));
    EXPECT_TRUE(rgb(whole) == rgb(*expected)) << "the whole display is not the pattern with the mark";
    EXPECT_TRUE(bothMapped());
}

TEST_F(X11CaptureStepAsideTest, AWindowHiddenDuringTheCaptureStaysHidden)
{
    ASSERT_TRUE(compositor.start());
    showOurs();
    // Hidden while the capture waits for the screen to settle.
    QTimer::singleShot(5, panel.get(), [this] { panel->hide(); });
    const QImage image = awaitTask(capture.captureDisplay(display, points(), QRectF(300, 250, 200, 150), ours()));
    EXPECT_TRUE(rgb(image) == patternAt(QRect(300, 250, 200, 150)));
    EXPECT_TRUE(waitUntil([&] { return isWindowViewable(shade->id()); }, 2000));
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(isWindowViewable(panel->id()));
}

TEST_F(X11CaptureStepAsideTest, AFailingGrabMapsOurWindowsAgain)
{
    ASSERT_TRUE(compositor.start());
    showOurs();
    awaitTask(ShareableContentCache::shared().content());
    // The grab's own connection cannot be opened: it fails after our windows stepped aside.
    const QByteArray real = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4242");
    EXPECT_THROW(awaitTask(capture.captureDisplay(display, points(), QRectF(300, 250, 200, 150), ours())), ExportError);
    qputenv("DISPLAY", real);
    EXPECT_TRUE(bothMapped());
}

TEST_F(X11CaptureStepAsideTest, WithoutACompositorTheServerPaintedBackgroundShowsWhereOurWindowsWere)
{
    showOurs();
    const QRectF region(300, 250, 200, 150); // half on the panel, half on the shade
    const QImage plain = awaitTask(captureRegion(capture, display, points(), ours(), {}, region, frame()));
    EXPECT_TRUE(rgb(plain) == patternAt(region.toRect())) << "our windows' pixels stayed";
    EXPECT_TRUE(bothMapped());
}

} // namespace
