/*
 * Drives the history list widget over a real store and a HistoryListState, and checks what ends up
 * on the screen. Texts copied into the store become rows through the state. The tests then move
 * the selection, hover, search, click or change settings, and read back row rectangles, scroll
 * values and rendered pixels. Several of them run the event loop between a change and the
 * measurement, because layout and palette changes can be posted. Where pixels can't tell whether a
 * text was drawn whole, a paint device that records texts takes the place of an image.
 */
#include "clipboard/panel/ClipboardHistoryView.h"

#include "clipboard/HistoryListState.h"
#include "clipboard/HistoryRows.h"
#include "clipboard/ClipboardStoreFixture.h"
#include "design/AppAppearance.h"
#include "design/Appearance.h"
#include "design/DesignTokens.h"
#include "design/QXScrollView.h"
#include "support/Render.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QLineEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Holds a store and the list state on top of it. The state keeps a raw pointer to the store and is
// declared after it, so it is destroyed first.
class ClipboardHistoryViewTest : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        store = open();
        state = std::make_unique<HistoryListState>(store.get(), settings.get());
        // Picks are recorded by their text instead of being pasted, and the pointer's place comes
        // from the field below, not from the real mouse. The other callbacks stay empty.
        state->setCallbacks({ [this](const ClipboardItem& item, bool) { picks << item.text.value_or(""); }, {}, {}, {},
            {}, [this] { return pointer; }, {} });
    }

    // The clock moves on before each copy, so the copies have an order. The newest comes first in
    // the list: after copy(12), row 0 is "item 11" and row 3 is "item 8".
    void copy(int count, const QString& prefix = "item ")
    {
        for (int i = 0; i < count; ++i) {
            clock().advance(1);
            copyText(*store, prefix + QString::number(i));
        }
    }
    // The view is shown before the state is reset, and the event loop then runs, so rows have
    // their final rectangles when the view is handed back. The reset leaves the first row
    // selected, which is where the tests start counting their moves.
    std::unique_ptr<ClipboardHistoryView> makeView()
    {
        auto view = std::make_unique<ClipboardHistoryView>(state.get());
        view->show();
        state->resetForOpen();
        QCoreApplication::processEvents();
        return view;
    }
    // The row's own rectangle in the view's coordinates.
    static QRect rowInView(ClipboardHistoryView& view, int row)
    {
        // visualRect is in the viewport's coordinates and includes the list's inset at the first
        // row. The delegate takes that inset off, and mapping the corner through the viewport adds
        // the offset of the header above the list.
        QListView* list = view.listView();
        const QRect item = view.delegate()->rowRect(list->visualRect(view.model()->index(row)), row);
        return QRect(list->viewport()->mapTo(&view, item.topLeft()), item.size());
    }

    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<HistoryListState> state;
    QStringList picks;
    // Tests shift this before they report a hover, as a real pointer would have moved to get
    // there.
    QPointF pointer { 900, 900 };
};

// A device that keeps the texts a painter draws on it, with their width in the font used.
class DrawnTexts final : public QPaintDevice {
public:
    explicit DrawnTexts(QSize size) : m_size(size) { }
    QPaintEngine* paintEngine() const override { return &m_engine; }
    struct Text {
        QString text;
        qreal left = 0;
        qreal width = 0;
    };
    const QList<Text>& texts() const { return m_engine.texts; }

protected:
    // The painter asks the device for its measures before it lays out a text. At 96 dots per inch
    // a pixel is 25.4 / 96 mm, written here in whole numbers as 254 / 960, and a ratio of 1 keeps
    // device pixels equal to logical ones.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine final : QPaintEngine {
        // Claiming the full set of features makes the painter hand its calls straight to this
        // engine instead of emulating some of them through others.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) { }
        // The painter would not become active on false, and nothing would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPath(const QPainterPath&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        // The position arrives in the painter's own coordinates, so it goes through the transform
        // to give the device's x. The width is kept as it is, which holds as long as the painter
        // moves the origin but does not scale. A shortened text arrives here already shortened.
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            texts.append({ item.text(), painter()->transform().map(at).x(), item.width() });
        }
        Type type() const override { return QPaintEngine::User; }
        QList<Text> texts;
    };
    // Mutable because paintEngine() is const in the base class yet has to hand out an engine that
    // can be changed.
    mutable Engine m_engine;
    QSize m_size;
};

} // namespace

TEST_F(ClipboardHistoryViewTest, RowHeightsFollowTheKindAndTheImageHeightSetting)
{
    // The picture is 20 high, less than either height setting used below, so the row's height can
    // be seen to come from the setting and not from the picture.
    const QByteArray png = pngBytes(40, 20);
    settings->setClipboardImageHeight(24);
    ASSERT_TRUE(store->ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png,
        std::nullopt, "fp-image", std::nullopt, 40, 20));
    clock().advance(1);
    ASSERT_TRUE(store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::transcript, QString("said and shown"),
        png, std::nullopt, "fp-transcript"));
    clock().advance(1);
    copyText(*store, "plain words");
    auto view = makeView();
    ASSERT_EQ(view->model()->rowCount(), 3);
    // Newest first: the plain text is 22 high, the transcript with its picture 44, and the image
    // 24 + 4 = 28.
    EXPECT_EQ(rowInView(*view, 0).height(), 22);
    EXPECT_EQ(rowInView(*view, 1).height(), 44);
    EXPECT_EQ(rowInView(*view, 2).height(), 28);
    // The list's inset above the first row.
    const QRect first = view->listView()->visualRect(view->model()->index(0));
    // The list's rectangle for the first row is taller than the row itself. The delegate has to
    // leave the 5 on top out, or the highlight would fill the inset.
    EXPECT_EQ(view->delegate()->rowRect(first, 0).top() - first.top(), 5);
    // Changed while the view is open: the rows have to be laid out anew, and the image row becomes
    // 120 + 4 = 124.
    settings->setClipboardImageHeight(120);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowInView(*view, 2).height(), 124);
}

TEST_F(ClipboardHistoryViewTest, RendersAtRatioOneAndTwoWithSelectionHoverAndHintsOnNineRows)
{
    copy(12);
    auto view = makeView();
    state->moveSelection(+1); // row 1 selected
    // The state is told of a hover with the pointer in a new place.
    pointer += QPointF(5, 5);
    state->hoverChanged(view->model()->item(3), true); // hovering selects too
    state->moveSelection(-1); // back to row 2: row 3 stays hovered only
    QCoreApplication::processEvents();

    for (qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        // Composed over white so that see-through parts of the view have a known colour behind
        // them.
        const QImage image = onBackground(renderWidget(*view, ratio), Qt::white);
        EXPECT_EQ(image.size(), QSize(450, 480) * ratio);
        const QRect selected = rowInView(*view, 2);
        const QRect hovered = rowInView(*view, 3);
        const QRect plain = rowInView(*view, 4);
        // Sampled 3 in from the left edge at half height, inside the highlight and ahead of the
        // text.
        EXPECT_TRUE(near(pixelAt(image, QPointF(selected.left() + 3, selected.center().y())),
            Ink::listSelection.current()));
        EXPECT_TRUE(near(pixelAt(image, QPointF(hovered.left() + 3, hovered.center().y())), Ink::listHover.current()));
        // The tolerance is given as 3 here, so that a faint hover tint and the plain background
        // are still told apart.
        EXPECT_FALSE(near(pixelAt(image, QPointF(plain.left() + 3, plain.center().y())), Ink::listHover.current(), 3));

        // A hint at the trailing edge of rows 1 to 9 only.
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            // The walk ends at the first row that does not lie fully inside the viewport, since
            // its pixels would belong to something else.
            const QRect r = rowInView(*view, row);
            QListView* list = view->listView();
            if (!QRect(list->viewport()->mapTo(view.get(), QPoint()), list->viewport()->size()).contains(r))
                break;
            const QColor face = pixelAt(image, QPointF(r.left() + 3, r.center().y()));
            // Counts the pixels of the row's own colour in a strip from 40 to 12 before the right
            // edge. A bare row fills the whole strip, 28 pixels at ratio 1 and 56 at ratio 2, so a
            // lower count means that something is drawn there.
            const int marks = countInRow(image, int(r.center().y() * ratio), int((r.right() - 40) * ratio),
                int((r.right() - 12) * ratio), face, 24);
            const bool hasHint = marks < int(28 * ratio);
            EXPECT_EQ(hasHint, row < 9) << "row " << row;
        }
        saveGallery(image, QString("clipboard-panel-%1x").arg(ratio));
    }
}

TEST_F(ClipboardHistoryViewTest, WithoutHeaderAndFooterTheListFillsThePanel)
{
    copy(3);
    // Both are off before the view is built. Turning them on again below checks that an open view
    // also gives the room back.
    settings->setClipboardShowSearchField(false);
    settings->setClipboardShowFooter(false);
    auto view = makeView();
    const auto inView = [&] {
        return QRect(view->scrollView()->mapTo(view.get(), QPoint()), view->scrollView()->size());
    };
    EXPECT_EQ(inView(), QRect(0, 0, 450, 480));
    settings->setClipboardShowSearchField(true);
    settings->setClipboardShowFooter(true);
    QCoreApplication::processEvents();
    // Bounds instead of exact values, as the heights of the header and the footer depend on the
    // font.
    EXPECT_GT(inView().top(), 20);
    EXPECT_LT(inView().bottom(), 480 - 40);
}

TEST_F(ClipboardHistoryViewTest, EmptyHistoryAndNoMatchesSayWhichItIs)
{
    auto view = makeView();
    EXPECT_TRUE(view->emptyText()->isVisible());
    EXPECT_EQ(view->emptyText()->text(), "Clipboard history is empty.");
    // Spaces match everything, but an empty history still says so by the raw text.
    view->searchField()->setText("   ");
    EXPECT_EQ(view->emptyText()->text(), "No matches.");
    // Matching goes by the typed words: of "item 0" and "item 1" one is left, and with a row to
    // show the notice has to go.
    copy(2);
    view->searchField()->setText("item 1");
    EXPECT_FALSE(view->emptyText()->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 1);
    view->searchField()->setText("nothing like it");
    EXPECT_EQ(view->emptyText()->text(), "No matches.");
}

TEST_F(ClipboardHistoryViewTest, TheSearchTextAndTheEmptyNoticeFollowAThemeChange)
{
    // The panel is built once and kept: a scheme chosen later must reach its texts.
    Appearance::shared();
    // Starting in light makes the first pass, to dark, a real change, and the second pass then
    // covers the way back.
    applyAppAppearance(AppAppearance::light);
    auto view = makeView();
    // The store is empty, so a search text also brings up the notice, and both texts can be
    // checked in one view.
    view->searchField()->setText("quokka");
    view->searchField()->clearFocus(); // no text cursor in the way
    ASSERT_EQ(view->emptyText()->text(), "No matches.");
    for (AppAppearance look : { AppAppearance::dark, AppAppearance::light }) {
        applyAppAppearance(look);
        QCoreApplication::processEvents(); // windows take a new application palette from their queue
        for (qreal ratio : { 1.0, 2.0 }) {
            SCOPED_TRACE(int(look) * 10 + int(ratio));
            // Read after the look has changed, so the background under both renderings is the new
            // one. Text that kept its old colour would not stand out from it toward the new ink.
            const QColor paper = Ink::paper.current();
            QLineEdit* field = view->searchField();
            const QImage typed = onBackground(renderWidget(*field, ratio), paper);
            EXPECT_GT(countToward(typed, QRectF(field->rect()), paper, Ink::ink.current()), 10);
            QLabel* empty = view->emptyText();
            const QImage notice = onBackground(renderWidget(*empty, ratio), paper);
            EXPECT_GT(countToward(notice, QRectF(empty->rect()), paper, Ink::inkSecondary.current()), 10);
        }
    }
    // The look belongs to the whole application and would carry over into later tests.
    applyAppAppearance(AppAppearance::system);
}

TEST_F(ClipboardHistoryViewTest, StoreChangesKeepTheSelectionAndTheScrollPosition)
{
    copy(40);
    auto view = makeView();
    // The selection is moved well down the list and the bar is then set by hand, so that neither
    // stands at a value a plain reset would give.
    for (int i = 0; i < 20; ++i)
        state->moveSelection(+1);
    QScrollBar* bar = view->listView()->verticalScrollBar();
    bar->setValue(200);
    const auto selection = state->selection();
    // The new copy goes in at the top and pushes the selected item down by one row. The selection
    // is held by the item's id, so it stays with the item and not with the row number.
    copy(1, "fresh ");
    QCoreApplication::processEvents();
    EXPECT_EQ(state->selection(), selection);
    EXPECT_EQ(bar->value(), 200);
}

TEST_F(ClipboardHistoryViewTest, KeyboardMovesRevealTheSelectedRowWithAMarginOncePerMove)
{
    // Without motion the list jumps to its target, so the bar can be read right after the event
    // loop has run instead of somewhere along an animation.
    platform().defaults->set(QStringLiteral("QXReduceMotion"), true);
    copy(40);
    auto view = makeView();
    QScrollBar* bar = view->listView()->verticalScrollBar();
    const int viewHeight = view->listView()->viewport()->height();
    for (int i = 0; i < 25; ++i)
        state->moveSelection(+1);
    QCoreApplication::processEvents();
    auto row = view->selectedRowInDocument();
    ASSERT_TRUE(row);
    // QRect::bottom() is the last line inside the rectangle, hence the + 1. The row's edge stands
    // 4 above the lower end of the visible area.
    EXPECT_EQ(row->bottom() + 1, bar->value() + viewHeight - 4);

    // Hover selects without scrolling.
    const int before = bar->value();
    // Row 0 has been scrolled out at the top by now, so a reveal on hover would show as a change
    // of the bar.
    pointer += QPointF(10, 10);
    state->hoverChanged(view->model()->item(0), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);

    // Back up to a row above the visible area: it lands 4 below the top.
    for (int i = 0; i < 20; ++i)
        state->moveSelection(-1);
    QCoreApplication::processEvents();
    row = view->selectedRowInDocument();
    EXPECT_EQ(row->top(), bar->value() + 4);
    // The first row sits under the list's inset of 5.
    for (int i = 0; i < 10; ++i)
        state->moveSelection(-1);
    QCoreApplication::processEvents();
    // The row starts at 5 and is revealed with 4 above it, so the list stops at 5 - 4 = 1 and not
    // at 0.
    EXPECT_EQ(bar->value(), 1);
}

TEST_F(ClipboardHistoryViewTest, AClickOnARowSelectsAndPicksIt)
{
    copy(3);
    auto view = makeView();
    const QRect row = rowInView(*view, 1);
    QListView* list = view->listView();
    // The events go directly to the viewport, so the point has to be in its coordinates and not in
    // the view's.
    const QPoint at = list->viewport()->mapFrom(view.get(), row.center());
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list->viewport(), &press);
    // As Qt reports it, a release names the button but no longer lists it among those held.
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(list->viewport(), &release);
    // One entry, so press and release together make a single pick. With three copies the middle
    // row is "item 1".
    EXPECT_EQ(picks, QStringList({ "item 1" }));
    EXPECT_EQ(state->selection(), view->model()->item(1).id);
}

// Texts an earlier version stored cut say how much they keep: the note is drawn whole, whatever
// the title and however little room the row leaves it.
TEST_F(ClipboardHistoryViewTest, ARowSaysWhollyHowMuchOfACutTextItKeeps)
{
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    const QByteArray png = pngBytes(40, 20);
    writeBytes(imagePath("SHEET.png"), png);
    // Builds an entry as the index holds it on disk. A picture or a title switches on the fields
    // that belong to it, and a title also pins the item.
    const auto cut = [&](ClipboardItemSource source, std::optional<QString> picture, std::optional<QString> title) {
        // The opening words are 33 characters, so 33 + 99,967 makes a kept text of 100,000, far
        // more than a row can show.
        const QString kept = "the beginning of a very long log " + QString(99'967, 'x');
        ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), at, ClipboardPayloadKind::text, source, kept,
            picture, std::nullopt, title.has_value(), textFingerprint(kept + QString::number(int(source))), "Editor",
            std::nullopt, std::nullopt, 1, picture ? std::optional<qint64>(40) : std::nullopt,
            picture ? std::optional<qint64>(20) : std::nullopt, title, title ? std::optional<QString>("K") : std::nullopt);
        // The full length is larger than what is kept, which is what marks the text as cut.
        item.fullTextLength = 45'000'048;
        return item.toJson();
    };
    writeBytes(indexPath(), QJsonDocument(QJsonArray {
        cut(ClipboardItemSource::pasteboard, std::nullopt, "Contract"),
        cut(ClipboardItemSource::pasteboard, std::nullopt, std::nullopt),
        cut(ClipboardItemSource::pasteboard, "SHEET.png", std::nullopt),
        cut(ClipboardItemSource::transcript, "SHEET.png", std::nullopt),
    }).toJson());
    // The state points into the store, so it goes first. Opening the store again then reads the
    // index just written, and the new state needs no callbacks because nothing is picked here.
    state.reset();
    store = open();
    state = std::make_unique<HistoryListState>(store.get(), settings.get());
    auto view = makeView();
    ASSERT_EQ(view->model()->rowCount(), 4);

    // The four entries keep the same number of characters of the same full length, so the note of
    // the first row serves for the others too.
    const QString note = HistoryRows::keptTextNote(view->model()->item(0));
    ASSERT_TRUE(note.endsWith("characters kept)"));
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const ClipboardItem& item = view->model()->item(row);
        const QModelIndex index = view->model()->index(row);
        QStyleOptionViewItem option;
        option.rect = view->listView()->visualRect(index);
        // The row is painted at its place in the viewport and not at the origin, so the device is
        // made large enough to reach past the rectangle's far corner.
        DrawnTexts device(option.rect.size() + QSize(option.rect.right(), option.rect.bottom()));
        {
            // The painter has to end before the texts are read and before its device goes away,
            // which this block sees to.
            QPainter painter(&device);
            view->delegate()->paint(&painter, option, index);
        }
        // The note may be drawn on its own or at the end of a longer text. A note that was
        // shortened matches neither way.
        const auto withNote = std::find_if(device.texts().cbegin(), device.texts().cend(),
            [&](const DrawnTexts::Text& drawn) { return drawn.text.endsWith(" " + note) || drawn.text == note; });
        QStringList drawn;
        for (const DrawnTexts::Text& text : device.texts())
            drawn << text.text;
        // The failure lists what was drawn and moves on, so the other rows are still checked and
        // the end iterator is not read.
        if (withNote == device.texts().cend()) {
            ADD_FAILURE() << "the note is not drawn whole: " << drawn.join(" | ").toStdString();
            continue;
        }
        // QRect::right() is one less than the true edge. The further half allows for fractional
        // text widths.
        EXPECT_LE(withNote->left + withNote->width, option.rect.right() + 1.5) << withNote->text.toStdString();
        // The model's display text has to match the row's text as well, not just what is painted.
        EXPECT_EQ(view->model()->data(index, Qt::DisplayRole).toString(), HistoryRows::rowText(item));
        if (item.pinTitle)
            EXPECT_TRUE(withNote->text.startsWith("Contract"));
    }
}
