// The history panel on a private X server without a window manager: the chord opens it at the
// pointer, typing filters through its keyboard grab, Return pastes into the window that had the
// focus, clicks outside close it, a screenshot tool's window keeps it open, and global chords
// still reach the app while it holds the keyboard.
#include "clipboard/panel/ClipboardHistoryPanelController.h"

#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardStoreFixture.h"
#include "clipboard/HistoryListState.h"
#include "clipboard/panel/ClipboardHistoryView.h"
#include "input/FocusedEditableProbe.h"
#include "input/PasteFollowUp.h"
#include "overlay/ChromePanel.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "platform/linux/X11PointerWatch.h"
#include "platform/linux/X11ShareableContent.h"
#include "session/capture/ScreenshotUI.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"
#include "support/XUser.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Answers that the focused element is editable, so the controller's decision to paste does not
// hang on probing the line edit that runs in another process.
class EditableFocus final : public FocusedEditableProbing {
public:
    FocusedEditability probe() override { return FocusedEditability::editable; }
};

// Wires the panel and history controllers to the real X11 pasteboard, key poster, hot keys and
// pointer watch, so a test acts through the X server as a user would. The controllers hold raw
// pointers to the store, the settings and to each other, which fixes the order in which they are
// built and taken down.
class HistoryPanelX11Test : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        // The base goes first: the platform, the settings and the folder used below come from it,
        // and the lines that follow replace some of its platform parts with real ones.
        ClipboardStoreTest::SetUp();
        platform().clock = std::make_shared<SystemClock>();
        platform().pasteboard = board = std::make_shared<LinuxPasteboard>();
        platform().keyPoster = std::make_shared<LinuxKeyPoster>();
        platform().shareableContent = std::make_shared<X11ShareableContent>();
        platform().hotKeys = hotKeys = std::make_shared<X11HotKeyRegistry>(platform().clock);
        settings->setClipboardPasteAutomatically(true);
        store = std::make_unique<ClipboardHistoryStore>(folder, platform().clock, settings.get());
        followUp = std::make_unique<PasteFollowUp>(board);

        ClipboardHistoryPanelController::Dependencies deps;
        deps.store = store.get();
        deps.settings = settings.get();
        deps.hotKeys = hotKeys;
        deps.pointerWatch = std::make_shared<X11PointerWatch>();
        // The lambda reads history when an item is picked, not when it is made. The panel has to
        // exist first because the history controller takes its pointer, so history is still null
        // here and no pick may come before it is set.
        deps.pick = [this](const ClipboardItem& item, bool paste) { return history->pick(item, paste); };
        deps.screenshotUIActive = [] { return isScreenshotUIActive(); };
        deps.screenshotUIWindowAt = [](QPointF at) { return isScreenshotUIWindowAt(at); };
        panel = std::make_unique<ClipboardHistoryPanelController>(std::move(deps));
        history = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies {
            store.get(), settings.get(), board, hotKeys, nullptr, &Scheduler::main(), platform().clock, panel.get(),
            followUp.get(), &focus });
        history->start();
        // Oldest first, so "alpha one" ends up as the newest copy. Each text gets a fingerprint of
        // its own, which keeps the three as separate items.
        for (const char* text : { "gamma three", "beta two", "alpha one" }) {
            clock().advance(1);
            store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, QString(text), std::nullopt,
                std::nullopt, QString("fp-") + text);
        }
    }
    // The history controller goes before the panel and the store, and the panel before the store,
    // since each holds raw pointers to what is reset after it. Stopping comes first, while those
    // pointers are still good.
    void TearDown() override
    {
        if (field) {
            field->kill();
            field->waitForFinished(5000);
        }
        history->stop();
        history.reset();
        panel.reset();
        store.reset();
        ClipboardStoreTest::TearDown();
    }

    // Another application's line edit, focused.
    void startField()
    {
        // The helper prints "ready" once its field can be typed into. Each poll takes one line
        // from its output, so other lines before that one are dropped. A failed ASSERT leaves this
        // function but not the test that called it.
        field = std::make_unique<QProcess>();
        field->start(TOLVANE_TEST_WINDOW, { "lineedit" });
        ASSERT_TRUE(waitUntil([&] { return field->canReadLine() && field->readLine().trimmed() == "ready"; }, 15000))
            << field->readAllStandardError().toStdString();
    }
    // The history chord, Super+Shift+C, as a hand plays it.
    void pressChord()
    {
        // Both modifiers go down before the letter and come up after it, in reverse order, so the
        // tap lands while the two are held.
        keyboard.press(55);
        keyboard.press(56);
        keyboard.tap(8);
        keyboard.release(56);
        keyboard.release(55);
    }
    // A panel that is sliding out is still visible, so visibility alone would count a closing
    // panel as open.
    bool shown() const { return panel->isVisible() && !panel->isClosing(); }
    void openWithKeyboard()
    {
        // Being shown is not enough to type: the keyboard grab comes later than the window, and
        // keys sent in between would go to the window that has the focus.
        pressChord();
        ASSERT_TRUE(waitUntil([&] { return shown(); }, 5000));
        ASSERT_TRUE(waitUntil([&] { return panel->hasKeyboard(); }, 3000));
    }
    // The panel lives in this same process, so the event loop gets a turn after the move, the
    // press and the release. Without it the three would be handled in one batch after the click
    // was over.
    void click(QPoint at)
    {
        user.moveTo(at);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        user.press();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 60);
        user.release();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    }

    std::shared_ptr<LinuxPasteboard> board;
    std::shared_ptr<X11HotKeyRegistry> hotKeys;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<PasteFollowUp> followUp;
    EditableFocus focus;
    std::unique_ptr<ClipboardHistoryPanelController> panel;
    std::unique_ptr<ClipboardHistoryController> history;
    std::unique_ptr<QProcess> field;
    XTestKeyboard keyboard;
    XUser user;
};

} // namespace

TEST_F(HistoryPanelX11Test, TheChordOpensItAtThePointerTypingFiltersAndReturnPastesIntoTheFocusedWindow)
{
    // Registering the chord can fail, and then the key presses below would open nothing.
    ASSERT_TRUE(history->hasHotKey());
    startField();
    // The pointer is set before the chord because the panel's place is taken from it: 300 + 6 and
    // 200 + 6 give the corner 306, 206. The frame of 453 × 483 is 3 more each way than the 450 ×
    // 480 view inside it.
    user.moveTo(QPoint(300, 200));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    openWithKeyboard();
    // Right of the pointer and below it, once the slide-in has settled.
    EXPECT_EQ(panel->restingFrame(), QRect(306, 206, 453, 483));
    // The resting frame is where the slide ends and is known at once, while the window's geometry
    // reaches it later, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return panel->panel()->geometry() == panel->restingFrame(); }, 2000));
    EXPECT_TRUE(isWindowViewable(quint32(panel->panel()->winId())));

    for (const char* key : { "b", "e", "t", "a" })
        user.tap(key);
    // "be" alone already leaves one row: wait for the last key, not for the row count.
    EXPECT_TRUE(waitUntil([&] { return panel->view()->searchField()->text() == "beta"; }, 5000))
        << panel->view()->searchField()->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return panel->view()->model()->rowCount() == 1; }, 3000));
    EXPECT_EQ(panel->view()->model()->item(0).text, "beta two");

    user.tap("Return");
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }, 3000));
    // The grab must be gone by now, or the paste keystroke could not reach the field.
    EXPECT_FALSE(panel->hasKeyboard());
    // The field's output can arrive in pieces, so it is gathered across polls. Looking at each
    // read alone could miss a line that was split between two.
    QByteArray typed;
    EXPECT_TRUE(waitUntil([&] {
        typed += field->readAllStandardOutput();
        return typed.contains("text: beta two");
    }, 10000)) << typed.toStdString();

    // The pick is no new copy.
    waitUntil([] { return false; }, 2000);
    // The condition above can't come true, so that wait is a plain pause of two seconds: time for
    // a copy wrongly taken from the paste to show up as a fourth item or a higher count.
    ASSERT_EQ(store->items().size(), 3);
    for (const ClipboardItem& item : store->items())
        EXPECT_EQ(item.copyCount, 1);
}

TEST_F(HistoryPanelX11Test, AClickOutsideClosesItAndAClickInsideOrOnAScreenshotToolDoesNot)
{
    user.moveTo(QPoint(100, 100));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Opened without the chord, since this test needs the pointer watch and no typing.
    history->togglePanel();
    ASSERT_TRUE(waitUntil([&] { return shown(); }, 3000));
    const QRect frame = panel->panel()->geometry();
    // The panel is 483 high, so 150 below its centre is still inside. It is also well below the
    // three rows, so the click picks nothing, which would close the panel for another reason.
    click(frame.center() + QPoint(0, 150));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_TRUE(shown());

    // The tool covers x 900 to 1260 and y 500 to 750, clear of the panel near the pointer at 100,
    // 100. A click at 1000, 600 is therefore outside the panel and would close it if the tool's
    // window were not recognised.
    XClientWindow tool(QRect(900, 500, 360, 250), "flameshot", "flameshot");
    ASSERT_TRUE(tool.isOpen());
    tool.map();
    // Mapping takes effect in the server some time later. A click before the lookup finds the
    // window would count as an ordinary click outside.
    ASSERT_TRUE(waitUntil([&] { return isScreenshotUIWindowAt(QPointF(1000, 600)); }, 3000));
    click(QPoint(1000, 600));
    // The watch runs while the tool's window is up and ends once it is unmapped. Its end must not
    // take the panel with it.
    ASSERT_TRUE(waitUntil([&] { return panel->screenshotWatchRunning(); }, 2000));
    EXPECT_TRUE(shown());
    tool.unmap();
    ASSERT_TRUE(waitUntil([&] { return !panel->screenshotWatchRunning(); }, 3000));
    EXPECT_TRUE(shown());

    click(QPoint(1200, 50));
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }, 3000));
}

TEST_F(HistoryPanelX11Test, TheSessionChordStillFiresWhileThePanelHoldsTheKeyboard)
{
    constexpr std::uint32_t space = 49, ctrl = 0x1000, opt = 0x800;
    int presses = 0;
    // Answering false for other ids leaves the history chord to the history controller, which
    // still has to open and close the panel in this test.
    const auto handler = hotKeys->installHandler([&](const HotKeyRegistry::HotKeyPress& press) {
        if (press.hotKeyID.id != HotKeyRegistry::sessionId)
            return false;
        ++presses;
        return true;
    });
    const auto token = hotKeys->registerHotKey(space, ctrl | opt, { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId });
    ASSERT_TRUE(token);
    openWithKeyboard();
    user.keyDown("Control_L");
    user.keyDown("Alt_L");
    user.tap("space");
    user.keyUp("Alt_L");
    user.keyUp("Control_L");
    EXPECT_TRUE(waitUntil([&] { return presses > 0; }, 3000));
    // The space that completed the chord must not also be typed into the search through the grab.
    EXPECT_TRUE(panel->view()->searchField()->text().isEmpty());

    // The history chord itself closes the panel.
    pressChord();
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }, 3000));
    // The handler refers to the local counter, so it has to be removed before the test returns.
    hotKeys->unregisterHotKey(*token);
    hotKeys->removeHandler(handler);
}
