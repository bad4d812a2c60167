/*
 * Tests the settings search palette at two levels: the model alone, where queries, steps and
 * activation are plain calls, and the shown widget, where keys, clicks and rendered pixels are
 * checked. A query fills the results and resets the highlight, steps move it, and activation
 * reports through two callbacks, closing first and handing over the hit second. The fixture's
 * callbacks write into one list of strings, so the order of the two can be checked. Sessions whose
 * text isn't folded join the results later, from a worker, and one test holds the workers to look
 * at the time in between.
 */
#include "settings/SettingsCommandPalette.h"

#include "design/DesignTokens.h"
#include "design/InkText.h"

#include "settings/SettingsSearch.h"
#include "support/HeldWorkers.h"
#include "support/Looks.h"
#include "support/QtPrinters.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

SessionSummary session(const QString& id, const QString& transcript)
{
    SessionSummary s;
    s.id = id;
    s.transcript = transcript;
    s.preview = SessionSummary::previewLine(transcript);
    return s;
}

class PaletteTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        // The default locale is shared by the whole process, so a test run after this one must not
        // inherit US English.
        QLocale::setDefault(QLocale::c());
        LooksTest::TearDown();
    }
    std::unique_ptr<PaletteModel> model(const QList<SessionSummary>& sessions = {})
    {
        return std::make_unique<PaletteModel>(
            sessions, QStringList { "Tiny", "Large turbo" },
            [this](const SettingsSearchHit& hit) { events.append("select " + hit.id); },
            [this] { events.append("dismiss"); });
    }
    QStringList events;
    const QList<SessionSummary> quokkas = { session("q1", "one quokka"), session("q2", "two quokka"),
        session("q3", "three quokka") };
};

} // namespace

TEST_F(PaletteTest, ArrowsWrapReturnClosesThenHandsOverAndTypingHighlightsTheBestAgain)
{
    auto m = model(quokkas);
    m->resetOnAppear();
    EXPECT_EQ(m->query(), "");
    EXPECT_EQ(m->results().size(), 12) << "the search's fixed first entries";
    EXPECT_EQ(m->selection(), 0);

    m->setQuery("quokka");
    ASSERT_EQ(m->results().size(), 3);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        m->move(+1);
        seen.push_back(m->selection());
    }
    // From 0 the steps give 1 and 2, and the third wraps past the last of three results to 0; the
    // step back then wraps from 0 to 2.
    EXPECT_EQ(seen, (std::vector<int> { 1, 2, 0 }));
    m->move(-1);
    EXPECT_EQ(m->selection(), 2);
    m->setQuery("quokk");
    EXPECT_EQ(m->selection(), 0) << "a keystroke highlights the best match";

    // Equal scores go by title: one, three, two.
    m->setSelection(1);
    m->activateSelection();
    EXPECT_EQ(events, (QStringList { "dismiss", "select history.q3" }));

    // A list that shrank under a kept selection: nothing to choose; the arrows land inside it.
    events.clear();
    m->setSelection(2);
    m->setSources({ quokkas.first() }, {});
    // The highlight stays at 2 though one result is left, so activation finds no row there and
    // must neither close nor hand over anything.
    m->activateSelection();
    EXPECT_TRUE(events.isEmpty());
    m->move(+1);
    EXPECT_EQ(m->selection(), 0);

    m->setQuery("no such words");
    EXPECT_TRUE(m->results().isEmpty());
    // A wrap over zero results has no valid index, so the step must leave the highlight at 0, and
    // activation must do nothing.
    m->move(+1);
    m->activateSelection();
    EXPECT_EQ(m->selection(), 0);
    EXPECT_TRUE(events.isEmpty());
    m->dismiss();
    EXPECT_EQ(events, QStringList { "dismiss" });
}

// Sessions whose texts are not folded yet (the settings window has only just read them) are
// folded on a worker, never by a keystroke on the GUI thread: the settings and models answer at
// once, and the sessions join them, ranked as a search over everything ranks them.
TEST_F(PaletteTest, AKeystrokeBeforeTheSessionsAreFoldedLeavesTheFoldToAWorker)
{
    QList<SessionSummary> sessions;
    // The phrase is 40 characters, so 50 repeats make 2000 per session and the 80 sessions hold
    // about 160,000, which puts them over what a search folds on the spot.
    const QString words = QStringLiteral("the turbo quokka rides the harbour tram ").repeated(50);
    for (int i = 0; i < 80; ++i)
        sessions.append(session(QStringLiteral("s%1").arg(i), words + QString::number(i)));
    ASSERT_FALSE(SettingsSearch::readyToSearch(sessions)) << "more text than a keystroke folds itself";
    const auto ids = [](const QList<SettingsSearchHit>& hits) {
        QStringList out;
        for (const SettingsSearchHit& hit : hits)
            out << hit.id;
        return out;
    };
    auto m = model(sessions);
    // Every worker held while the keystroke is judged: a fold that ended first would answer whole.
    std::optional<HeldWorkers> workers(std::in_place);
    m->setQuery("turbo");
    // The sessions contain the word too, but they are still unfolded, so just the matching model
    // title is answered and the pending flag says more will come.
    EXPECT_EQ(ids(m->results()), QStringList { "model.Large turbo" });
    EXPECT_TRUE(m->sessionsPending());
    workers.reset();

    ASSERT_TRUE(waitUntil([&] { return !m->sessionsPending(); }));
    // The list joined in two stages must equal one search over everything, in the same order, and
    // the 80 matching sessions are more than enough to fill it to the limit.
    const QList<SettingsSearchHit> whole = SettingsSearch::search("turbo", sessions, { "Tiny", "Large turbo" }, SettingsSearch::paletteLimit);
    EXPECT_EQ(ids(m->results()), ids(whole));
    EXPECT_EQ(m->results().size(), SettingsSearch::paletteLimit);
    EXPECT_EQ(m->selection(), 0);
    // Folded now: the next letter answers whole at once.
    m->setQuery("turbo q");
    EXPECT_FALSE(m->sessionsPending());
    EXPECT_EQ(m->results().size(), SettingsSearch::paletteLimit);

    // Nothing but sessions to find: no "No matches" while they are folded.
    for (SessionSummary& s : sessions)
        s.transcript.prepend(QStringLiteral("edited "));
    QWidget window;
    window.resize(900, 700);
    // The window is the parent and deletes the palette. No model titles are passed, and no setting
    // matches the query below, so a match can come from sessions alone.
    auto* palette = new SettingsCommandPalette(sessions, {}, [](const SettingsSearchHit&) { }, [] { }, &window);
    palette->setGeometry(window.rect());
    window.show();
    const auto saysNoMatches = [&] {
        for (InkText* text : palette->findChildren<InkText*>())
            if (text->text() == "No matches" && text->isVisible())
                return true;
        return false;
    };
    // The transcripts were edited above, so their earlier folds no longer serve; holding the
    // workers again keeps the new fold from ending before the checks.
    workers.emplace();
    palette->model().setQuery("quokka");
    EXPECT_TRUE(palette->model().results().isEmpty());
    EXPECT_FALSE(saysNoMatches());
    workers.reset();
    ASSERT_TRUE(waitUntil([&] { return !palette->model().sessionsPending(); }));
    EXPECT_EQ(palette->model().results().size(), SettingsSearch::paletteLimit);
    // With the sessions folded, an empty result is final and the label may show.
    palette->model().setQuery("no such words");
    EXPECT_TRUE(saysNoMatches());
}

TEST_F(PaletteTest, KeysAndClicksDriveTheShownPalette)
{
    QWidget window;
    window.resize(900, 700);
    auto* palette = new SettingsCommandPalette(quokkas, { "Tiny" },
        [this](const SettingsSearchHit& hit) { events.append("select " + hit.id); }, [this] { events.append("dismiss"); },
        &window);
    palette->setGeometry(window.rect());
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(palette->field()->hasFocus()) << "the field takes the keys at once";
    EXPECT_EQ(palette->field()->placeholderText(), "Search settings, history, models…");

    QTest::keyClicks(palette->field(), "quokka");
    QTest::keyClick(palette->field(), Qt::Key_Down);
    QTest::keyClick(palette->field(), Qt::Key_Down);
    QTest::keyClick(palette->field(), Qt::Key_Down);
    QTest::keyClick(palette->field(), Qt::Key_Up);
    // Three steps down go to 1, 2 and round to 0; the step up goes round to 2. The titles sort
    // one, three, two, so row 2 is q2.
    EXPECT_EQ(palette->model().selection(), 2);
    QTest::keyClick(palette->field(), Qt::Key_Return);
    EXPECT_EQ(events, (QStringList { "dismiss", "select history.q2" }));

    // The callbacks here just record, so the palette stays up after each dismissal and the next
    // step can use it.
    events.clear();
    QTest::keyClick(palette->field(), Qt::Key_Escape);
    EXPECT_EQ(events, QStringList { "dismiss" });
    events.clear();
    QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(events, QStringList { "dismiss" }) << "a click on the backdrop";
    events.clear();
    QTest::mouseClick(palette, Qt::LeftButton, {}, palette->boxRect().topLeft().toPoint() + QPoint(30, 20));
    EXPECT_TRUE(events.isEmpty()) << "a click in the box";

    // A click on a row chooses it.
    const QModelIndex second = palette->list()->model()->index(1, 0);
    // Item views take their mouse events on the viewport, and visualRect is in the viewport's
    // coordinates, so the click has to go there and not to the list.
    QTest::mouseClick(palette->list()->viewport(), Qt::LeftButton, {}, palette->list()->visualRect(second).center());
    EXPECT_EQ(events, (QStringList { "dismiss", "select history.q3" }));
}

TEST_F(PaletteTest, DrawsTheDimmedBackdropTheBoxAboveTheCentreAndACappedList)
{
    QList<SessionSummary> many;
    for (int i = 0; i < 30; ++i)
        many.append(session(QStringLiteral("s%1").arg(i), QStringLiteral("a long walk by the sea, number %1").arg(i)));
    QWidget window;
    window.resize(900, 760);
    auto* palette = new SettingsCommandPalette(many, {}, [](const SettingsSearchHit&) { }, [] { }, &window);
    palette->setGeometry(window.rect());
    window.show();
    QCoreApplication::processEvents();
    QTest::keyClicks(palette->field(), "walk");
    QCoreApplication::processEvents();
    ASSERT_EQ(palette->model().results().size(), 24);
    EXPECT_EQ(palette->list()->parentWidget()->height() > 0, true);

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = onBackground(renderWidget(*palette, ratio), Ink::paper.current());
        saveGallery(image, "command-palette-" + look(scheme, ratio));
        const QRectF box = palette->boxRect();
        EXPECT_EQ(box.width(), 520);
        // The shadow sticks out to the right and below, so the face alone sits half its depth off
        // centre; adding that half back gives the middle of face and shadow together.
        EXPECT_NEAR(box.center().x() + Ink::paneDepth / 2, palette->width() / 2.0, 1);
        EXPECT_NEAR(box.center().y() + Ink::paneDepth / 2, palette->height() / 2.0 - 36, 1);
        if (scheme == ColorScheme::light) {
            EXPECT_TRUE(near(pixelAt(image, { 4, 4 }), QColor(184, 184, 184), 2));
        }
        // The 3-wide shadow right of and below the face, the 2-wide ink border inside it.
        EXPECT_TRUE(near(pixelAt(image, { box.right() + 1.5, box.center().y() }), Ink::paneShadow.current()));
        EXPECT_TRUE(near(pixelAt(image, { box.center().x(), box.bottom() + 1.5 }), Ink::paneShadow.current()));
        EXPECT_TRUE(near(pixelAt(image, { box.left() + 1, box.center().y() }), Ink::ink.current()));
    });
    QWidget* scroller = palette->list();
    // Climbs from the list to its ancestor directly inside the box, the one whose height is
    // capped. The loop ends because the list lies inside the box.
    while (scroller->parentWidget() != palette->box())
        scroller = scroller->parentWidget();
    EXPECT_EQ(scroller->height(), 320);

    // A row scrolled to the middle when the highlight moves to it.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(palette->field(), Qt::Key_Down);
    // The scroll is animated; 100 ms beyond its length lets it come to rest before the row is
    // measured.
    QTest::qWait(SettingsCommandPalette::scrollMs + 100);
    // Twelve steps from 0 reach row 12 of 24, with enough rows on both sides for it to be centred.
    const QRect row = palette->list()->visualRect(palette->list()->model()->index(12, 0));
    EXPECT_NEAR(row.center().y(), palette->list()->viewport()->height() / 2.0, row.height());
}

TEST_F(PaletteTest, ASnippetMarksItsRangeOnYellowInBlackAndAnUnfitRangeNotAtAll)
{
    const QString text = QStringLiteral("…we met at the harbour and talked about MATCHWORD for a while…");
    const qsizetype at = text.indexOf("MATCHWORD");
    everyLook([&](ColorScheme scheme, qreal ratio) {
        HighlightedSnippet marked(text, { at, 9 });
        marked.resize(300, marked.heightForWidth(300));
        const QImage image = onBackground(renderWidget(marked, ratio), Ink::paper.current());
        saveGallery(image, "snippet-" + look(scheme, ratio));
        int yellow = 0;
        int black = 0;
        int secondary = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // near gives true or false, added as 1 or 0, so the sums count matching pixels
                // wherever the font happens to put the glyphs.
                yellow += near(c, Ink::yellow.current(), 4);
                black += near(c, Qt::black, 40);
                secondary += near(c, Ink::inkSecondary.current(), 12);
            }
        EXPECT_GT(yellow, 50);
        EXPECT_GT(black, 5) << "black glyphs on the yellow";
        EXPECT_GT(secondary, 5) << "the rest in the secondary ink";
        // Two lines at most, whatever the length.
        EXPECT_LE(HighlightedSnippet::height(text + text + text, 300), 2 * QFontMetricsF(InkFont::mono11()).lineSpacing() + 1);

        // Starts two characters before the end and asks for five, so it runs three past it. Such a
        // range is dropped whole, not shortened to the two that fit.
        HighlightedSnippet unfit(text, { text.size() - 2, 5 });
        unfit.resize(300, unfit.heightForWidth(300));
        const QImage plain = onBackground(renderWidget(unfit, ratio), Ink::paper.current());
        int none = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                none += near(plain.pixelColor(x, y), Ink::yellow.current(), 4);
        EXPECT_EQ(none, 0);
    });
}

TEST_F(PaletteTest, TheFieldTheRuleAndTheListFollowAThemeChangeWhileOpen)
{
    useScheme(ColorScheme::light);
    QWidget window;
    window.resize(900, 760);
    auto* palette = new SettingsCommandPalette(quokkas, {}, [](const SettingsSearchHit&) { }, [] { }, &window);
    palette->setGeometry(window.rect());
    window.show();
    QCoreApplication::processEvents();
    QTest::keyClicks(palette->field(), "quokka");
    QCoreApplication::processEvents();
    ASSERT_GE(palette->model().results().size(), 2);
    palette->field()->clearFocus(); // no text cursor in the way

    // The same open palette is rendered under each look, so a colour fixed when it was built would
    // fail once the scheme changes.
    everyLook([&](ColorScheme scheme, qreal ratio) {
        QCoreApplication::processEvents(); // windows take a new application palette from their queue
        const QImage image = renderWidget(*palette, ratio);
        // The field's geometry is relative to the box; adding the box's position gives the
        // palette's coordinates, which the image uses.
        const QRectF field(palette->field()->geometry().translated(palette->box()->pos()));
        EXPECT_GT(countToward(image, field, Ink::paper.current(), Ink::ink.current()), 10) << "typed text in the ink";
        const QWidget* rule = palette->box()->findChild<QWidget*>("paletteRule");
        ASSERT_NE(rule, nullptr);
        // Half a pixel down is the centre of the rule's first pixel row.
        const QPointF onRule = rule->mapTo(palette, QPointF(rule->width() / 2.0, 0.5));
        EXPECT_TRUE(near(pixelAt(image, onRule), Ink::rule.current())) << pixelAt(image, onRule).name().toStdString();
        // The second row is not highlighted: the list's own paper shows at its leading edge.
        const QRect second = palette->list()->visualRect(palette->list()->model()->index(1, 0));
        const QPointF onList = palette->list()->viewport()->mapTo(palette, QPointF(second.left() + 4, second.center().y()));
        EXPECT_TRUE(near(pixelAt(image, onList), Ink::paper.current())) << pixelAt(image, onList).name().toStdString();
    });
}
