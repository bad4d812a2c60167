/*
 * Exports a diagnostics archive from start to finish on X11: a timer plays the user in the real
 * file dialog, and the test then checks which file was revealed and what it contains. The reveal
 * goes over a private D-Bus to a fake file manager, so the desktop's own one is not involved. The
 * fake must be on the bus and the platform services replaced before the export starts, since the
 * export runs through the dialog to the end while the test waits.
 */
#include "settings/DiagnosticsArchiveDialog.h"

#include "diagnostics/DiagnosticsExport.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxDesktopOpener.h"
#include "support/Await.h"
#include "support/FakePermissionProbes.h"
#include "support/FakeFileManager.h"
#include "support/PrivateBus.h"
#include "support/RecordingAlerts.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XTestKeyboard.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Reveals through the desktop opener on the test's bus.
class BusWorkspace final : public Workspace {
public:
    explicit BusWorkspace(QDBusConnection bus) : m_opener(std::move(bus)) { }
    bool relaunch() override { return false; }
    void waitForRelaunchedPredecessor(int) override { }
    void revealFile(const QString& path) override { m_opener.revealFile(path); }
    void openFolder(const QString&) override { }
    void openUrl(const QUrl&) override { }

private:
    LinuxDesktopOpener m_opener;
};

// Stored key codes of the keys typed.
constexpr std::uint32_t keyA = 0, keyD = 2, keyE = 14, keyY = 16, keyT = 17, keyP = 35, returnKey = 36, controlKey = 59;

class DiagnosticsDialogX11Test : public test::PlatformTest { };

TEST_F(DiagnosticsDialogX11Test, TheTypedNameIsSavedAndShownInTheFileManager)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection managerBus = bus.connect("manager");
    test::FakeFileManager manager;
    // The object comes before the service name, so a caller that sees the name also finds the
    // object.
    ASSERT_TRUE(managerBus.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(managerBus.registerService("org.freedesktop.FileManager1"));
    platform().workspace = std::make_shared<BusWorkspace>(bus.connect("app"));
    platform().permissions = std::make_shared<test::FakePermissionProbes>();

    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());

    // The user: waits for the dialog, selects the offered name and types another.
    bool typed = false;
    QTimer user;
    user.setInterval(100);
    // The timer keeps ticking in the event loop that runs while the dialog is open, which is what
    // lets the test act on it. Ticks without a file dialog do nothing.
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || typed)
            return;
        // Set before the waits below, because they run the event loop and a new tick would start
        // typing again.
        typed = true;
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            return;
        // Moves the dialog to the temporary folder, so that the bare name typed next is saved
        // there.
        dialog->setDirectory(desktop.path());
        QTest::qWait(200);
        // Ctrl+A selects the offered name, so the typed letters replace it and are not added to
        // it.
        keyboard.press(controlKey);
        keyboard.tap(keyA);
        keyboard.release(controlKey);
        for (std::uint32_t key : { keyT, keyY, keyP, keyE, keyD })
            keyboard.tap(key);
        QTest::qWait(300);
        keyboard.tap(returnKey);
    });
    user.start();

    QString offered;
    test::awaitTask(DiagnosticsExport::exportDiagnostics([&](const QString& suggested) {
        offered = suggested;
        return chooseDiagnosticsArchive(nullptr, suggested);
    }));
    user.stop();
    ASSERT_TRUE(typed);
    EXPECT_TRUE(QFileInfo(offered).fileName().startsWith("tolvane diagnostics "));

    // The user typed just "typed", so the .zip ending has to be added for them; the same name
    // without it is the folder inside the archive.
    const QString archive = desktop.filePath("typed.zip");
    // The reveal arrives as a D-Bus call, possibly after the export has returned, so it is awaited
    // for up to ten seconds.
    ASSERT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }, 10000));
    EXPECT_EQ(manager.shown.at(0), QStringList { LinuxDesktopOpener::fileUri(archive) });
    QProcess unzip;
    unzip.start("unzip", { "-l", archive });
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(listing.contains("typed/system.txt")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("typed/crash-reports/"));
    // The cast depends on the platform's alerts object being a RecordingAlerts; an empty list
    // means the export gave no warning.
    EXPECT_TRUE(static_cast<test::RecordingAlerts&>(*platform().alerts).warnings.isEmpty());
}

} // namespace
} // namespace tolvane
