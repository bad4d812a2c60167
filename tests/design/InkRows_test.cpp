/*
 * Lays out and renders the row-like widgets: setting and toggle rows, the step rail, the error
 * banner, the dashed empty state and the status bar. A test usually fixes a width, checks the
 * geometry the widget reports, and then uses those same rectangles to pick pixels inside
 * everyLook, which hands it a scheme and a ratio. Colours are resolved for that scheme within the
 * callback, and a gallery image is saved along the way. Texts that can change or be cut are tested
 * through height for width and through tooltips.
 */
#include "design/InkRows.h"

#include "design/InkButtons.h"
#include "design/InkToggles.h"
#include "design/DesignTokens.h"
#include "design/SettingsHighlight.h"
#include "support/BoundState.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkRowsTest : public LooksTest {};

QWidget* block(int w, int h)
{
    // Has no parent yet, so the row it is handed to must take it over. The fixed size makes the
    // row's geometry predictable to the pixel.
    auto* content = new QWidget;
    content->setFixedSize(w, h);
    return content;
}

// Runs along a row of device pixels: lengths of the stretches that are (or are not) inked.
QList<int> runs(const QImage& image, int y, int x0, int x1, bool& firstOn)
{
    // Walks the pixels once and opens a new entry whenever the state flips, so neighbouring
    // entries alternate between on and off. Only the state of the first is reported, through
    // firstOn, and the rest follow from their index. Five pixels on, four off and two on give 5,
    // 4, 2 with firstOn true. An empty range returns an empty list and leaves firstOn as it was.
    QList<int> out;
    bool on = false;
    for (int x = x0; x < x1; ++x) {
        const bool inked = image.pixelColor(x, y).alpha() > 128;
        if (x == x0) {
            firstOn = inked;
            on = inked;
            out.append(0);
        } else if (inked != on) {
            on = inked;
            out.append(0);
        }
        // A new stretch was appended as 0, so the pixel that opened it is counted here like the
        // others.
        ++out.last();
    }
    return out;
}

} // namespace

TEST_F(InkRowsTest, SettingRowKeepsItsGapWrapsItsDetailAndHighlights)
{
    QWidget page;
    auto* scope = new SettingsHighlightScope(&page);
    scope->setTitle(QStringLiteral("Microphone"));
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new InkSettingRow(QStringLiteral("Microphone"), std::nullopt, block(120, 24));
    const QString longDetail = QStringLiteral("The input used for dictation. When the chosen device is unplugged, "
                                              "the system default takes over until it comes back.");
    auto* detailed = new InkSettingRow(QStringLiteral("Input"), longDetail, block(120, 24));
    layout->addWidget(row);
    layout->addWidget(detailed);
    layout->addStretch(1);
    page.resize(420, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // The trailing content ends 16 before the right edge, so it starts at 420 - 16 - 120 = 284,
    // and it is centred in the row's height.
    EXPECT_EQ(row->trailing()->geometry(), QRect(420 - 16 - 120, (row->height() - 24) / 2, 120, 24));
    // 24 of content and 24 of space above and below it together.
    EXPECT_EQ(row->height(), 24 + 24);
    EXPECT_GE(row->trailing()->x() - row->labelRect().right(), 8);
    // At 2000 the detail needs fewer lines than at 420, which shows that the height really follows
    // the width.
    EXPECT_GT(detailed->heightForWidth(420), detailed->heightForWidth(2000));
    EXPECT_EQ(detailed->height(), detailed->heightForWidth(420));

    // Highlighted from the start, without a fade; the other title not at all.
    EXPECT_EQ(row->highlight()->level(), 1);
    EXPECT_EQ(detailed->highlight()->level(), 0);
    // The point (2, 2) lies in the row's margin, clear of text, so it shows the highlight alone:
    // 0.55 × 255 rounds to 140.
    const QColor yellow = pixelAt(renderWidget(*row, 1), { 2, 2 });
    EXPECT_NEAR(yellow.alpha(), qRound(0.55 * 255), 2);
    scope->setTitle(QStringLiteral("Input"));
    // This change comes while the page is visible, so the levels are waited for instead of read at
    // once.
    ASSERT_TRUE(waitUntil([&] { return detailed->highlight()->level() == 1 && row->highlight()->level() == 0; }, 2000));

    everyLook([&](ColorScheme scheme, qreal ratio) {
        saveGallery(onBackground(renderWidget(page, ratio), Ink::paper.resolve(scheme)),
            QStringLiteral("InkSettingRow-%1").arg(look(scheme, ratio)));
    });
}

// A row lit by a search jump keeps its title and detail readable on the yellow: in dark the
// page's light inks stood on it at about 1:1 (the detail) and 2:1 (the title).
TEST_F(InkRowsTest, ALitRowsTitleAndDetailStayReadableOnTheYellowInBothSchemes)
{
    // Relative luminance as used for contrast ratios: each sRGB channel is made linear first, then
    // weighted by how bright the eye finds it.
    const auto luminance = [](QColor c) {
        const auto linear = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // Symmetric in its two colours. Equal colours give 1, black on white gives 1.05 / 0.05 = 21.
    const auto contrast = [&](QColor a, QColor b) {
        const qreal la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const QString detail = QStringLiteral("Opens the history panel from anywhere.");
    BoundState state(false);
    struct Case {
        const char* name;
        // A factory, so that each row is built only in the loop, once its own page and highlight
        // scope exist.
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        { "setting row", [&] { return new InkSettingRow(QStringLiteral("Lit"), detail, block(120, 24)); } },
        { "toggle row", [&] { return new InkToggleRow(QStringLiteral("Lit"), detail, state.binding<bool>()); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        auto* scope = new SettingsHighlightScope(&page);
        // Matches the title of both rows, so whichever row the case builds is lit.
        scope->setTitle(QStringLiteral("Lit"));
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* row = c.make();
        layout->addWidget(row);
        page.resize(520, row->sizeHint().height());
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        everyLook([&](ColorScheme scheme, qreal ratio) {
            // The highlight is translucent, so it is laid over the paper first. Contrast has to be
            // measured on the colour a reader sees.
            const QImage image = onBackground(renderWidget(*row, ratio), Ink::paper.resolve(scheme));
            const QColor lit = image.pixelColor(2, 2);
            // The text lines of the label column, top to bottom, each with its inkiest pixel.
            QList<qreal> lines;
            // Groups pixel rows into text lines. A row belongs to a line when some pixel in it
            // stands out from the yellow by more than 1.2, and touching rows merge into one entry.
            // A row without such a pixel closes the line, and the next inked one opens another.
            bool inLine = false;
            for (int y = 0; y < image.height(); ++y) {
                qreal best = 1;
                // Stops at 300 to stay in the label column: in the setting row the trailing block
                // only begins at 520 - 16 - 120 = 384.
                for (int x = int(16 * ratio); x < int(300 * ratio); ++x)
                    best = std::max(best, contrast(image.pixelColor(x, y), lit));
                if (best > 1.2) {
                    if (!inLine)
                        lines.append(best);
                    // Keeps the strongest pixel of the whole line, since the smoothed edges of
                    // letters are paler than their strokes.
                    lines.last() = std::max(lines.last(), best);
                }
                inLine = best > 1.2;
            }
            // Both entries are indexed below, and a detail that wrapped would appear here as a
            // third line.
            ASSERT_EQ(lines.size(), 2) << "a title and a detail line";
            EXPECT_GE(lines[0], 4.5) << "title";
            EXPECT_GE(lines[1], 4.5) << "detail";
        });
    }
}

TEST_F(InkRowsTest, StepRailMarkersAndConnectors)
{
    const QStringList labels = { "Welcome", "Microphone", "Shortcut", "Done" };
    // The first step current, the last step current, and a rail with nothing to connect.
    InkStepRail first(0, labels), last(3, labels), single(0, { "Only" });
    for (InkStepRail* rail : { &first, &last, &single })
        rail->resize(400, rail->height());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&first)->text(QAccessible::Name), QStringLiteral("Step 1 of 4"));
    EXPECT_EQ(InkStepRail::spokenName(1, 4), QStringLiteral("Step 2 of 4"));
    EXPECT_TRUE(single.connectorRect(0).isEmpty());
    // 400 is wide enough for four whole columns of 56, and a 22-wide marker centred in one starts
    // at (56 - 22) / 2 = 17. By the same sum the last marker ends 17 before the right edge.
    EXPECT_EQ(first.markerRect(0), QRectF(17, 0, 22, 22));
    EXPECT_EQ(first.markerRect(3).right(), 400 - 17);
    // The line after a step still to be finished is 1 thick, the one after a finished step 2.
    EXPECT_EQ(first.connectorRect(0).height(), 1);
    EXPECT_EQ(last.connectorRect(0).height(), 2);

    everyLook([&](ColorScheme scheme, qreal ratio) {
        for (InkStepRail* rail : { &first, &last }) {
            const bool atEnd = rail == &last;
            const QImage image = renderWidget(*rail, ratio);
            saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                QStringLiteral("InkStepRail-%1-%2").arg(atEnd ? "last" : "first", look(scheme, ratio)));
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                const QRectF m = rail->markerRect(i);
                // The current step is blue. In the last rail the three before it are finished and
                // green, in the first rail the three after it are still canvas.
                const DynamicColor face = i == (atEnd ? 3 : 0) ? Ink::blue : (atEnd ? Ink::green : Ink::canvas);
                // Three points in from the corner is inside the border and outside the glyph, so
                // this reads the marker's plain face.
                EXPECT_EQ(pixelAt(image, m.topLeft() + QPointF(3, 3)), face.resolve(scheme));
                EXPECT_EQ(pixelAt(image, m.topLeft() + QPointF(0.5, 11)), Ink::border.resolve(scheme));
                // Marker content: white on blue and green, ink on canvas.
                const QColor glyph = (face == Ink::canvas ? Ink::ink : Ink::white).resolve(scheme);
                EXPECT_GT(countToward(image, m.adjusted(3, 3, -3, -3), face.resolve(scheme), glyph), 2 * ratio * ratio);
                if (i < 3) {
                    const QRectF c = rail->connectorRect(i);
                    EXPECT_EQ(pixelAt(image, c.center()), (atEnd ? Ink::green : Ink::rule).resolve(scheme));
                    // Just below the line nothing may be painted: 1.5 from the centre clears a
                    // 1-thick connector and 2 clears a 2-thick one.
                    EXPECT_EQ(pixelAt(image, c.center() + QPointF(0, atEnd ? 2 : 1.5)).alpha(), 0);
                }
            }
        }
    });
}

// A rail narrower than nine 56-wide columns with 24 between them still fits its width: its
// columns give way down to the widest label, then its connectors down to 8, and only then do the
// labels shrink. Every two steps stay joined.
TEST_F(InkRowsTest, StepRailFitsItsWidthAndJoinsEveryTwoSteps)
{
    const QStringList labels = { "Hi", "Perm", "Rec", "Clip", "Look", "Lang", "Model", "Try", "Go" };
    // Measured in capitals, which are wider than the mixed case in the list above, so this is the
    // width below which a column cuts into its text.
    const qreal widestLabel = QFontMetricsF(InkFont::label()).horizontalAdvance(QStringLiteral("MODEL"));
    struct Case {
        int width;
        bool columnsWhole; // 56 wide
        bool labelsWhole; // no column narrower than the widest label
    };
    // At 600, connectors of 24 leave (600 - 192) / 9 ≈ 45.3 for a column, less than 56. At 400
    // they would leave only 23.1, while connectors of 8 leave up to 37.3, so the connectors can
    // shorten and spare the labels. At 300 even those leave just (300 - 64) / 9 ≈ 26.2, and the
    // labels have to shrink.
    const Case cases[] = {
        { 800, true, true },
        { 696, true, true }, // 9 × 56 + 8 × 24
        { 600, false, true },
        { 488, false, true }, // the onboarding window's: 560 less 36 on each side
        { 400, false, true },
        { 300, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Step 2 is current, so connectors 0 and 1 lie behind it and the other six ahead.
        InkStepRail rail(2, labels);
        // A larger minimum would make a layout refuse the narrow width, and the shrinking tested
        // here would never be reached.
        EXPECT_LE(rail.minimumSizeHint().width(), c.width) << "a layout gives the rail its width";
        rail.resize(c.width, rail.height());
        const qreal column = rail.columnWidth();
        EXPECT_EQ(column == InkStepRail::column, c.columnsWhole) << column;
        EXPECT_EQ(column >= widestLabel, c.labelsWhole) << column;
        // The marker in the middle of its column, on whole points.
        const qreal before = rail.markerRect(0).left(), after = column - 22 - before;
        EXPECT_EQ(before, std::floor((column - 22) / 2));
        EXPECT_LE(rail.markerRect(8).right() + after, c.width) << "the last column ends inside the rail";
        for (int i = 0; i < 8; ++i) {
            const QRectF connector = rail.connectorRect(i);
            EXPECT_GE(connector.width(), 8) << "connector " << i;
            // A connector fills exactly the space between two columns, from the end of one to the
            // start of the next, so no gap opens at any width.
            EXPECT_EQ(connector.left(), rail.markerRect(i).right() + after);
            EXPECT_EQ(connector.right(), rail.markerRect(i + 1).left() - before);
        }
        everyLook([&](ColorScheme scheme, qreal ratio) {
            const QImage image = renderWidget(rail, ratio);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(pixelAt(image, rail.connectorRect(i).center()), (i < 2 ? Ink::green : Ink::rule).resolve(scheme))
                    << "connector " << i;
            if (c.width == 488)
                saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkStepRail-nine-%1").arg(look(scheme, ratio)));
        });
    }
}

TEST_F(InkRowsTest, ErrorBannerGrowsWithItsMessage)
{
    InkErrorBanner shortOne(QStringLiteral("The download failed."));
    InkErrorBanner longOne(QStringLiteral("The model could not be downloaded: the server closed the connection "
                                          "before the file was complete. Check the network and try again."));
    // 34 in all for a message that fits on one line.
    EXPECT_EQ(shortOne.heightForWidth(360), 16 + 18);
    // A margin of 10 means at least one more line of text, not a rounding difference.
    EXPECT_GT(longOne.heightForWidth(360), shortOne.heightForWidth(360) + 10);
    longOne.resize(360, longOne.heightForWidth(360));
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(longOne, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkErrorBanner-%1").arg(look(scheme, ratio)));
        EXPECT_EQ(pixelAt(image, { 13, 10 }), Ink::buttonFill.resolve(scheme)); // the badge, at the top
        // Same x as the badge but near the bottom. A badge centred or stretched over the taller
        // banner would show up here.
        EXPECT_EQ(pixelAt(image, { 13, longOne.height() - 12.0 }).alpha(), 0);
        // The outline, probed half a point inside the top edge and then the bottom edge.
        EXPECT_EQ(pixelAt(image, { 180, 0.5 }), Ink::ink.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { 180, longOne.height() - 0.5 }), Ink::ink.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { 350, longOne.height() - 4.0 }).alpha(), 0); // no fill
    });
}

// Heights are kept per width once measured: a new detail or message measures again.
TEST_F(InkRowsTest, RowsAndBannersMeasureANewTextAgain)
{
    const QString shortText = QStringLiteral("Short.");
    const QString longText = QStringLiteral("A detail long enough to wrap onto several lines at this width, and then "
                                            "some more words so that it takes a few lines.");
    InkSettingRow row(QStringLiteral("Title"), shortText, nullptr);
    BoundState state(false);
    InkToggleRow toggle(QStringLiteral("Title"), shortText, state.binding<bool>());
    InkErrorBanner banner(shortText);
    // Setters and widgets are paired by index, so the two arrays must keep the same order.
    const std::function<void(const QString&)> setters[] = { [&](const QString& t) { row.setDetail(t); },
        [&](const QString& t) { toggle.setDetail(t); }, [&](const QString& t) { banner.setMessage(t); } };
    QWidget* const widgets[] = { &row, &toggle, &banner };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int before = widgets[i]->heightForWidth(260);
        // The second call at an unchanged width may be answered from the kept height and has to
        // agree with the first.
        EXPECT_EQ(widgets[i]->heightForWidth(260), before);
        setters[i](longText);
        const int grown = widgets[i]->heightForWidth(260);
        EXPECT_GT(grown, before + 10);
        // Going back to the short text catches a height that only ever grows, or one still kept
        // from the long text.
        setters[i](shortText);
        EXPECT_EQ(widgets[i]->heightForWidth(260), before);
    }
}

TEST_F(InkRowsTest, DashedEmptyButtonOnlyWithTitleAndAction)
{
    int calls = 0;
    // The button needs both a title and something to call. The next two widgets each lack one: the
    // first has an empty function, the second no title.
    InkDashedEmpty both(QStringLiteral("No models"), QStringLiteral("Download one to start."), QStringLiteral("Browse"),
        [&] { ++calls; });
    InkDashedEmpty noAction(QStringLiteral("No models"), QStringLiteral("Download one."), QStringLiteral("Browse"), {});
    InkDashedEmpty noTitle(QStringLiteral("No models"), QStringLiteral("Download one."), std::nullopt, [&] { ++calls; });
    // Stops here on null, because the button is clicked further down.
    ASSERT_NE(both.actionButton(), nullptr);
    EXPECT_EQ(noAction.actionButton(), nullptr);
    EXPECT_EQ(noTitle.actionButton(), nullptr);
    // Without a button its space is given up too, not left blank.
    EXPECT_LT(noAction.sizeHint().height(), both.sizeHint().height());
    both.actionButton()->click();
    EXPECT_EQ(calls, 1);

    both.resize(400, both.sizeHint().height());
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(both, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkDashedEmpty-%1").arg(look(scheme, ratio)));
        // Along the top edge: dashes of 5 with gaps of 4.
        bool firstOn = false;
        // Reads the bare render, not the one laid on paper, since runs tells ink from gap by
        // alpha. Starting at 10 and ending at 390 keeps the corners out of the pattern.
        QList<int> r = runs(image, int(0.5 * ratio), int(10 * ratio), int(390 * ratio), firstOn);
        ASSERT_GT(r.size(), 10);
        // The first and last stretches are cut by the ends of the range and can have any length,
        // so they are left out.
        for (int i = 1; i + 1 < r.size(); ++i) {
            // Even entries share the state of the first. If the range starts on a dash, r[1] is a
            // gap of 4 and r[2] a dash of 5, at ratio 2 these are 8 and 10 pixels, each allowed to
            // be off by one.
            const bool on = (i % 2 == 0) == firstOn;
            EXPECT_NEAR(r[i], (on ? 5 : 4) * ratio, 1) << i;
        }
    });
}

// The paste keys' sentence in a 640-wide settings window: the other cells keep their whole
// width and the sentence is cut, its whole text in the tooltip; narrower still, the next cells
// give way too. Nothing is ever drawn over anything else.
TEST_F(InkRowsTest, StatusBarCellsNeverOverlapAndACutCellTellsItsWholeTextInItsTooltip)
{
    const QString hint = QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field");
    const QStringList cells { hint, QStringLiteral("base.en"), QStringLiteral("2 sessions"), QStringLiteral("Right Ctrl") };
    QXStatusBar bar(cells, QStringLiteral("0.1.0 (10)"), false);
    const int natural = bar.sizeHint().width();
    ASSERT_GT(natural, 640) << "the sentence must not fit a 640-wide window for this test to mean anything";
    const QFontMetricsF metrics(InkFont::statusBar());
    // The width a cell needs to show its text uncut: an inset on both sides, the text itself, and
    // in the first cell also the dot with its distance to the text.
    const auto wholeWidth = [&](int i) {
        return 2 * Ink::space12 + metrics.horizontalAdvance(cells[i]) + (i == 0 ? bar.dotRect().width() + Ink::space8 - 2 : 0);
    };
    // The tooltip shown over the point; none when the strip leaves the event to its parent.
    const auto tooltipAt = [&](QPointF at) {
        // Sent straight to the bar, with no wait for the pointer to rest. It starts out accepted,
        // so a handler that ignores it is the one thing that turns the answer into an empty
        // string.
        QHelpEvent help(QEvent::ToolTip, at.toPoint(), bar.mapToGlobal(at.toPoint()));
        help.accept();
        QCoreApplication::sendEvent(&bar, &help);
        return help.isAccepted() ? QToolTip::text() : QString();
    };
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // From more room than needed, through the exact fit, down to a strip where hardly any text is
    // left.
    for (const int width : { natural + 100, natural, 800, 640, 480, 320, 160 }) {
        SCOPED_TRACE(width);
        bar.resize(width, 32);
        const QList<qreal> separators = bar.separatorXs();
        ASSERT_EQ(separators.size(), 4);
        // The left edge of the current cell. A separator is 1 wide, so the next cell starts one
        // point after it.
        qreal start = 0;
        for (int i = 0; i < 4; ++i) {
            const qreal cell = separators[i] - start;
            // Half a point of tolerance, so that a fraction lost in layout does not count as a
            // cut.
            const bool whole = cell >= wholeWidth(i) - 0.5;
            EXPECT_LT(separators[i], width) << i;
            if (width >= 640 && i > 0) {
                EXPECT_TRUE(whole) << "only the sentence gives way: " << i;
            }
            if (width < natural && i == 0) {
                EXPECT_FALSE(whole);
            }
            // Ties the tooltip to the cut: a whole cell offers none, a cut one its full text,
            // probed in the middle of the cell.
            EXPECT_EQ(tooltipAt({ start + cell / 2, 16 }), whole ? QString() : cells[i]) << i;
            start = separators[i] + 1;
        }
    }
    QToolTip::hideText();

    // Drawn: nothing but the canvas in the insets beside every separator, the trailing text after
    // the last one (the count once lay under the version) and inside the strip.
    bar.resize(640, 32);
    const QList<qreal> separators = bar.separatorXs();
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(bar, ratio);
        saveGallery(image, QStringLiteral("QXStatusBar-640-%1").arg(look(scheme, ratio)));
        // Counts pixels between two logical x positions that match the colour, or with like false
        // those that differ from it. The rows from 4 to 30 leave out the top rule, and rounding
        // the start up keeps a partly covered column from being counted.
        const auto marks = [&](qreal x0, qreal x1, QColor colour, bool like) {
            int n = 0;
            for (int y = int(4 * ratio); y < int(30 * ratio); ++y)
                for (int x = int(std::ceil(x0 * ratio)); x < int(x1 * ratio); ++x)
                    n += near(image.pixelColor(x, y), colour, 40) == like;
            return n;
        };
        const QColor canvas = Ink::canvas.resolve(scheme);
        for (int i = 0; i < 4; ++i) {
            // One point is left free next to the separator and next to the text, where smoothed
            // edges may reach in.
            EXPECT_EQ(marks(separators[i] - Ink::space12 + 1, separators[i] - 1, canvas, false), 0) << "before " << i;
            EXPECT_EQ(marks(separators[i] + 2, separators[i] + Ink::space12 - 1, canvas, false), 0) << "after " << i;
        }
        const QColor secondary = Ink::inkSecondary.resolve(scheme);
        // Blank insets alone would also pass with the trailing text missing, so some of its colour
        // must be found after the last separator.
        EXPECT_GT(marks(separators[3] + 1, 640 - Ink::space12 + 1, secondary, true), 0);
        EXPECT_EQ(marks(640 - Ink::space12 + 1, 640, canvas, false), 0);
    });
}

TEST_F(InkRowsTest, StatusBarSeparatorsAndTheRecordingDot)
{
    QXStatusBar bar({ "Ready", "Whisper base", "English" }, QStringLiteral("v0.1"), false);
    bar.resize(600, 32);
    EXPECT_EQ(bar.height(), 32);
    const QList<qreal> xs = bar.separatorXs();
    // One separator for each of the three cells: the last cell has one as well, which divides it
    // from the trailing text.
    ASSERT_EQ(xs.size(), 3);
    EXPECT_EQ(bar.dotRect().size(), QSizeF(7, 7));
    // Only the trailing text is left, so there is nothing to separate.
    QXStatusBar empty({}, QStringLiteral("v0.1"), true);
    empty.resize(600, 32);
    EXPECT_TRUE(empty.separatorXs().isEmpty());

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QColor ink = Ink::ink.resolve(scheme);
        for (bool recording : { false, true }) {
            // One bar is switched back and forth, and the separator positions were read before the
            // loop, so the cells must not shift when recording starts.
            bar.setRecording(recording);
            const QImage image = renderWidget(bar, ratio);
            saveGallery(image, QStringLiteral("QXStatusBar-%1-%2").arg(recording ? "recording" : "idle", look(scheme, ratio)));
            EXPECT_EQ(pixelAt(image, { 300, 1 }), ink); // the top rule
            EXPECT_EQ(pixelAt(image, { 300, 2.5 }), Ink::canvas.resolve(scheme));
            for (qreal x : xs)
                EXPECT_EQ(pixelAt(image, { x + 0.5, 20 }), ink);
            const QRectF dot = bar.dotRect();
            // Recording recolours the inside of the dot only. The probes at 2.5 and 4.5 follow the
            // state, while those at 1.5 and 5.5 stay ink in both.
            EXPECT_EQ(pixelAt(image, dot.center()), (recording ? Ink::recording : Ink::ink).resolve(scheme));
            EXPECT_EQ(pixelAt(image, dot.topLeft() + QPointF(2.5, 2.5)), (recording ? Ink::recording : Ink::ink).resolve(scheme));
            EXPECT_EQ(pixelAt(image, dot.topLeft() + QPointF(4.5, 4.5)), (recording ? Ink::recording : Ink::ink).resolve(scheme));
            EXPECT_EQ(pixelAt(image, dot.topLeft() + QPointF(1.5, 3.5)), ink);
            EXPECT_EQ(pixelAt(image, dot.topLeft() + QPointF(5.5, 3.5)), ink);
            // The trailing text lies beyond the last separator, at the far end.
            int trailing = 0;
            // Glyphs fill a pixel row only in places, so matches are summed over the height and a
            // single one is enough.
            for (int y = int(8 * ratio); y < int(26 * ratio); ++y)
                trailing += countInRow(image, y, int(540 * ratio), int(590 * ratio), Ink::inkSecondary.resolve(scheme), 40);
            EXPECT_GT(trailing, 0);
        }
        const QImage none = renderWidget(empty, ratio);
        // Any separator or ink outline of a dot left of the version text would be counted here,
        // row by row.
        for (int y = int(4 * ratio); y < int(30 * ratio); ++y)
            EXPECT_EQ(countInRow(none, y, 0, int(500 * ratio), ink, 40), 0) << y;
    });
}
