/*
 * Drives the tray menu panel through its real widgets and checks what it draws, how its rows react
 * and when it follows the settings. Some tests hand the panel a fixed item list built from
 * restingState(). Others attach a MenuBarPanelModel over AppSettings, so that a settings change
 * travels through the model to the rows. Appearance is judged by sampling pixels of a rendered
 * image, and rows are found by their visible titles. The popup's placement is a plain calculation
 * and is tested without any widget.
 */
#include "menubar/QXMenuBarPanel.h"

#include "app/AppSettings.h"
#include "design/DesignTokens.h"
#include "diagnostics/PerfSuite.h"
#include "menubar/TrayPanelPopup.h"
#include "platform/UserDefaults.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Fields not set here keep their defaults. Each caller gets its own copy, so a test can change a
// field before building the items from it.
MenuBarPanelState restingState()
{
    MenuBarPanelState s;
    s.clipboardChord = { 8, 0x100 | 0x200 };
    s.version = "1.0.1 (10)";
    return s;
}

// Delivers the enter event straight to the row, so the real pointer's place does not matter. The
// event carries the same point three times: in row, window and global coordinates.
void hover(QXMenuRow* row)
{
    const QPointF inside(row->width() / 2.0, row->height() / 2.0);
    QEnterEvent enter(inside, row->mapTo(row->window(), inside), row->mapToGlobal(inside));
    QCoreApplication::sendEvent(row, &enter);
}

void leave(QXMenuRow* row)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(row, &event);
}

class QXMenuBarPanelTest : public LooksTest { };

} // namespace

TEST_F(QXMenuBarPanelTest, TheFaceBorderShadowAndShapeInEveryLook)
{
    QXMenuBarPanel panel(nullptr);
    panel.setItems(MenuBarPanelModel::build(restingState()));
    // The panel has no parent or popup to size it here, so without this the width and height
    // checks would measure Qt's default widget size.
    panel.resize(panel.sizeHint());
    ASSERT_EQ(panel.width(), 263);
    const qreal h = panel.faceRect().height();
    // The widget is 3 pt larger than its face both ways, which leaves room for the shadow: 260 + 3
    // = 263 wide and h + 3 high.
    ASSERT_EQ(panel.faceRect(), QRectF(0, 0, 260, h));
    ASSERT_EQ(panel.height(), h + 3);

    // The shape: everything but the two empty corners beside the offset shadow.
    const QRegion shape = panel.windowShape();
    // In order: the face, the strip to its right, the strip below it, and the last pixel where
    // both strips meet. The two points that must be outside lie in the same strips but before the
    // shadow begins, which is 3 pt down and 3 pt in.
    EXPECT_TRUE(shape.contains(QPoint(130, 10)));
    EXPECT_TRUE(shape.contains(QPoint(261, 40)));
    EXPECT_TRUE(shape.contains(QPoint(40, int(h) + 1)));
    EXPECT_TRUE(shape.contains(QPoint(262, int(h) + 2)));
    EXPECT_FALSE(shape.contains(QPoint(261, 1)));
    EXPECT_FALSE(shape.contains(QPoint(1, int(h) + 1)));
    EXPECT_EQ(shape.boundingRect(), QRect(0, 0, 263, int(h) + 3));

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(panel, ratio);
        EXPECT_EQ(image.size(), QSize(263, int(h) + 3) * ratio);
        const QColor ink = Ink::ink.resolve(scheme), canvas = Ink::canvas.resolve(scheme), shadow = Ink::paneShadow.resolve(scheme);
        // The 0.3 keeps the sample off a pixel boundary: at ratio 2 and a whole h, h / 2 falls
        // exactly between two device pixels.
        const qreal midY = h / 2 + 0.3;
        // A 2-pt border inside the face's edge, the canvas within.
        EXPECT_TRUE(near(pixelAt(image, { 0.5, midY }), ink));
        EXPECT_TRUE(near(pixelAt(image, { 1.5, midY }), ink));
        // x = 2.5 is just past the 2-pt border. Canvas at either of the two heights is enough.
        EXPECT_TRUE(near(pixelAt(image, { 2.5, midY + 7 }), canvas) || near(pixelAt(image, { 2.5, midY }), canvas));
        EXPECT_TRUE(near(pixelAt(image, { 258.5, 1.5 }), ink));
        EXPECT_TRUE(near(pixelAt(image, { 130, h - 1.5 }), ink));
        // The shadow: 3 pt right and down, the corners beside it empty.
        EXPECT_TRUE(near(pixelAt(image, { 261.5, midY }), shadow));
        EXPECT_TRUE(near(pixelAt(image, { 130, h + 1.5 }), shadow));
        // Alpha is checked instead of a colour, since these corners must let the desktop show
        // through.
        EXPECT_EQ(pixelAt(image, { 261.5, 1.5 }).alpha(), 0);
        EXPECT_EQ(pixelAt(image, { 1.5, h + 1.5 }).alpha(), 0);
        saveGallery(image, "menubar-panel-" + look(scheme, ratio));
    });
}

TEST_F(QXMenuBarPanelTest, AHoveredRowInvertsADisabledOneStaysDimAndCaptionsSitTwelveIn)
{
    QXMenuBarPanel panel(nullptr);
    panel.setItems(MenuBarPanelModel::build(restingState())); // "Check for Updates…" is disabled
    panel.resize(panel.sizeHint());
    panel.show();
    QXMenuRow* quit = panel.row("quit tolvane");
    QXMenuRow* updates = panel.row("Check for Updates…");
    ASSERT_TRUE(quit && updates);
    EXPECT_EQ(quit->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(updates->isEnabled());

    hover(quit);
    hover(updates);
    // Hover progress changes over time, so the test waits for the exact end value. The pixel
    // checks below then see final colours and not a blend.
    ASSERT_TRUE(waitUntil([&] { return quit->hoverProgress() == 1.0; }));
    EXPECT_TRUE(quit->hovering());
    EXPECT_FALSE(updates->hovering());
    // Read after the wait for the other row, so this row had the same time to react and still did
    // not move.
    EXPECT_EQ(updates->hoverProgress(), 0.0);

    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(panel, ratio);
        const QColor fill = Ink::buttonFill.resolve(scheme), label = Ink::buttonLabel.resolve(scheme),
                     ink = Ink::ink.resolve(scheme), canvas = Ink::canvas.resolve(scheme),
                     tertiary = Ink::inkTertiary.resolve(scheme);

        // A row's geometry is relative to the column that holds it. Adding the column's position
        // gives panel coordinates, which the image uses.
        const QRectF q = QRectF(quit->geometry()).translated(panel.column()->pos());
        // 6 pt from either side lies outside the text, which starts 12 pt in, so only the row's
        // fill is sampled.
        EXPECT_TRUE(near(pixelAt(image, { q.left() + 6, q.center().y() }), fill));
        EXPECT_TRUE(near(pixelAt(image, { q.right() - 6, q.top() + 2 }), fill));
        const QRectF quitText(q.left() + 12, q.top() + 8, 90, q.height() - 16);
        EXPECT_GT(countToward(image, quitText, fill, label), 10);

        const QRectF u = QRectF(updates->geometry()).translated(panel.column()->pos());
        EXPECT_TRUE(near(pixelAt(image, { u.left() + 6, u.center().y() }), canvas));
        const QRectF updatesText(u.left() + 12, u.top() + 8, 120, u.height() - 16);
        EXPECT_GT(countToward(image, updatesText, canvas, tertiary, 0.8), 10);
        EXPECT_EQ(countToward(image, updatesText, canvas, ink, 0.8), 0) << "disabled text is tertiary, not ink";

        // Captions: secondary text from 12 pt in, nothing between the border and there.
        for (QWidget* caption : panel.captions()) {
            const QRectF c = QRectF(caption->geometry()).translated(panel.column()->pos());
            const QColor secondary = Ink::inkSecondary.resolve(scheme);
            // The strip runs from x = 2, where the border ends, to x = 12. The lower threshold of
            // 0.3 makes this check for absence stricter than the check for presence below, which
            // uses 0.5.
            EXPECT_EQ(countToward(image, QRectF(2, c.top(), 10, c.height()), canvas, secondary, 0.3), 0);
            EXPECT_GT(countToward(image, QRectF(12, c.top(), 40, c.height()), canvas, secondary, 0.5), 0);
        }
    });

    leave(quit);
    EXPECT_TRUE(waitUntil([&] { return quit->hoverProgress() == 0.0; }));
    EXPECT_FALSE(quit->hovering());
}

TEST_F(QXMenuBarPanelTest, ARowClosesThePanelFirstAndRunsItsCommandOnTheNextTurn)
{
    QXMenuBarPanel panel(nullptr);
    MenuBarPanelState state = restingState();
    state.canCheckForUpdates = false;
    panel.setItems(MenuBarPanelModel::build(state));
    QStringList log;
    // Both the dismissal and the commands write to one list, so its order shows which ran first.
    panel.dismiss = [&] { log << "dismiss"; };
    panel.setCommands({
        { MenuCommand::quit, [&] { log << "quit"; } },
        { MenuCommand::cycleAppearance, [&] { log << "theme"; } },
        { MenuCommand::checkForUpdates, [&] { log << "updates"; } },
    });
    panel.resize(panel.sizeHint());
    panel.show();

    QTest::mouseClick(panel.row("quit tolvane"), Qt::LeftButton);
    EXPECT_EQ(log, QStringList { "dismiss" }) << "the command waits for the next turn";
    // Serves the queued command. Up to here only the dismissal has run, inside the click itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList { "dismiss", "quit" }));

    log.clear();
    QTest::mouseClick(panel.row("theme: system"), Qt::LeftButton);
    EXPECT_EQ(log, QStringList { "theme" }) << "the theme row runs at once and stays open";

    log.clear();
    QTest::mouseClick(panel.row("Check for Updates…"), Qt::LeftButton);
    // Qt delivers no mouse clicks to a disabled widget, so the click above never reaches the
    // panel's own check. Calling run() directly tests that check too.
    panel.run(MenuBarPanelItem::row("Check for Updates…", MenuCommand::checkForUpdates, true));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.isEmpty()) << "a disabled row does nothing: " << log.join(',').toStdString();
}

TEST_F(QXMenuBarPanelTest, ThreeThemeClicksGiveLightDarkSystemWithThePanelOpen)
{
    AppSettings settings(*platform().defaults);
    ASSERT_EQ(settings.appearance(), AppAppearance::system);
    MenuBarPanelModel model(nullptr, &settings, nullptr);
    // The popup is handed this panel and the test never deletes it. The settings and model are
    // declared before the popup, so they outlive it.
    auto* panel = new QXMenuBarPanel(&model);
    panel->setCommands({ { MenuCommand::cycleAppearance, [&] { QXMenuBarPanel::cycleAppearance(settings); } } });
    TrayPanelPopup popup(panel);
    popup.openAt(QRect(100, 0, 22, 22));
    ASSERT_TRUE(waitUntil([&] { return popup.isVisible(); }));

    for (const char* name : { "light", "dark", "system" }) {
        // Searched by prefix on every round, because the rest of the title changes with each
        // click.
        QXMenuRow* theme = nullptr;
        for (QXMenuRow* row : panel->rows())
            if (row->title().startsWith("theme: "))
                theme = row;
        ASSERT_TRUE(theme);
        QTest::mouseClick(theme, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->row(QString("theme: ") + name)) << name;
        // The row's title, the settings object and the stored default must all agree after each
        // click.
        EXPECT_EQ(AppAppearances::rawValue(settings.appearance()), name);
        EXPECT_EQ(platform().defaults->typedString("app.appearance"), std::optional<QString>(name));
        EXPECT_TRUE(popup.isVisible()) << name;
    }
}

TEST_F(QXMenuBarPanelTest, AClosedPanelCatchesUpWhenShownAgain)
{
    AppSettings settings(*platform().defaults);
    MenuBarPanelModel model(nullptr, &settings, nullptr);
    QXMenuBarPanel panel(&model);
    panel.show();
    ASSERT_TRUE(panel.row("theme: system"));
    panel.hide();
    settings.setAppearance(AppAppearance::dark);
    EXPECT_TRUE(panel.row("theme: system")) << "hidden, it does not rebuild";
    panel.show();
    EXPECT_TRUE(panel.row("theme: dark"));
    settings.setAppearance(AppAppearance::light);
    // No events are served between the change and this check, so a visible panel has to rebuild
    // within the setter's call.
    EXPECT_TRUE(panel.row("theme: light")) << "shown, it follows at once";
}

TEST(TrayPanelPlacement, UnderTheIconAboveWhenItDoesNotFitInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize size(263, 320);
    // Below an icon the panel starts at the icon's y plus its height. In the top right corner that
    // is 1 + 26 = 27, and x is pulled back from 1257 to 1280 - 263 = 1017. In the bottom bar 800 +
    // 320 passes the screen's end, so the panel goes above: 774 - 320 = 454. With an empty icon
    // rectangle the pointer takes its place: 790 - 320 = 470.
    const struct {
        const char* name;
        QRect icon;
        QPoint pointer;
        QPoint expected;
    } cases[] = {
        { "top bar: below, left edges aligned", QRect(600, 0, 22, 26), {}, QPoint(600, 26) },
        { "top right corner: clamped inside", QRect(1257, 1, 22, 26), {}, QPoint(1017, 27) },
        { "bottom bar: above", QRect(600, 774, 22, 26), {}, QPoint(600, 774 - 320) },
        { "bottom left: above, at the edge", QRect(0, 774, 22, 26), {}, QPoint(0, 454) },
        { "no place: at the pointer", QRect(), QPoint(300, 10), QPoint(300, 10) },
        { "no place, pointer low: above it", QRect(), QPoint(1270, 790), QPoint(1017, 470) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayPanelPopup::placement(size, c.icon, c.pointer, screen), c.expected) << c.name;
}

TEST_F(QXMenuBarPanelTest, ATitleLongerThanTheRowTakesASecondLineInsteadOfBeingCut)
{
    MenuBarPanelState state = restingState();
    // Gives the list its row for the last session, whose title is too long for one line.
    state.lastSessionURL = "/tmp/session";
    QXMenuBarPanel panel(nullptr);
    panel.setItems(MenuBarPanelModel::build(state));
    panel.resize(panel.sizeHint());
    panel.show();
    QXMenuRow* reveal = panel.row("Show Last Session in File Manager");
    QXMenuRow* quit = panel.row("quit tolvane");
    ASSERT_TRUE(reveal && quit);
    EXPECT_EQ(reveal->lines(reveal->width()), (QStringList { "Show Last Session in File", "Manager" }));
    EXPECT_EQ(quit->lines(quit->width()), QStringList { "quit tolvane" });
    EXPECT_GT(reveal->height(), quit->height() + 10);
    // The extra line must be part of the size hint, or the panel would be too short for its rows.
    EXPECT_EQ(panel.height(), panel.sizeHint().height());

    const QImage image = renderWidget(panel, 1);
    const QRectF r = QRectF(reveal->geometry()).translated(panel.column()->pos());
    const QColor canvas = Ink::canvas.resolve(ColorScheme::light), ink = Ink::ink.resolve(ColorScheme::light);
    // "Manager" on the second line, and nothing drawn past the border on the first.
    EXPECT_GT(countToward(image, QRectF(12, r.center().y() + 2, 80, r.bottom() - r.center().y() - 10), canvas, ink), 10);
    // Covers x from 248 to 258, the last 10 pt before the right border, where an unwrapped title
    // would run on.
    EXPECT_EQ(countToward(image, QRectF(248, r.top() + 8, 10, r.height() - 16), canvas, ink), 0);
}

TEST_F(QXMenuBarPanelTest, EveryRebuildCountsAsARenderOfTheMenuPanelOnlyWhileMeasuring)
{
    // The counts are static and shared by the whole process, so they are cleared both before this
    // test and after it.
    PerfSuite::resetForTesting();
    AppSettings settings(*platform().defaults);
    MenuBarPanelModel model(nullptr, &settings, nullptr);
    QXMenuBarPanel panel(&model);
    panel.show();
    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(PerfSuite::renderCounts().value("menuPanel"), 0);

    // Measuring starts as soon as this default is set, with the panel already open. The earlier
    // change to dark stays uncounted.
    platform().defaults->set("QXPerfLaunch", true);
    ASSERT_TRUE(PerfSuite::isMeasuring());
    settings.setAppearance(AppAppearance::light);
    settings.setAppearance(AppAppearance::system);
    // Two changes give two renders: rebuilds are not merged, even when no events are served in
    // between.
    EXPECT_EQ(PerfSuite::renderCounts().value("menuPanel"), 2);
    PerfSuite::resetForTesting();
}
