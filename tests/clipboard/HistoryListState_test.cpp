/*
 * Drives a HistoryListState against a real clipboard store and checks what it selects, picks,
 * previews and closes. The fixture opens the store, hands the state raw pointers to it and the
 * settings, and registers callbacks that write into the fixture's own lists and counters. A test
 * copies texts, calls resetForOpen() as the start of an opening, then sends moves, digits, filters
 * or hovers and reads those records. The selection is an id, so it can outlive the item it names.
 */
#include "clipboard/HistoryListState.h"

#include "ClipboardStoreFixture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class HistoryListStateTest : public ClipboardStoreTest {
protected:
    // The base set-up runs first because opening the store and reading the settings depend on it.
    // The callbacks capture the fixture, so a test steers the state by changing pointer or
    // previewShowing after this point.
    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        store = open();
        state = std::make_unique<HistoryListState>(store.get(), settings.get());
        state->setCallbacks({
            [this](const ClipboardItem& item, bool paste) { picks << (item.text.value_or("") + (paste ? "+paste" : "")); },
            [this] { ++closes; },
            [this] { ++preferences; },
            [this](const std::optional<ClipboardItem>& item) { previews << (item ? item->text.value_or("") : "-"); },
            [] {},
            [this] { return pointer; },
            [this] { return previewShowing; },
        });
    }

    // Copies in order: the last one copied is listed first.
    void copy(const QStringList& texts)
    {
        // The clock moves on before each copy so that no two items share a time. A failing ASSERT
        // leaves this helper alone, and the calling test carries on.
        for (const QString& text : texts) {
            clock().advance(1);
            ASSERT_TRUE(copyText(*store, text));
        }
    }
    QUuid idOf(const QString& text)
    {
        for (const ClipboardItem& item : store->items())
            if (item.text == text)
                return item.id;
        return {};
    }
    // Tells two empty cases apart: "none" when there is no selection, "stale" when an id is held
    // but the store has no such item.
    QString selected()
    {
        const auto id = state->selection();
        for (const ClipboardItem& item : store->items())
            if (id && item.id == *id)
                return item.text.value_or("");
        return id ? "stale" : "none";
    }
    // Lets queued events and expired timers run, which is how a preview with delay zero gets
    // delivered.
    void settle() { QCoreApplication::processEvents(); }

    std::unique_ptr<ClipboardHistoryStore> store;
    // Declared after the store so that it is destroyed before it, since it was given the store's
    // raw pointer.
    std::unique_ptr<HistoryListState> state;
    QStringList picks, previews;
    int closes = 0, preferences = 0;
    QPointF pointer { 500, 500 };
    bool previewShowing = false;
};

} // namespace

TEST_F(HistoryListStateTest, OpeningSelectsTheFirstItemAndEscapeClearsTheSearchThenCloses)
{
    copy({ "carrot", "apple", "banana" });
    state->setFilter("stale search");
    state->resetForOpen();
    EXPECT_EQ(state->filter(), "");
    EXPECT_EQ(selected(), "banana");

    // The list is banana, apple, carrot; "ap" matches just apple, so the selection moves to the
    // first match.
    state->setFilter("ap");
    EXPECT_EQ(selected(), "apple");
    state->escape();
    EXPECT_EQ(state->filter(), "");
    EXPECT_EQ(selected(), "banana");
    EXPECT_EQ(closes, 0);
    state->escape();
    EXPECT_EQ(closes, 1);
}

TEST_F(HistoryListStateTest, MovesStopAtTheEndsAndStartFromTheFirstWithoutASelection)
{
    copy({ "c", "b", "a" });
    state->resetForOpen();
    state->moveSelection(-1);
    EXPECT_EQ(selected(), "a");
    // A step of five in a list of three stops at the last row instead of wrapping or being
    // refused.
    state->moveSelection(+5);
    EXPECT_EQ(selected(), "c");
    state->moveSelection(+1);
    EXPECT_EQ(selected(), "c");
    // The three moves leave the token at 3 although the first and last did not change the
    // selection.
    EXPECT_EQ(state->revealToken(), 3);
    EXPECT_TRUE(state->revealOnSelect());

    // A stale selection (its item gone) starts again from the first.
    store->remove(idOf("c"));
    EXPECT_EQ(selected(), "stale");
    state->pickSelected(true);
    EXPECT_TRUE(picks.isEmpty());
    // With c gone the list is a, b. The stale id counts as the first row, index 0, and one step
    // down gives b.
    state->moveSelection(+1);
    EXPECT_EQ(selected(), "b");
}

TEST_F(HistoryListStateTest, TheSelectionFollowsItsItemThroughStoreChanges)
{
    copy({ "b", "a" });
    state->resetForOpen();
    state->moveSelection(+1);
    EXPECT_EQ(selected(), "b");
    // The new item goes in on top and pushes b from index 1 to 2; a selection held as an index
    // would now point at a.
    copy({ "new" });
    EXPECT_EQ(selected(), "b");
    state->pickSelected(false);
    EXPECT_EQ(picks, QStringList({ "b" }));
}

TEST_F(HistoryListStateTest, DigitsAndPinKeysPickFromTheVisibleList)
{
    copy({ "four", "three", "two", "one" });
    state->resetForOpen();
    // Digits count from 1, so with four items 5, 0 and 10 match no row and pick nothing, while 4
    // picks the oldest copy.
    state->pickByDigit(5);
    state->pickByDigit(0);
    state->pickByDigit(10);
    EXPECT_TRUE(picks.isEmpty());
    state->pickByDigit(4);
    EXPECT_EQ(picks, QStringList({ "four+paste" }));

    store->setPin(idOf("two"), std::nullopt, "k");
    picks.clear();
    EXPECT_TRUE(state->pickByPinKey("k"));
    // An unknown key returns false and adds no pick, as the single entry checked next confirms.
    EXPECT_FALSE(state->pickByPinKey("z"));
    EXPECT_EQ(picks, QStringList({ "two+paste" }));
}

TEST_F(HistoryListStateTest, WithPinsAtTheBottomDigitOneIsTheFirstRowDrawn)
{
    copy({ "pinned", "b", "a" });
    store->togglePin(idOf("pinned"));
    settings->setClipboardPinEdge(ClipboardPinEdge::bottom);
    state->resetForOpen();
    const QList<ClipboardItem> drawn = state->visibleItems();
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(drawn.last().text, "pinned");
    state->pickByDigit(1);
    EXPECT_EQ(picks, QStringList({ drawn.first().text.value() + "+paste" }));
    // Two steps from the first row reach index 2, the pinned item, so moves follow the drawn order
    // too.
    state->moveSelection(+2);
    EXPECT_EQ(selected(), "pinned");
}

TEST_F(HistoryListStateTest, DeleteSelectsTheFirstAndClearKeepsPinsAndTheSelection)
{
    copy({ "pinned", "b", "a" });
    store->togglePin(idOf("pinned"));
    state->resetForOpen();
    state->moveSelection(+1);
    const auto before = state->selection();
    ASSERT_TRUE(before);
    state->clearUnpinned();
    EXPECT_EQ(store->items().size(), 1);
    EXPECT_TRUE(store->items().first().pinned);
    // Ids are compared rather than texts, so the check holds even if the clear removed the
    // selected item.
    EXPECT_EQ(state->selection(), before);
    copy({ "c" });
    state->resetForOpen();
    state->deleteSelected();
    EXPECT_EQ(store->items().size(), 1);
    // Compared with whatever the store lists first, so the test does not depend on which of the
    // two items was deleted.
    EXPECT_EQ(selected(), store->visibleItems("").first().text);
}

TEST_F(HistoryListStateTest, APreviewWaitsForTheLoopEvenAtDelayZeroAndFollowsAtOnceWhenShowing)
{
    copy({ "b", "a" });
    settings->setClipboardPreviewDelayMs(0);
    state->resetForOpen();
    EXPECT_TRUE(previews.isEmpty());
    EXPECT_TRUE(state->previewPending());
    settle();
    EXPECT_EQ(previews, QStringList({ "a" }));

    // A selection that moved on before the firing shows nothing stale.
    previews.clear();
    // Both moves happen before the loop runs, so b is never shown and a single preview arrives for
    // the final selection.
    state->moveSelection(+1);
    state->moveSelection(-1);
    settle();
    EXPECT_EQ(previews, QStringList({ "a" }));

    previews.clear();
    previewShowing = true;
    // There is no settle() here: with a preview already showing, the callback must run inside the
    // move itself.
    state->moveSelection(+1);
    EXPECT_EQ(previews, QStringList({ "b" }));

    // Nothing selected: the preview hides at once.
    previews.clear();
    state->setFilter("no such text");
    EXPECT_EQ(previews, QStringList({ "-" }));
    state->cancelPreview();
    EXPECT_EQ(previews, QStringList({ "-", "-" }));
}

TEST_F(HistoryListStateTest, HoverSelectsOnlyAfterThePointerMovedTwoPointsAndNeverScrolls)
{
    copy({ "b", "a" });
    state->resetForOpen();
    const ClipboardItem b = store->visibleItems("")[1];
    pointer += QPointF(1, 1.4); // 1.72 from where it opened
    state->hoverChanged(b, true);
    EXPECT_EQ(selected(), "a");
    // The total offset is now (1.5, 1.9), about 2.42 long, which passes the limit of two.
    pointer += QPointF(0.5, 0.5);
    state->hoverChanged(b, true);
    EXPECT_EQ(selected(), "b");
    EXPECT_EQ(state->hovered(), b.id);
    EXPECT_FALSE(state->revealOnSelect());
    // The block is lifted for the rest of the opening.
    pointer -= QPointF(0.5, 0.5);
    // The pointer is back at 1.72, yet the answer stays true because having moved is remembered,
    // not measured again.
    EXPECT_TRUE(state->pointerMovedSinceOpen());
    // Leaving the row clears the hover but keeps the selection it made.
    state->hoverChanged(b, false);
    EXPECT_FALSE(state->hovered());
    EXPECT_EQ(selected(), "b");
}

TEST_F(HistoryListStateTest, ASearchOfSpacesMatchesEverything)
{
    copy({ "b", "a" });
    state->resetForOpen();
    state->setFilter("   ");
    EXPECT_EQ(state->visibleItems().size(), 2);
    EXPECT_EQ(selected(), "a");
}
