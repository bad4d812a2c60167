// The history controller over doubles: its hot key and chord rules, the panel toggle, picking an
// item back onto the pasteboard (with and without a paste), and the app's own results.
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardStoreFixture.h"
#include "clipboard/HistoryPanel.h"
#include "input/ClipboardHistoryHooks.h"
#include "input/FocusedEditableProbe.h"
#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "speech/TranscriptCleanup.h"
#include "support/QtPrinters.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/FakeKeyPoster.h"
#include "support/FakePasteboard.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/WaitUntil.h"

#include <QCoroTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Stands in for the panel and notes the calls in order. Hiding clears visible at once and leaves
// closing alone, so a test that needs the panel sliding out sets closing by hand.
class RecordingPanel final : public HistoryPanel {
public:
    std::vector<std::string> calls;
    bool visible = false;
    bool closing = false;

    void show() override
    {
        calls.push_back("show");
        visible = true;
        closing = false;
    }
    void hide(bool animated) override
    {
        calls.push_back(animated ? "hide" : "hide at once");
        visible = false;
    }
    bool isVisible() const override { return visible; }
    bool isClosing() const override { return closing; }
    void hideForPaste() override
    {
        calls.push_back("hideForPaste");
        visible = false;
    }
};

// Gives a settled answer without delay, for the tests where the time the focus query takes does
// not matter.
class FixedFocus final : public FocusedEditableProbing {
public:
    FocusedEditability answer = FocusedEditability::editable;
    FocusedEditability probe() override { return answer; }
};

// As the accessibility bus does: asked in place, it holds the caller for the whole wait; awaited,
// it answers later on the event loop.
class LateFocus final : public FocusedEditableProbing {
public:
    FocusedEditability answer = FocusedEditability::terminal;
    int lateMs = 150;
    FocusedEditability probe() override
    {
        // Sleeps on the caller's thread. A controller that used this form would stop the event
        // loop for the full wait, and the timer in the test below would show it.
        QThread::msleep(lateMs);
        return answer;
    }
    QCoro::Task<FocusedEditability> probeAsync() override
    {
        // The answer is fixed when the question is asked, so a change made by the test during the
        // wait does not alter it.
        const FocusedEditability given = answer;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(lateMs);
        // The coroutine is suspended here and the timer lives in its frame, so the event loop runs
        // on until the timer fires.
        co_await timer;
        co_return given;
    }
};

// Every worker of the pool held until released: nothing runs in the background meanwhile.
class HeldWorkers {
public:
    HeldWorkers()
    {
        // One job for each thread the pool may have. A job first reports that it runs and then
        // blocks; with four threads the constructor returns after four reports, when no thread is
        // left for other work.
        for (int i = 0; i < m_count; ++i)
            m_pool.start([this] {
                m_holding.release();
                m_held.acquire();
            });
        m_holding.acquire(m_count);
    }
    ~HeldWorkers()
    {
        // Release has to come before waitForDone, which would otherwise wait for jobs that are
        // still blocked. The wait itself is needed because the jobs use this object's semaphores.
        release();
        m_pool.waitForDone();
    }
    void release()
    {
        // The exchange lets the permits go out once, so the destructor can call this after a test
        // has already done so.
        if (!std::exchange(m_released, true))
            m_held.release(m_count);
    }

private:
    QThreadPool& m_pool = *QThreadPool::globalInstance();
    // Has to stay below m_pool: members are initialised in the order they are declared, and the
    // count is read from the pool.
    const int m_count = m_pool.maxThreadCount();
    QSemaphore m_holding;
    QSemaphore m_held;
    bool m_released = false;
};

// Waits until the pool's work is done and what it answered has reached the GUI thread.
void drainWorkers()
{
    QThreadPool::globalInstance()->waitForDone();
    // Repeated, so that an answer whose handler posts a further event is carried through as well.
    // Only posted events are sent; the clock of the manual scheduler does not move.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
}

constexpr std::uint32_t keyC = 8;
constexpr std::uint32_t keyV = 9;
constexpr std::uint32_t command = CarbonModifiers::command;
constexpr std::uint32_t shift = CarbonModifiers::shift;
constexpr std::uint32_t option = CarbonModifiers::option;
constexpr std::uint32_t control = CarbonModifiers::control;

class ClipboardHistoryControllerTest : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, as the clock and the settings used below belong to it.
        ClipboardStoreTest::SetUp();
        // Delays run on this scheduler and pass when a test calls advance, so the tests can stop
        // just before or just after one.
        schedulerHolder = std::make_unique<ManualScheduler>(clock());
        platform().pasteboard = board;
        platform().hotKeys = hotKeys;
        store = open();
        // A paste here posts no keys. The callback records the types on the board at that instant,
        // which is what a receiving application would have found.
        followUp = std::make_unique<PasteFollowUp>(board, [this] { pastes.push_back(snapshot()); }, PasteDelays {},
            schedulerHolder.get());
        // The controller gets plain pointers to the scheduler, panel, store, follow-up and focus
        // probe, so these have to outlive it.
        controller = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies {
            store.get(), settings.get(), board, hotKeys, workspace, schedulerHolder.get(), m_clock, &panel, followUp.get(), &focus });
    }
    void TearDown() override
    {
        // The controller goes before the follow-up it points to; the reverse order would leave it
        // with a dangling pointer.
        controller.reset();
        followUp.reset();
        ClipboardStoreTest::TearDown();
    }

    // What a paste would take: each item's types.
    std::vector<QStringList> snapshot() const
    {
        std::vector<QStringList> types;
        for (const auto& item : board->items())
            types.push_back(item.types());
        return types;
    }
    // Waits until the watcher has finished the read it is in, so the store can be examined
    // afterwards.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !controller->watcher().isReading(); })); }
    void pressChord(std::uint32_t keyCode, std::uint32_t modifiers)
    {
        hotKeys->press(keyCode, modifiers, 0);
        QCoreApplication::processEvents(); // the toggle runs on the next turn of the loop
    }
    ClipboardItem textItem(const QString& text)
    {
        // The result of ingest is dereferenced unchecked, so the text has to be one the store
        // accepts.
        return *store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt,
            std::nullopt, textFingerprint(text));
    }

    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeHotKeyRegistry> hotKeys = std::make_shared<FakeHotKeyRegistry>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::unique_ptr<ManualScheduler> schedulerHolder;
    RecordingPanel panel;
    FixedFocus focus;
    // The outer vector has one entry for each paste, the inner one an entry for each pasteboard
    // item at that time.
    std::vector<std::vector<QStringList>> pastes;
    std::unique_ptr<PasteFollowUp> followUp;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardHistoryController> controller;
};

} // namespace

TEST_F(ClipboardHistoryControllerTest, OnlyChordsAGlobalShortcutMayTakeAreRegistered)
{
    struct Case {
        const char* name;
        HotkeyChord chord;
        bool registered;
    };
    // Bare keys used for typing are refused while a function key may stand alone. With Space,
    // Super alone or with Alt is refused, but Super with Ctrl or Shift is accepted.
    const std::vector<Case> cases {
        { "a bare letter", { keyC, 0 }, false },
        { "bare Space", { 49, 0 }, false },
        { "bare Return", { 36, 0 }, false },
        { "the solo key (Right Ctrl): grabbing it would take it from every application", { 63, 0 }, false },
        { "bare F5", { 96, 0 }, true },
        { "Super+Space", { 49, command }, false },
        { "Alt+Super+Space", { 49, command | option }, false },
        { "Ctrl+Super+Space", { 49, command | control }, true },
        { "Shift+Super+Space", { 49, command | shift }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each chord, so the outcome does not depend on a chord accepted in
        // an earlier row.
        ClipboardHistoryController fresh({ store.get(), settings.get(), board, hotKeys, workspace, schedulerHolder.get(), m_clock,
            &panel, followUp.get(), &focus });
        EXPECT_EQ(fresh.registerHotKey(c.chord), c.registered);
        EXPECT_EQ(hotKeys->grabbed.contains({ c.chord.keyCode, c.chord.countedModifiers() }), c.registered);
    }
    // Bits beyond the four modifiers are dropped.
    EXPECT_TRUE(controller->registerHotKey({ keyC, command | shift | 0x0001 | 0x4000 }));
    // An exact comparison: the chords accepted in the loop, such as bare F5, must have been given
    // up when their controllers were destroyed.
    EXPECT_EQ(hotKeys->grabbed, (std::set<FakeHotKeyRegistry::Chord> { { keyC, command | shift } }));
}

TEST_F(ClipboardHistoryControllerTest, ARefusedChordKeepsTheOldOneWorkingAndTheSettingUnchanged)
{
    // Connects the settings to the controller, so that a chord set in the settings has to be
    // grabbed before it is kept.
    settings->setClipboardHistory(controller.get());
    controller->start();
    const HotkeyChord old = settings->clipboardChord(); // Super+Shift+C
    ASSERT_TRUE(hotKeys->grabbed.contains({ old.keyCode, old.countedModifiers() }));

    // Makes the fake registry decline this chord, as if another program already held it.
    hotKeys->refused.insert({ keyV, command | option });
    EXPECT_FALSE(settings->setClipboardChord({ keyV, command | option }));
    EXPECT_EQ(settings->clipboardChord(), old);
    // Pressing the old chord proves that its grab and handler outlived the failed attempt, which
    // the unchanged setting alone would not show.
    pressChord(old.keyCode, old.countedModifiers());
    EXPECT_EQ(panel.calls, std::vector<std::string>({ "show" }));

    // The same chord again, then a new one: one grab, then only the new one.
    EXPECT_TRUE(controller->registerHotKey(old));
    EXPECT_TRUE(settings->setClipboardChord({ keyV, command | shift }));
    // The set holds the new chord alone, so the old grab was released once the new one had
    // succeeded.
    EXPECT_EQ(hotKeys->grabbed, (std::set<FakeHotKeyRegistry::Chord> { { keyV, command | shift } }));
}

TEST_F(ClipboardHistoryControllerTest, TheHotKeyTogglesThePanelLeavesOtherIdsAloneAndGoesWithTheHistory)
{
    settings->setClipboardHistory(controller.get());
    controller->start();
    int otherPresses = 0;
    hotKeys->installHandler([&](const HotKeyRegistry::HotKeyPress& press) {
        // Returning false passes the press on to the other handlers, and true ends its journey.
        // This handler claims the follow-up's id and leaves the rest.
        if (press.hotKeyID.id != HotKeyRegistry::pasteFollowUpId)
            return false;
        ++otherPresses;
        return true;
    });
    hotKeys->registerHotKey(keyV, control | option, { HotKeyRegistry::appSignature, HotKeyRegistry::pasteFollowUpId });
    // An id nobody else takes reaches the controller's handler too, which declines it.
    hotKeys->registerHotKey(96, 0, { HotKeyRegistry::appSignature, HotKeyRegistry::cancelId });

    pressChord(keyC, command | shift);
    panel.closing = true; // sliding out: the chord opens it again
    pressChord(keyC, command | shift);
    panel.closing = false;
    pressChord(keyC, command | shift);
    pressChord(keyV, control | option);
    pressChord(96, 0);
    // Three presses of the history chord: hidden gives show, visible but closing gives show again,
    // visible and at rest gives hide. The two chords with other ids add nothing.
    EXPECT_EQ(panel.calls, std::vector<std::string>({ "show", "show", "hide" }));
    EXPECT_EQ(otherPresses, 1);

    // The last toggle hid the panel, so it is marked visible again to give the disabling something
    // to hide.
    panel.visible = true;
    settings->setClipboardHistoryEnabled(false);
    EXPECT_FALSE(hotKeys->grabbed.contains({ keyC, command | shift }));
    EXPECT_EQ(panel.calls.back(), "hide");
    controller->togglePanel();
    // The three calls from before and the hide make four, so togglePanel did nothing while the
    // history was off.
    EXPECT_EQ(panel.calls.size(), 4u);
    settings->setClipboardHistoryEnabled(true);
    EXPECT_TRUE(hotKeys->grabbed.contains({ keyC, command | shift }));
    pressChord(keyC, command | shift);
    EXPECT_EQ(panel.calls.back(), "show");

    controller->stop();
    // Stopping gives up the chord as well as hiding the panel that the last press opened.
    EXPECT_TRUE(hotKeys->grabbed.find({ keyC, command | shift }) == hotKeys->grabbed.end());
    EXPECT_EQ(panel.calls.back(), "hide");
}

TEST_F(ClipboardHistoryControllerTest, APickIsWrittenAsTheAppsOwnAndPastedOnlyWhenPastingIsOn)
{
    controller->start();
    const ClipboardItem item = textItem("picked words");
    const qsizetype count = store->items().size();

    // The second argument asks for a paste, but the setting has to allow it too. With the setting
    // off the item is copied and nothing more.
    EXPECT_TRUE(controller->pick(item, true)); // pasting is off
    EXPECT_EQ(board->string(), "picked words");
    EXPECT_EQ(board->items().front().types(), QStringList({ "text/plain", "text/rtf" }));
    EXPECT_TRUE(pastes.empty());

    settings->setClipboardPasteAutomatically(true);
    settings->setClipboardPasteWithoutFormatting(true);
    // The reverse case: the setting is on, but this pick asks for a copy alone.
    EXPECT_TRUE(controller->pick(item, false));
    EXPECT_TRUE(pastes.empty());
    EXPECT_TRUE(controller->pick(item, true));
    // Without formatting the rich text is left out altogether, so the receiving application has
    // nothing but plain text to choose.
    EXPECT_EQ(board->items().front().types(), QStringList({ "text/plain" }));
    ASSERT_EQ(pastes.size(), 1u);
    // Three picks and one call: the panel is told to hide when a paste follows, and a pick that
    // just copies leaves it alone.
    EXPECT_EQ(panel.calls, std::vector<std::string>({ "hideForPaste" }));

    // None of it comes back as a copy.
    schedulerHolder->advance(5);
    settle();
    EXPECT_EQ(store->items().size(), count);
    EXPECT_EQ(store->items().front().copyCount, 1);
    // Back at zero: as many writes have ended as were begun. A count left above zero would keep
    // the watcher ignoring later copies.
    EXPECT_EQ(store->ownWrites().suppressWatcher, 0);
    // The watcher has caught up with the board, so the missing items were skipped and are not
    // still waiting to be read.
    EXPECT_EQ(controller->watcher().lastChangeCount(), board->changeCount());
}

TEST_F(ClipboardHistoryControllerTest, APickedPasteAwaitsTheFocusAnswerWithTheLoopRunningAndTakesItsChord)
{
    auto keys = std::make_shared<FakeKeyPoster>();
    platform().keyPoster = keys;
    // An empty paste callback makes this follow-up send real chords to the platform's key poster,
    // where the fake collects them.
    PasteFollowUp keystrokes(board, {}, PasteDelays {}, schedulerHolder.get());
    LateFocus late;
    settings->setClipboardPasteAutomatically(true);
    const ClipboardItem item = textItem("picked words");
    using Key = KeyPoster::Key;
    struct Case {
        FocusedEditability answer;
        std::vector<Key> keys;
    };
    // A key is its code, whether it goes down, and the modifier flags sent with it. In the first
    // row 0x120000 is 0x100000 and 0x20000 together; the releases then shed them one at a time,
    // down to 0x100000 and finally 0.
    const std::vector<Case> cases {
        { FocusedEditability::terminal,
            { { 55, true, 0x120000 }, { 56, true, 0x120000 }, { 9, true, 0x120000 }, { 9, false, 0x120000 },
                { 56, false, 0x100000 }, { 55, false, 0 } } },
        { FocusedEditability::editable, { { 55, true, 0x100000 }, { 9, true, 0x100000 }, { 9, false, 0x100000 }, { 55, false, 0 } } },
        // xterm: Shift+Insert pastes the primary selection, which is offered the item's text
        { FocusedEditability::selectionTerminal, { { 56, true, 0x20000 }, { 114, true, 0x20000 }, { 114, false, 0x20000 }, { 56, false, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // The poster and the board are shared by all rows, so what the previous row left has to be
        // cleared before this one is judged.
        keys->posted.clear();
        board->selection.reset();
        late.answer = c.answer;
        ClipboardHistoryController picking({ store.get(), settings.get(), board, hotKeys, workspace, schedulerHolder.get(),
            m_clock, &panel, &keystrokes, &late });
        bool tickedBeforeThePaste = false;
        // Fires after 10 ms, well inside the 150 ms the answer takes. If the pick blocked the
        // loop, the tick would come too late or find keys already posted.
        QTimer::singleShot(10, [&] { tickedBeforeThePaste = keys->posted.empty(); });

        EXPECT_TRUE(picking.pick(item, true));
        EXPECT_EQ(board->string(), "picked words"); // written at once
        ASSERT_TRUE(waitUntil([&] { return !keys->posted.empty(); }));
        EXPECT_TRUE(tickedBeforeThePaste);
        EXPECT_EQ(keys->posted, c.keys);
        // The primary selection is filled for the terminal that pastes from it and left untouched
        // for the others, where it belongs to the user.
        EXPECT_EQ(board->selection, c.answer == FocusedEditability::selectionTerminal ? std::optional<QString>("picked words") : std::nullopt);
        // The item's own text, not one made again of the clipboard's UTF-8: for tens of
        // megabytes that held the GUI thread for a second.
        if (board->selection)
            EXPECT_EQ(board->selection->constData(), item.text->constData());
    }

    // A terminal whose keys are not known, or an editor whose Control+V is no paste, gets none:
    // the item waits on the clipboard and the hint names the window's own keys. The next paste
    // takes the hint back.
    std::optional<QString> hint;
    keystrokes.onPasteHint = [&](std::optional<QString> shown) { hint = shown; };
    for (const auto& [answer, text] : { std::pair { FocusedEditability::unknownTerminal, "Ready to paste: use the terminal's own paste keys" },
             std::pair { FocusedEditability::ownKeysEditor, "Ready to paste: use the editor's own paste keys" } }) {
        SCOPED_TRACE(int(answer));
        keys->posted.clear();
        hint.reset();
        late.answer = answer;
        {
            ClipboardHistoryController picking({ store.get(), settings.get(), board, hotKeys, workspace,
                schedulerHolder.get(), m_clock, &panel, &keystrokes, &late });
            EXPECT_TRUE(picking.pick(item, true));
            // The condition is never true, so this just runs the event loop for 300 ms, twice the
            // time of the answer. A paste that came after it would be caught.
            waitUntil([] { return false; }, 2 * late.lateMs);
        }
        EXPECT_TRUE(keys->posted.empty());
        EXPECT_EQ(board->string(), "picked words");
        EXPECT_EQ(hint, QString::fromUtf8(text));
    }
    // A terminal that pastes text from the primary selection cannot take a picture alone: it
    // waits on the clipboard, and the hint says so.
    {
        const QByteArray png = pngBytes(3, 3);
        const auto picture = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt,
            png, std::nullopt, imageFingerprint(png));
        keys->posted.clear();
        board->selection.reset();
        hint.reset();
        late.answer = FocusedEditability::selectionTerminal;
        ClipboardHistoryController picking({ store.get(), settings.get(), board, hotKeys, workspace,
            schedulerHolder.get(), m_clock, &panel, &keystrokes, &late });
        EXPECT_TRUE(picking.pick(*picture, true));
        // The hint depends on the focus answer, so it arrives a while after the pick has returned.
        ASSERT_TRUE(waitUntil([&] { return hint.has_value(); }));
        EXPECT_EQ(hint, QString::fromUtf8("Ready to paste: press ⌃⌥V or ⌃V in any text field"));
        EXPECT_TRUE(keys->posted.empty());
        // The selection is not filled either, since it would have no text to offer; the picture
        // stays on the ordinary clipboard.
        EXPECT_EQ(board->selection, std::nullopt);
        EXPECT_EQ(board->data("image/png"), png);
    }
    keystrokes.postPaste(PasteChord::standard);
    EXPECT_EQ(hint, std::nullopt);
    // The callback refers to hint, which is declared after keystrokes and so is destroyed before
    // it.
    keystrokes.onPasteHint = nullptr;

    // A controller gone while the answer is awaited pastes nothing.
    keys->posted.clear();
    auto gone = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies { store.get(),
        settings.get(), board, hotKeys, workspace, schedulerHolder.get(), m_clock, &panel, &keystrokes, &late });
    EXPECT_TRUE(gone->pick(item, true));
    // The controller is destroyed while its probe is still waiting, so the answer comes back to an
    // object that no longer exists and must not be used.
    gone.reset();
    waitUntil([] { return false; }, 2 * late.lateMs);
    EXPECT_TRUE(keys->posted.empty());
}

TEST_F(ClipboardHistoryControllerTest, ATranscriptWithItsPicturePastesThePictureThenTheText)
{
    controller->start();
    settings->setClipboardPasteAutomatically(true);
    // The session result is stored trimmed and together with its picture, which makes it a text
    // item with an image.
    controller->recordSessionResult("  the words ", pngBytes(4, 4));
    const ClipboardItem item = store->items().front();
    ASSERT_TRUE(item.isTextWithImage());

    EXPECT_TRUE(controller->pick(item, true));
    ASSERT_TRUE(waitUntil([&] { return !pastes.empty(); })); // once a worker has encoded the picture
    ASSERT_EQ(pastes.size(), 1u);
    // The first paste offers the picture without the text. Otherwise a field that prefers text
    // would take the words now and again in the second paste.
    EXPECT_TRUE(pastes[0].front().contains("image/png"));
    EXPECT_FALSE(pastes[0].front().contains("text/plain"));
    // The text follows after a delay on the manual scheduler, so no second paste can happen before
    // the clock is moved.
    schedulerHolder->advance(0.4);
    ASSERT_EQ(pastes.size(), 2u);
    EXPECT_EQ(pastes[1], std::vector<QStringList>({ { "text/plain" } }));
    // The leading newline puts the words on a line of their own below the picture.
    EXPECT_EQ(board->string(), "\nthe words");

    // A picture copied with a text from another application is one item and one paste.
    pastes.clear();
    const QByteArray png = pngBytes(3, 3);
    const auto copied = store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, "caption", png,
        std::nullopt, mixedFingerprint("caption", png));
    // Lets the delays of the first pick run out before the next one.
    schedulerHolder->advance(2);
    EXPECT_TRUE(controller->pick(*copied, true));
    ASSERT_TRUE(waitUntil([&] { return !pastes.empty(); }));
    ASSERT_EQ(pastes.size(), 1u);
    // Here all types are offered together and pasted once, since the item came from the pasteboard
    // as one copy and not from a session.
    EXPECT_EQ(pastes[0], std::vector<QStringList>({ { "image/png", "image/tiff", "text/plain", "text/html" } }));
}

TEST_F(ClipboardHistoryControllerTest, APickedPictureIsEncodedOnAWorkerWithThePanelGoneAndALaterPickOvertakesIt)
{
    controller->start();
    settings->setClipboardPasteAutomatically(true);
    const QByteArray png = pngBytes(40, 30);
    const auto picture = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png,
        std::nullopt, imageFingerprint(png));
    const int before = board->changeCount();

    // With every worker held the pick still answers and the panel goes: nothing is written or
    // pasted until a worker has read the picture and made its TIFF.
    auto held = std::make_unique<HeldWorkers>();
    // True means that the pick was accepted. The writing comes later, which the unchanged change
    // count below confirms.
    EXPECT_TRUE(controller->pick(*picture, true));
    EXPECT_EQ(panel.calls, std::vector<std::string>({ "hideForPaste" }));
    EXPECT_EQ(board->changeCount(), before);
    EXPECT_TRUE(pastes.empty());
    // Frees the pool, so the picture can be read and encoded and the result brought back to the
    // GUI thread.
    held.reset();
    ASSERT_TRUE(waitUntil([&] { return !pastes.empty(); }));
    EXPECT_EQ(pastes, std::vector<std::vector<QStringList>>({ { { "image/png", "image/tiff" } } }));
    EXPECT_EQ(board->data("image/png"), png);
    // Decoding the TIFF again shows that it is a whole image of the right size and not just an
    // entry under that type.
    EXPECT_EQ(QImage::fromData(board->data("image/tiff").value_or(QByteArray()), "TIFF").size(), QSize(40, 30));
    EXPECT_EQ(store->ownWrites().suppressWatcher, 0);

    // A pick made while a picture is still being read is the one the clipboard keeps.
    pastes.clear();
    held = std::make_unique<HeldWorkers>();
    EXPECT_TRUE(controller->pick(*picture, true));
    // The short text needs no worker and is written while the picture is still stuck behind the
    // held ones.
    EXPECT_TRUE(controller->pick(textItem("picked after"), true));
    held.reset();
    drainWorkers();
    EXPECT_EQ(board->string(), "picked after");
    // The picture's result arrives after the text was written and has to be dropped. Written late,
    // it would replace the newer pick.
    EXPECT_EQ(board->data("image/png"), std::nullopt);
    // One paste for two picks: the overtaken one must not paste, or the text would appear twice.
    EXPECT_EQ(pastes.size(), 1u);
}

// The user copied something while the picked picture was read and encoded (seconds for a photo
// on a busy machine): the newer copy stays, and nothing is pasted into whatever has the focus.
TEST_F(ClipboardHistoryControllerTest, APickedPictureLeavesWhatWasCopiedMeanwhileAndPastesNothing)
{
    controller->start();
    settings->setClipboardPasteAutomatically(true);
    const QByteArray png = pngBytes(40, 30);
    const auto picture = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png,
        std::nullopt, imageFingerprint(png));
    // Plays a copy by another program, which takes over the board without going through the
    // history.
    const auto copyElsewhere = [&] {
        PasteboardItem words;
        words.setData(PasteboardType::string, "copied after the pick");
        board->offerFromElsewhere({ words });
    };
    struct Case {
        const char* name;
        bool paste;
        std::function<void()> copyMeanwhile;
        QString left;
    };
    // The rows vary who makes the newer copy and whether a paste was asked for, since writing and
    // pasting each have to be given up.
    const Case cases[] = {
        { "another application's copy, the pick to be pasted", true, copyElsewhere, "copied after the pick" },
        { "another application's copy, the pick only copied", false, copyElsewhere, "copied after the pick" },
        { "a result of the app's", true, [&] { SessionClipboard::writeText("dictated meanwhile", true, *board); },
            "dictated meanwhile" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pastes.clear();
        auto held = std::make_unique<HeldWorkers>();
        EXPECT_TRUE(controller->pick(*picture, c.paste));
        // Comes after the pick was accepted and before a worker can start, so the newer copy is
        // sure to fall inside the preparation.
        c.copyMeanwhile();
        held.reset();
        drainWorkers();
        EXPECT_EQ(board->string(), c.left);
        EXPECT_FALSE(board->data("image/png").has_value());
        EXPECT_TRUE(pastes.empty());
        // The abandoned pick must also leave the count at zero, or the watcher would go on
        // ignoring copies.
        EXPECT_EQ(store->ownWrites().suppressWatcher, 0);
    }
}

// A long text goes back whole: its UTF-8 and rich text (seconds for tens of megabytes) are made on
// a worker, the panel gone at once, and a copy made meanwhile stays.
TEST_F(ClipboardHistoryControllerTest, APickedLongTextIsWrittenWholeWithItsItemsMadeOnAWorker)
{
    controller->start();
    settings->setClipboardPasteAutomatically(true);
    // A line has 41 characters, so the text comes to 41 * 8000 + 7 = 328007. Accents and braces
    // are in it because rich text has to escape them, and the last words show whether the end was
    // kept.
    const QString text = QString("Clause %1 of the contract, \u00e9t\u00e9 {signed}.\n").repeated(8'000) + "the end";
    // Guards the test itself: a text at or under this limit would be prepared on the spot and the
    // held workers would prove nothing.
    ASSERT_GT(text.size(), SessionClipboard::preparedHereCharacters);
    const ClipboardItem item = textItem(text);
    ASSERT_EQ(item.text, text);

    for (const bool plain : { false, true }) {
        SCOPED_TRACE(plain ? "without formatting" : "with rich text");
        // Both forms are tried, since plain text has to go through a worker too when it is this
        // long.
        settings->setClipboardPasteWithoutFormatting(plain);
        pastes.clear();
        panel.calls.clear();
        const int before = board->changeCount();
        auto held = std::make_unique<HeldWorkers>();
        EXPECT_TRUE(controller->pick(item, true));
        EXPECT_EQ(panel.calls, std::vector<std::string>({ "hideForPaste" }));
        EXPECT_EQ(board->changeCount(), before) << "written on the GUI thread";
        EXPECT_TRUE(pastes.empty());
        held.reset();
        ASSERT_TRUE(waitUntil([&] { return !pastes.empty(); }));
        EXPECT_EQ(board->string(), text);
        const QStringList types = plain ? QStringList { "text/plain" } : QStringList { "text/plain", "text/rtf" };
        EXPECT_EQ(pastes, std::vector<std::vector<QStringList>>({ { types } }));
        // The last brace closes the rich text document, so finding it right after the final words
        // shows that nothing was cut off.
        if (!plain)
            EXPECT_TRUE(board->data("text/rtf")->endsWith("the end}"));
        EXPECT_EQ(store->ownWrites().suppressWatcher, 0);
    }

    // Copied elsewhere while it was prepared: that copy stays, and nothing is pasted.
    pastes.clear();
    auto held = std::make_unique<HeldWorkers>();
    EXPECT_TRUE(controller->pick(item, true));
    // Changes the board while the long text is still waiting for a worker, which makes the pick
    // out of date.
    SessionClipboard::writeText("dictated meanwhile", true, *board);
    held.reset();
    drainWorkers();
    EXPECT_EQ(board->string(), "dictated meanwhile");
    EXPECT_TRUE(pastes.empty());
}

TEST_F(ClipboardHistoryControllerTest, APickPreparedForMoreThanAMomentSaysSoUntilItIsDone)
{
    settings->setClipboardPasteAutomatically(true);
    const QByteArray png = pngBytes(40, 30);
    const auto picture = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png,
        std::nullopt, imageFingerprint(png));
    std::vector<std::optional<QString>> hints;
    // A hint without a value means that the notice is taken back, so both kinds are kept in the
    // order they came.
    followUp->onPasteHint = [&](std::optional<QString> hint) { hints.push_back(std::move(hint)); };
    const auto said = [&] {
        // Picks out the messages and drops the withdrawals, so a test can check what was said
        // apart from when it was cleared.
        std::vector<QString> texts;
        for (const auto& hint : hints)
            if (hint)
                texts.push_back(*hint);
        return texts;
    };

    // Pasted: said after a moment, taken back once it is written and pasted.
    auto held = std::make_unique<HeldWorkers>();
    ASSERT_TRUE(controller->pick(*picture, true));
    // The two steps take the clock to 0.8 and then 1.2 of the delay, so the notice has to appear
    // between them.
    schedulerHolder->advance(ClipboardHistoryController::preparingNoticeDelay * 0.8);
    EXPECT_TRUE(hints.empty());
    schedulerHolder->advance(ClipboardHistoryController::preparingNoticeDelay * 0.4);
    EXPECT_EQ(said(), std::vector<QString> { ClipboardHistoryController::preparingToPaste });
    held.reset();
    ASSERT_TRUE(waitUntil([&] { return !pastes.empty(); }));
    // The last hint has no value, so the notice does not stay on screen after the paste.
    EXPECT_EQ(hints.back(), std::nullopt);

    // Only copied, and overtaken by a copy meanwhile: said, and taken back.
    hints.clear();
    held = std::make_unique<HeldWorkers>();
    ASSERT_TRUE(controller->pick(*picture, false));
    schedulerHolder->advance(ClipboardHistoryController::preparingNoticeDelay * 1.2);
    // The newer copy makes the pick give up without writing. The notice has to go on that path as
    // well.
    SessionClipboard::writeText("dictated meanwhile", true, *board);
    held.reset();
    drainWorkers();
    EXPECT_EQ(said(), std::vector<QString> { ClipboardHistoryController::preparingToCopy });
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(hints.back(), std::nullopt);

    // Ready within the moment: nothing said.
    hints.clear();
    ASSERT_TRUE(controller->pick(*picture, false));
    // The manual clock stands still while the workers run, so for the notice this pick took no
    // time at all.
    drainWorkers();
    schedulerHolder->advance(1);
    EXPECT_EQ(board->data("image/png"), png);
    EXPECT_TRUE(hints.empty());
}

namespace {

// The compression of a TIFF's first image (tag 259): 1 none, 5 LZW; 0 when it cannot be read.
int tiffCompression(const QByteArray& tiff)
{
    // A TIFF begins with "II" when its numbers are little-endian; other data is read as
    // big-endian.
    const bool little = tiff.startsWith("II");
    // Reading past the end gives 0, so cut-off data ends in the result 0 and not in an access
    // outside the array.
    const auto byte = [&](qsizetype at) { return at < tiff.size() ? quint32(quint8(tiff.at(at))) : 0u; };
    // Tag 259 is 0x0103, stored as the bytes 03 01 in a little-endian file: 0x03 | 0x01 << 8 is
    // 259 again.
    const auto u16 = [&](qsizetype at) { return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1); };
    const auto u32 = [&](qsizetype at) {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    // The four bytes at offset 4 of the header say where the first image's directory begins.
    const qsizetype directory = u32(4);
    // A directory is a 2-byte count followed by entries of 12 bytes. With the directory at 8, the
    // entries are at 10, 22, 34 and so on. An entry's value starts 8 bytes in, and a 16-bit value
    // sits at the front of that field in either byte order, so u16 is enough.
    for (quint32 i = 0; i < u16(directory); ++i)
        if (const qsizetype entry = directory + 2 + 12 * i; u16(entry) == 259)
            return int(u16(entry + 8));
    return 0;
}

} // namespace

// A picked photo's TIFF is its pixels as they are: LZW took twice as long for a sixth fewer bytes.
// A screenshot's, which LZW makes a fraction of its pixels, is compressed.
TEST_F(ClipboardHistoryControllerTest, APickedPhotosTiffIsWrittenAsItsPixelsAndAScreenshotsCompressed)
{
    QImage photo(300, 200, QImage::Format_RGB32);
    // The fixed seed gives the same grain on each run, so the choice of compression cannot change
    // from one run to the next.
    QRandomGenerator grain(7);
    // Red and blue are smooth ramps, while green is random in each pixel. The noise leaves LZW few
    // repeats to use, as in a real photo.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 300, int(grain.bounded(256)), y * 255 / 200));
    QImage screenshot(300, 200, QImage::Format_RGB32);
    screenshot.fill(Qt::white);
    // Six black lines, at rows 20, 50 and so on to 170, on plain white: long runs of equal pixels,
    // which LZW shrinks well.
    for (int y = 20; y < 200; y += 30)
        for (int x = 10; x < 290; ++x)
            screenshot.setPixel(x, y, qRgb(0, 0, 0));
    struct Case {
        const char* name;
        QImage image;
        int compression;
    };
    for (const Case& c : { Case { "a photo", photo, 1 }, Case { "a screenshot", screenshot, 5 } }) {
        SCOPED_TRACE(c.name);
        const QString path = scratch.filePath(QString::fromLatin1(c.name) + ".png");
        ASSERT_TRUE(c.image.save(path, "PNG"));
        // Calls the reading and encoding step directly on a file, so neither the store, the board
        // nor a worker is involved.
        const auto picture = ClipboardHistoryController::readItemPicture(path);
        ASSERT_TRUE(picture && picture->tiff);
        EXPECT_EQ(tiffCompression(*picture->tiff), c.compression);
        // Both ways of writing have to give back the same pixels. The conversion is needed because
        // images of different formats do not compare equal.
        EXPECT_EQ(QImage::fromData(*picture->tiff, "TIFF").convertToFormat(QImage::Format_RGB32), c.image);
    }
}

TEST_F(ClipboardHistoryControllerTest, WritingItemsByKindAndFailingWithoutTheirPicture)
{
    // A file list: the URL list, the file managers' form and the paths as text.
    const QStringList paths { "/tmp/a b.txt", "/tmp/c" };
    const auto files = store->ingest(ClipboardPayloadKind::fileURL, ClipboardItemSource::pasteboard, paths.join('\n'),
        std::nullopt, paths, filesFingerprint(paths));
    // Writes the item directly, without a pick, so the forms on the board can be checked apart
    // from panel and paste.
    ASSERT_TRUE(controller->writeItem(*files, false, *board, std::nullopt));
    // In the URL list every address ends with CR LF, the last one too, and the space in the name
    // becomes %20.
    EXPECT_EQ(board->data("text/uri-list"), QByteArray("file:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n"));
    // The file managers' form begins with the operation, uses bare newlines and has none at the
    // end.
    EXPECT_EQ(board->data("x-special/gnome-copied-files"), QByteArray("copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c"));
    EXPECT_EQ(board->string(), "/tmp/a b.txt\n/tmp/c");

    // A picture whose file has gone is not written, nothing is pasted, and the bracket ends.
    settings->setClipboardPasteAutomatically(true);
    const auto picture = store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt,
        pngBytes(2, 2), std::nullopt, imageFingerprint(pngBytes(2, 2)));
    // The item stays in the store while its file is removed behind its back.
    QFile::remove(store->imagePath(*picture));
    const int before = board->changeCount();
    // The missing file is noticed before any work is handed to a worker, so the pick can fail at
    // once and leave the clipboard as it was.
    EXPECT_FALSE(controller->pick(*picture, true));
    EXPECT_EQ(board->changeCount(), before);
    EXPECT_TRUE(pastes.empty());
    EXPECT_EQ(store->ownWrites().suppressWatcher, 0);
}

TEST_F(ClipboardHistoryControllerTest, SessionResultsAreRecordedAsTheAppsOwnItems)
{
    const QByteArray png = pngBytes(5, 5);
    // No text, blank text and a bare noise mark all come to nothing after cleaning, and without a
    // picture there is nothing to record.
    controller->recordSessionResult(std::nullopt, std::nullopt);
    controller->recordSessionResult(" \n ", std::nullopt);
    controller->recordSessionResult("[BLANK_AUDIO]", std::nullopt);
    EXPECT_TRUE(store->items().isEmpty());

    // With a picture the noise mark is still dropped, and what remains is recorded as a screenshot
    // without text.
    controller->recordSessionResult("[BLANK_AUDIO]", png);
    // Cleaning trims the ends and joins the double space, so the next result has the same
    // fingerprint and counts as a repeat.
    controller->recordSessionResult(" hello  there ", std::nullopt);
    controller->recordSessionResult("hello there", std::nullopt);
    controller->recordSessionResult("with picture", png);

    // Four results give three items, newest first: the linked one at 0, the repeated text at 1,
    // the screenshot at 2.
    ASSERT_EQ(store->items().size(), 3);
    const ClipboardItem& linked = store->items().at(0);
    EXPECT_EQ(linked.kind, ClipboardPayloadKind::text);
    EXPECT_EQ(linked.source, ClipboardItemSource::transcript);
    // The fingerprint is linked from those of the text and the picture, unlike a text and picture
    // copied together, which get the mixed form.
    EXPECT_EQ(linked.fingerprint, linkedFingerprint(textFingerprint("with picture"), imageFingerprint(png)));
    EXPECT_EQ(readBytes(store->imagePath(linked)), png);
    const ClipboardItem& text = store->items().at(1);
    EXPECT_EQ(text.text, "hello there");
    EXPECT_EQ(text.copyCount, 2);
    const ClipboardItem& screenshot = store->items().at(2);
    EXPECT_EQ(screenshot.kind, ClipboardPayloadKind::image);
    EXPECT_EQ(screenshot.source, ClipboardItemSource::screenshot);
    for (const ClipboardItem& item : store->items())
        EXPECT_EQ(item.applicationName, "tolvane");
}

TEST_F(ClipboardHistoryControllerTest, ALongTranscriptIsCleanedOnAWorkerAndResultsAreRecordedInTheirOrder)
{
    // A long dictation (or a stored session copied again) with noise marks the clean-up drops.
    const QString words = QString("the quick brown fox [BLANK_AUDIO] ").repeated(10'000);
    // The expected text comes from the same clean-up function, so the test covers where and when
    // it runs and not its rules.
    const QString clean = cleanTranscriptText(words.trimmed()).trimmed();
    ASSERT_GT(clean.size(), ClipboardHistoryController::preparedHereCharacters);

    auto held = std::make_unique<HeldWorkers>();
    controller->recordSessionResult(words, std::nullopt);
    // Short enough to be recorded at once, but it has to queue behind the long one or the history
    // would show the two in the wrong order.
    controller->recordSessionResult("said after it", std::nullopt);
    EXPECT_TRUE(store->items().isEmpty()) << "cleaned on the GUI thread, or the later result went first";
    held.reset();
    ASSERT_TRUE(waitUntil([&] { return store->items().size() == 2; }));
    // The newest item is at 0, so the later result on top means that the order of the calls was
    // kept.
    EXPECT_EQ(store->items().at(0).text, "said after it");
    // A copy and not a reference, since the store's list changes below and the id is compared
    // afterwards.
    const ClipboardItem transcript = store->items().at(1);
    EXPECT_EQ(transcript.source, ClipboardItemSource::transcript);
    EXPECT_EQ(transcript.text, clean);
    EXPECT_EQ(transcript.fingerprint, textFingerprint(clean));

    // At quit a result still being prepared is waited for; the same words again are a repeat.
    controller->recordSessionResult(words, std::nullopt);
    // No event loop runs between this and the check, so the call itself has to wait for the worker
    // and record the result.
    controller->finishRecording();
    ASSERT_EQ(store->items().size(), 2);
    // The same id at the front: the existing item was moved up and counted again, and no second
    // one was made.
    EXPECT_EQ(store->items().at(0).id, transcript.id);
    EXPECT_EQ(store->items().at(0).copyCount, 2);
}

TEST_F(ClipboardHistoryControllerTest, AtStartTheSessionClipboardWritesThroughTheHistory)
{
    controller->start();
    // Starting the controller installs the hooks, which is how the session's code finds the
    // history without being given it.
    ClipboardHistoryHooks* hooks = ClipboardHistoryHooks::installed();
    ASSERT_NE(hooks, nullptr);
    // The addresses are compared because both sides must share one object: a write the session
    // marks as its own has to be seen by the watcher of this store.
    EXPECT_EQ(&hooks->ownWrites(), &store->ownWrites());

    // A dictation result copied by the session: recorded once, as the app's, not as a copy.
    ASSERT_TRUE(SessionClipboard::copyResult(QImage(), "dictated text", *board));
    // Gives the watcher time to see the change made by the copy, so a second record of it would
    // turn up in the count below.
    schedulerHolder->advance(3);
    settle();
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(store->items().front().source, ClipboardItemSource::transcript);
    EXPECT_EQ(store->items().front().applicationName, "tolvane");

    // A copy from outside is still recorded, so the session's write did not leave the watcher
    // switched off.
    board->copyFromElsewhere("from another app");
    settle();
    EXPECT_EQ(store->items().size(), 2);
}
