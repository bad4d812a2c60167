#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "support/FakeFocusedElementProbe.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/ManualScheduler.h"
#include "support/HeldWorkers.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"
#include "SessionClipboardFixture.h"

#include "input/FocusedEditableProbe.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class PasteFollowUpTest : public test::SessionClipboardTest {
protected:
    void SetUp() override
    {
        SessionClipboardTest::SetUp();
        scheduler = std::make_unique<test::ManualScheduler>(clock());
        followUp = std::make_unique<PasteFollowUp>(board, [this] { pastes.push_back(board->items()); }, PasteDelays {}, scheduler.get());
    }

    // What each synthetic paste found on the pasteboard.
    std::vector<std::vector<PasteboardItem>> pastes;
    std::unique_ptr<test::ManualScheduler> scheduler;
    std::unique_ptr<PasteFollowUp> followUp;
    const QByteArray png = *SessionClipboard::pngData(sheet());
};

QString textOf(const std::vector<PasteboardItem>& items)
{
    for (const auto& item : items)
        if (const auto text = item.data(PasteboardType::string))
            return QString::fromUtf8(*text);
    return {};
}

// A focused-field probe whose answer the test gives when it likes.
class HeldFocusProbe : public QObject, public FocusedEditableProbing {
    Q_OBJECT
public:
    int asked = 0;
    FocusedEditability probe() override { return FocusedEditability::unknown; }
    QCoro::Task<FocusedEditability> probeAsync() override
    {
        ++asked;
        const FocusedEditability answer = co_await qCoro(this, &HeldFocusProbe::answered);
        co_return answer;
    }
    void answer(FocusedEditability answer) { Q_EMIT answered(answer); }
Q_SIGNALS:
    void answered(FocusedEditability answer);
};

} // namespace

TEST_F(PasteFollowUpTest, ImageThenNewlineAndTextThenBothWrittenBack)
{
    followUp->deliver(png, QByteArray("tiff"), "hello");
    ASSERT_EQ(pastes.size(), 1u);
    ASSERT_EQ(pastes[0].size(), 1u);
    EXPECT_EQ(pastes[0][0].types(), (QStringList { PasteboardType::png, PasteboardType::tiff }));

    scheduler->advance(0.34);
    EXPECT_EQ(pastes.size(), 1u);
    scheduler->advance(0.01);
    ASSERT_EQ(pastes.size(), 2u);
    EXPECT_EQ(textOf(pastes[1]), "\nhello");

    // Busy until 0.85 s: another delivery is ignored.
    scheduler->advance(0.45);
    followUp->deliver(std::nullopt, std::nullopt, "ignored");
    EXPECT_EQ(pastes.size(), 2u);
    scheduler->advance(0.1);
    EXPECT_FALSE(followUp->isDelivering());

    // 1.35 s: image and the transcript alone, as two items.
    scheduler->advance(0.44);
    EXPECT_EQ(textOf(board->items()), "\nhello");
    scheduler->advance(0.02);
    const auto items = board->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].data(PasteboardType::png), png);
    EXPECT_EQ(textOf(items), "hello");
    EXPECT_EQ(pastes.size(), 2u);
}

TEST_F(PasteFollowUpTest, ALongTranscriptsTextIsMadeOnAWorkerAndPastedOnceItIsReady)
{
    const QString transcript = QString("the harbour meeting notes ").repeated(20'000);
    auto workers = std::make_unique<test::HeldWorkers>();
    followUp->deliver(png, std::nullopt, transcript);
    ASSERT_EQ(pastes.size(), 1u);
    scheduler->advance(0.35);
    EXPECT_EQ(pastes.size(), 1u) << "the text was made on the GUI thread";
    workers.reset();
    ASSERT_TRUE(test::waitUntil([&] { return pastes.size() == 2; }, 30000));
    EXPECT_EQ(textOf(pastes[1]), "\n" + transcript);
    // The write-back follows from the text's paste.
    scheduler->advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return board->items().size() == 2; }, 30000));
    EXPECT_EQ(textOf(board->items()), transcript);
}

TEST_F(PasteFollowUpTest, TheWriteBackIsDroppedWhenThePasteboardChangedOrAnotherDeliveryStarted)
{
    followUp->deliver(png, std::nullopt, "first");
    scheduler->advance(0.5);
    board->copyFromElsewhere("the user's copy");
    scheduler->advance(2.0);
    EXPECT_EQ(board->string(), std::optional<QString>("the user's copy"));

    followUp->deliver(png, std::nullopt, "second");
    scheduler->advance(1.0); // idle again at 0.85 s
    followUp->deliver(std::nullopt, std::nullopt, "third");
    scheduler->advance(2.0); // the second delivery's restore would have run at 1.35 s
    EXPECT_EQ(board->string(), std::optional<QString>("third"));
    EXPECT_EQ(board->items().size(), 1u);
    EXPECT_EQ(followUp->sequence(), 3);
}

TEST_F(PasteFollowUpTest, ASinglePartPastesOnceWithoutWriteBack)
{
    followUp->deliver(png, std::nullopt, "");
    EXPECT_EQ(pastes.size(), 1u);
    scheduler->advance(0.49);
    EXPECT_TRUE(followUp->isDelivering());
    scheduler->advance(0.01);
    EXPECT_FALSE(followUp->isDelivering());
    EXPECT_EQ(scheduler->pending(), 0u); // no follow-up, no restore

    followUp->deliver(std::nullopt, std::nullopt, "words");
    ASSERT_EQ(pastes.size(), 2u);
    EXPECT_EQ(textOf(pastes[1]), "words");
    scheduler->advance(0.3);
    followUp->deliver(std::nullopt, std::nullopt, "too soon");
    EXPECT_EQ(pastes.size(), 2u);
    scheduler->advance(0.2);
    followUp->deliver(std::nullopt, std::nullopt, "later");
    EXPECT_EQ(pastes.size(), 3u);

    // Nothing to deliver: nothing happens.
    scheduler->advance(1.0);
    followUp->deliver(std::nullopt, std::nullopt, "");
    EXPECT_EQ(pastes.size(), 3u);
    EXPECT_FALSE(followUp->isDelivering());
}

TEST_F(PasteFollowUpTest, SyntheticPasteIsCommandVExceptInATestRun)
{
    PasteFollowUp real(board, {}, PasteDelays {}, scheduler.get());
    real.deliver(std::nullopt, std::nullopt, "typed");
    using Key = KeyPoster::Key;
    const std::vector<Key> expected = {
        { 55, true, 0x100000 }, { 9, true, 0x100000 }, { 9, false, 0x100000 }, { 55, false, 0 },
    };
    EXPECT_EQ(keys->posted, expected);

    // A terminal takes Control+Shift+V.
    keys->posted.clear();
    scheduler->advance(1.0);
    real.deliver(std::nullopt, std::nullopt, "typed", PasteChord::terminal);
    const std::vector<Key> terminal = {
        { 55, true, 0x120000 }, { 56, true, 0x120000 }, { 9, true, 0x120000 }, { 9, false, 0x120000 },
        { 56, false, 0x100000 }, { 55, false, 0 },
    };
    EXPECT_EQ(keys->posted, terminal);

    // xterm and rxvt paste the primary selection with Shift+Insert; the text is offered there.
    keys->posted.clear();
    scheduler->advance(1.0);
    real.deliver(std::nullopt, std::nullopt, "typed", PasteChord::primarySelection);
    const std::vector<Key> shiftInsert = { { 56, true, 0x20000 }, { 114, true, 0x20000 }, { 114, false, 0x20000 }, { 56, false, 0 } };
    EXPECT_EQ(keys->posted, shiftInsert);
    EXPECT_EQ(board->selection, std::optional<QString>("typed"));
    EXPECT_EQ(board->string(), std::optional<QString>("typed"));

    keys->posted.clear();
    qputenv("XCTestConfigurationFilePath", "");
    scheduler->advance(1.0);
    real.deliver(std::nullopt, std::nullopt, "again");
    EXPECT_TRUE(keys->posted.empty());
    EXPECT_EQ(board->string(), std::optional<QString>("again")); // the write still happens
}

// A terminal that pastes the primary selection takes text alone: one paste of the transcript,
// never the image nor the newline that follows it (Return there), and image and text go back on
// the clipboard afterwards as after any delivery.
TEST_F(PasteFollowUpTest, APrimarySelectionPasteIsTheTextAloneWithoutTheNewline)
{
    followUp->deliver(png, QByteArray("tiff"), "ls -l", PasteChord::primarySelection);
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_EQ(textOf(pastes[0]), "ls -l");
    EXPECT_EQ(board->selection, std::optional<QString>("ls -l"));
    scheduler->advance(2.0);
    EXPECT_EQ(pastes.size(), 1u);
    EXPECT_EQ(board->items().size(), 2u) << "image and text written back";
    EXPECT_EQ(textOf(board->items()), "ls -l");

    // An image alone has nothing such a terminal takes: it is put on the clipboard, unpasted, and
    // the hint says it waits there.
    std::optional<QString> hint;
    followUp->onPasteHint = [&](std::optional<QString> shown) { hint = shown; };
    board->selection.reset();
    followUp->deliver(png, std::nullopt, "", PasteChord::primarySelection);
    EXPECT_EQ(pastes.size(), 1u);
    EXPECT_TRUE(board->data(PasteboardType::png));
    EXPECT_FALSE(board->selection);
    EXPECT_EQ(hint, std::optional<QString>("Ready to paste: press ⌃⌥V or ⌃V in any text field"));
}

// Control-Alt-V into a terminal whose paste keys are not known posts nothing: the remembered
// result waits on the clipboard.
TEST_F(PasteFollowUpTest, DeliverRememberedIntoAnUnknownTerminalPostsNoKeys)
{
    std::optional<QString> hint;
    followUp->onPasteHint = [&](std::optional<QString> shown) { hint = shown; };
    for (const auto& [focus, text] : { std::pair { FocusedEditability::unknownTerminal, "Ready to paste: use the terminal's own paste keys" },
             std::pair { FocusedEditability::ownKeysEditor, "Ready to paste: use the editor's own paste keys" } }) {
        SCOPED_TRACE(int(focus));
        auto probe = std::make_shared<HeldFocusProbe>();
        followUp->setFocusProbe(probe);
        followUp->remember(std::nullopt, std::nullopt, "waits", board->changeCount());
        board->copyFromElsewhere("something else");
        auto delivering = followUp->deliverRemembered();
        probe->answer(focus);
        test::awaitTask(std::move(delivering));
        EXPECT_TRUE(pastes.empty());
        EXPECT_EQ(board->string(), std::optional<QString>("waits"));
        EXPECT_TRUE(followUp->isAwaitingPaste());
        EXPECT_EQ(hint, QString::fromUtf8(text));
    }
}

TEST_F(PasteFollowUpTest, DeliveryEndsTheWaitForAPaste)
{
    std::vector<bool> changes;
    followUp->onAwaitingPasteChange = [&](bool awaiting) { changes.push_back(awaiting); };
    followUp->rememberAwaiting(std::nullopt, std::nullopt, "staged");
    followUp->rememberStaged(png, std::nullopt, "x", 7);
    EXPECT_EQ(followUp->stagedChangeCount(), std::optional<int>(7));
    followUp->deliverRemembered();
    EXPECT_FALSE(followUp->stagedChangeCount().has_value());
    EXPECT_EQ(changes, (std::vector<bool> { true, false }));
}

TEST_F(PasteFollowUpTest, ResumeAwaitingOnlyWhileTheStagedImageAndTextAreStillThere)
{
    followUp->rememberStaged(png, std::nullopt, "hello", board->changeCount());
    EXPECT_TRUE(followUp->resumeAwaitingIfStaged());
    EXPECT_TRUE(followUp->isAwaitingPaste());

    followUp->rememberStaged(png, std::nullopt, "hello", board->changeCount());
    board->copyFromElsewhere("someone else");
    EXPECT_FALSE(followUp->resumeAwaitingIfStaged());
    EXPECT_FALSE(followUp->isAwaitingPaste());

    followUp->rememberStaged(std::nullopt, std::nullopt, "text only", board->changeCount());
    EXPECT_FALSE(followUp->resumeAwaitingIfStaged());
    followUp->remember(png, std::nullopt, "hello", board->changeCount());
    EXPECT_FALSE(followUp->resumeAwaitingIfStaged());
}

TEST_F(PasteFollowUpTest, StageRememberedPutsTheResultBackWithoutPasting)
{
    // Staging goes through the session clipboard, which tells the follow-up of the general pasteboard.
    auto* followUp = &PasteFollowUp::shared();
    board->copyFromElsewhere("untouched");
    EXPECT_FALSE(followUp->stageRemembered());
    EXPECT_EQ(board->string(), std::optional<QString>("untouched"));

    followUp->remember(std::nullopt, std::nullopt, "just text", 0);
    ASSERT_TRUE(followUp->stageRemembered());
    EXPECT_EQ(board->string(), std::optional<QString>("just text"));
    EXPECT_TRUE(followUp->isAwaitingPaste());

    // The picture goes back as the bytes delivered, neither decoded nor encoded again (a sheet of
    // many captures took seconds on the GUI thread).
    followUp->remember(png, QByteArray("the delivered tiff"), "with image", 0);
    ASSERT_TRUE(followUp->stageRemembered());
    ASSERT_EQ(board->items().size(), 2u);
    EXPECT_EQ(board->items()[0].data(PasteboardType::png), png);
    EXPECT_EQ(board->items()[0].data(PasteboardType::tiff), QByteArray("the delivered tiff"));
    EXPECT_EQ(textOf(board->items()), "with image");
    EXPECT_TRUE(followUp->isAwaitingPaste());

    // Bytes that no reader decodes go back as they are, and the words with them.
    followUp->remember(QByteArray("garbage"), std::nullopt, "text", 0);
    ASSERT_TRUE(followUp->stageRemembered());
    EXPECT_EQ(board->data(PasteboardType::png), QByteArray("garbage"));
    EXPECT_EQ(textOf(board->items()), "text");
    EXPECT_TRUE(followUp->isAwaitingPaste());
    EXPECT_TRUE(pastes.empty());
}

TEST_F(PasteFollowUpTest, ControlOptionVDeliversTheRememberedResult)
{
    auto registry = std::make_shared<test::FakeHotKeyRegistry>();
    platform().hotKeys = registry;
    followUp->remember(std::nullopt, std::nullopt, "remembered", 0);
    followUp->installHotKey();
    followUp->installHotKey(); // once only
    EXPECT_TRUE(followUp->hasHotKey());
    EXPECT_EQ(registry->grabbed, (std::set<test::FakeHotKeyRegistry::Chord> { { 9, 0x1800 } }));

    registry->press(9, 0x1800, 1.0);
    QCoreApplication::processEvents();
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_EQ(textOf(pastes[0]), "remembered");

    followUp->teardown();
    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_FALSE(followUp->hasHotKey());
}

TEST_F(PasteFollowUpTest, ControlOptionVInATerminalPastesWithControlShiftV)
{
    auto registry = std::make_shared<test::FakeHotKeyRegistry>();
    platform().hotKeys = registry;
    auto focus = std::make_shared<test::FakeFocusedElementProbe>();
    platform().focusProbe = focus;
    focus->answer = { FocusedElementProbe::Outcome::focused, { "terminal", std::nullopt, std::nullopt, false } };
    PasteFollowUp real(board, {}, PasteDelays {}, scheduler.get());
    real.remember(std::nullopt, std::nullopt, "remembered", 0);
    real.installHotKey();

    registry->press(9, 0x1800, 1.0);
    // The focused field is asked on the probe's own thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !keys->posted.empty(); }, 5000));
    ASSERT_EQ(keys->posted.size(), 6u);
    EXPECT_EQ(keys->posted[1], (KeyPoster::Key { 56, true, 0x120000 }));
    EXPECT_EQ(board->string(), std::optional<QString>("remembered"));
    real.teardown();
}

// The remembered result waits for the focused field's answer, which comes off the GUI thread:
// nothing is pasted before it, a second request meanwhile adds nothing, and an answer after the
// follow-up went does nothing.
TEST_F(PasteFollowUpTest, DeliverRememberedAwaitsTheFocusedFieldsAnswer)
{
    auto probe = std::make_shared<HeldFocusProbe>();
    followUp->setFocusProbe(probe);
    followUp->remember(std::nullopt, std::nullopt, "again", board->changeCount());

    auto first = followUp->deliverRemembered();
    auto second = followUp->deliverRemembered();
    EXPECT_EQ(probe->asked, 1);
    EXPECT_TRUE(pastes.empty());

    probe->answer(FocusedEditability::terminal);
    test::awaitTask(std::move(first));
    test::awaitTask(std::move(second));
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_EQ(textOf(pastes[0]), "again");

    // The follow-up may go while the field is asked.
    auto pending = followUp->deliverRemembered();
    scheduler->advance(1.0);
    pending = followUp->deliverRemembered();
    followUp.reset();
    probe->answer(FocusedEditability::editable);
    test::awaitTask(std::move(pending));
    EXPECT_EQ(pastes.size(), 1u);
}

#include "PasteFollowUp_test.moc"
