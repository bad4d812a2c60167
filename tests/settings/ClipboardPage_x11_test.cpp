/*
 * Presses real X11 keys while the clipboard page's shortcut recorder listens, and checks that the
 * session chord is turned down there and starts no session. The fixture stores the chord, builds
 * the settings from it, installs it in the hot-key center, and then shows an active page over a
 * temporary history folder. The test presses the same chord twice, first while listening and then
 * after. The second press does start a session, which shows that the silence after the first came
 * from the recorder and not from a dead grab.
 */
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "design/InkText.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "settings/pages/ClipboardPage.h"
#include "settings/pages/InkShortcutRecorder.h"
#include "settings/pages/ShortcutCapture.h"
#include "support/XHotkeyTest.h"

#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The last two are modifier bits and the others are key codes: ctrl | opt is 0x1800, the value
// stored and installed, while leftCtrl and leftAlt are the keys pressed to produce it.
constexpr std::uint32_t space = 49, leftCtrl = 59, leftAlt = 58, ctrl = 0x1000, opt = 0x800;

class ClipboardPageX11Test : public XHotkeyTest {
protected:
    void SetUp() override
    {
        XHotkeyTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure has to be
        // checked here before its members are used.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(root.isValid());
        // The session chord, stored and grabbed for real.
        platform().defaults->set(SettingsKeys::chordKeyCode, qint64(space));
        platform().defaults->set(SettingsKeys::chordModifiers, qint64(ctrl | opt));
        platform().defaults->set(SettingsKeys::chordMigrated, true);
        // Built after the three values are stored, so the chord it reports can be checked against
        // them.
        settings = std::make_unique<AppSettings>(*platform().defaults);
        ASSERT_EQ(settings->chord(), (HotkeyChord { space, ctrl | opt }));
        center->install(settings->chord(), HotkeyBehavior::toggleOnly);
        store = std::make_unique<ClipboardHistoryStore>(root.filePath(QStringLiteral("history")), m_clock, settings.get());

        ClipboardPage::Services services;
        services.model.store = store.get();
        services.model.pasteboard = std::make_shared<MemoryPasteboard>();
        // Hands back a future already finished with 0, so the test measures no folder.
        services.model.measureFolder = [](const QString&) {
            QPromise<qint64> promise;
            promise.start();
            promise.addResult(0);
            promise.finish();
            return promise.future();
        };
        page = std::make_unique<ClipboardPage>(*settings, services);
        page->setGeometry(60, 60, 760, 700);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        QTest::qWait(200);
    }
    void TearDown() override
    {
        // The page goes before the store and settings it was given. The queue is drained while
        // root still exists, because the temporary folder is removed only when the fixture itself
        // is destroyed.
        page.reset();
        store.reset();
        ClipboardHistoryStore::persistQueue().drain();
        settings.reset();
        XHotkeyTest::TearDown();
    }
    void pressSessionChord()
    {
        // The press travels through the X server, so the event loop gets time to deliver its
        // effects. Without the wait, a check that nothing happened could pass too early.
        tapChord({ leftCtrl, leftAlt }, space);
        QTest::qWait(250);
    }

    QTemporaryDir root;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardPage> page;
};

} // namespace

TEST_F(ClipboardPageX11Test, TheSessionChordPressedWhileTheRecorderListensIsRefusedAndStartsNoSession)
{
    const HotkeyChord before = settings->clipboardChord();
    QTest::mouseClick(page->recorder(), Qt::LeftButton, {}, page->recorder()->rect().center());
    ASSERT_TRUE(page->model().captureChord());
    // The model says it is listening right after the click, but the capture itself may begin
    // later, so it is polled for up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->capture()->isCapturing(); }, 2000));
    QTest::qWait(150);

    pressSessionChord();
    EXPECT_TRUE(actions.empty()) << "no session started";
    EXPECT_FALSE(page->model().captureChord());
    EXPECT_EQ(page->model().message(), QStringLiteral("Could not register."));
    EXPECT_EQ(page->statusLine()->text(), QStringLiteral("Could not register."));
    EXPECT_EQ(settings->clipboardChord(), before);

    // Listening over, the chord starts a session again.
    pressSessionChord();
    EXPECT_EQ(waitFor(1), std::vector { Kind::startRecording });
}
