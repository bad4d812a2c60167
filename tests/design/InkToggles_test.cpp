/*
 * Drives the switch, toggle row, check, radio and radio group, and checks how they look and what
 * they write to a bound value. Clicks go through the widget to the shared state, whose list of
 * writes shows both missing and surplus writes; the owner can also change the value, and the
 * widget must then follow. Faces are compared pixel by pixel in the looks, while hover and
 * highlight are animated and are waited for. Tests that click, hover or fade show their window
 * first and wait until it is exposed.
 */
#include "design/InkToggles.h"

#include "design/RetroHover.h"
#include "design/SettingsHighlight.h"
#include "support/BoundState.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkTogglesTest : public LooksTest {};

} // namespace

// The knob is 12 wide on a 34 by 18 track and stops 2 short of either end: 2 to 14 when off, and
// 34 - 2 - 12 = 20 to 32 when on. Samples half a point inside and outside its edges pin both its
// place and its size.
TEST_F(InkTogglesTest, SwitchKnobSitsAtItsEnd)
{
    InkSwitch face;
    EXPECT_EQ(face.size(), QSize(34, 18));
    everyLook([&](ColorScheme scheme, qreal ratio) {
        for (bool on : { false, true }) {
            face.setOn(on);
            const QImage image = renderWidget(face, ratio);
            saveGallery(onBackground(image, Ink::paper.resolve(scheme)),
                QStringLiteral("InkSwitch-%1-%2").arg(on ? "on" : "off", look(scheme, ratio)));
            const QColor knob = (on ? Ink::buttonLabel : Ink::ink).resolve(scheme);
            const QColor track = (on ? Ink::buttonFill : Ink::canvas).resolve(scheme);
            const qreal k0 = on ? 20 : 2, k1 = on ? 32 : 14; // the knob spans k0–k1 across, 3–15 down
            EXPECT_EQ(pixelAt(image, { 0.5, 9 }), Ink::border.resolve(scheme));
            EXPECT_EQ(pixelAt(image, { 33.5, 9 }), Ink::border.resolve(scheme));
            EXPECT_EQ(pixelAt(image, { k0 + 0.5, 9 }), knob);
            EXPECT_EQ(pixelAt(image, { k1 - 0.5, 9 }), knob);
            EXPECT_EQ(pixelAt(image, { (k0 + k1) / 2, 3.5 }), knob);
            EXPECT_EQ(pixelAt(image, { (k0 + k1) / 2, 14.5 }), knob);
            EXPECT_EQ(pixelAt(image, { (k0 + k1) / 2, 2.5 }), track);
            EXPECT_EQ(pixelAt(image, { on ? 19.5 : 14.5, 9 }), track);
            // 8 and 26 are the knob's centres in the opposite state, so a knob left behind at the
            // old end would show here.
            EXPECT_EQ(pixelAt(image, { on ? 8.0 : 26.0, 9 }), track);
        }
    });
}

// Both rows are bound to the same state, so a write from the disabled row would show up in the
// same list as one from the enabled row. The test goes on to the disabled look, a change made by
// the owner, and wrapping of the detail.
TEST_F(InkTogglesTest, ToggleRowFlipsOnceAnywhereAndNotWhenDisabled)
{
    BoundState state(false);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new InkToggleRow(QStringLiteral("Launch at login"), std::nullopt, state.binding<bool>(), true);
    auto* off = new InkToggleRow(QStringLiteral("Play sounds"), QStringLiteral("Start and stop chimes"), state.binding<bool>(), false);
    layout->addWidget(row);
    layout->addWidget(off);
    window.resize(420, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // One point for each part of the row a person may hit: the title, the switch, the corner
    // padding and the empty stretch before the switch.
    const QPoint label(40, row->height() / 2), sw = row->switchRect().center().toPoint(), padding(4, 4),
                 gap(row->width() - 70, row->height() / 2);
    for (QPoint at : { label, sw, padding, gap }) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        const qsizetype writes = state.writes().size();
        const bool before = state.value().toBool();
        QTest::mouseClick(row, Qt::LeftButton, {}, at);
        // Exactly one more write means a click on the switch is not handled a second time by the
        // row around it, which would flip the value back.
        EXPECT_EQ(state.writes().size(), writes + 1);
        EXPECT_EQ(state.value().toBool(), !before);

        QTest::mouseClick(off, Qt::LeftButton, {}, at);
        // The expected count is still the one left by the enabled row's click, so the disabled row
        // has added nothing.
        EXPECT_EQ(state.writes().size(), writes + 1);
    }

    // Disabled: no hover wash, no hand; drawn at 0.55 with a tertiary title.
    const qint64 depth = HandCursor::depth();
    QTest::mouseMove(off, QPoint(40, 10));
    // Waits past the full fade, so a progress of 0 means that no fade ran and not merely that it
    // had yet to begin.
    QTest::qWait(RetroHover::fadeMs + 50);
    EXPECT_EQ(off->hover()->progress(), 0);
    EXPECT_EQ(HandCursor::depth(), depth);
    const QImage image = renderWidget(*off, 1);
    // Samples the switch's left border halfway down. An opacity of 0.55 gives 0.55 * 255 = 140.25,
    // rounded to 140, with 2 allowed either way.
    EXPECT_NEAR(pixelAt(image, off->switchRect().topLeft() + QPointF(0.5, 9)).alpha(), qRound(0.55 * 255), 2);
    int tertiary = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 16; x < 116; ++x) {
            // Dimming shows in the alpha, so the colour is compared without it; faint pixels are
            // left out. Columns 16 to 115 cover the start of the title and stay away from the
            // switch.
            const QColor c = image.pixelColor(x, y);
            tertiary += c.alpha() > 60 && near(QColor(c.rgb()), Ink::inkTertiary.resolve(ColorScheme::light), 12) ? 1 : 0;
        }
    EXPECT_GT(tertiary, 0);
    QTest::mouseMove(&window, QPoint(2, 2));

    // The switch shows the bound value, also when the owner changes it.
    state.assign(true);
    EXPECT_EQ(pixelAt(renderWidget(*row, 1), row->switchRect().topLeft() + QPointF(26, 9)),
        Ink::buttonLabel.resolve(ColorScheme::light));

    // A long detail wraps and makes the row taller; no detail, one line.
    const QString longDetail = QStringLiteral("Plays a short chime when a dictation starts and another when it stops, "
                                              "so you know without looking that the microphone is listening.");
    InkToggleRow wrapped(QStringLiteral("Play sounds"), longDetail, state.binding<bool>());
    InkToggleRow plain(QStringLiteral("Play sounds"), std::nullopt, state.binding<bool>());
    // At 300 the detail needs more lines than at 2000. Even on one line it makes the row taller
    // than a row without a detail, whose height doesn't depend on these widths.
    EXPECT_GT(wrapped.heightForWidth(300), wrapped.heightForWidth(2000));
    EXPECT_GT(wrapped.heightForWidth(2000), plain.heightForWidth(2000));
    EXPECT_EQ(plain.heightForWidth(300), plain.heightForWidth(2000));
    everyLook([&](ColorScheme scheme, qreal ratio) {
        wrapped.resize(360, wrapped.heightForWidth(360));
        saveGallery(onBackground(renderWidget(wrapped, ratio), Ink::paper.resolve(scheme)),
            QStringLiteral("InkToggleRow-%1").arg(look(scheme, ratio)));
    });
}

// The highlight is matched by title within the scope found among the row's surroundings. The test
// takes it from no match through the fade in and the fade out to a row that has no scope.
TEST_F(InkTogglesTest, RowHighlightFadesInForTheExactTitleOnly)
{
    QWidget page;
    auto* scope = new SettingsHighlightScope(&page);
    auto* layout = new QVBoxLayout(&page);
    BoundState state(false);
    auto* row = new InkToggleRow(QStringLiteral("Launch at login"), std::nullopt, state.binding<bool>());
    layout->addWidget(row);
    page.resize(400, 80);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(row->highlight()->scope(), scope);

    // Only the first letter's case differs, and that is enough for no match.
    scope->setTitle(QStringLiteral("launch at login"));
    EXPECT_FALSE(row->highlight()->isHighlighted());
    scope->setTitle(QStringLiteral("Launch at login"));
    EXPECT_TRUE(row->highlight()->isHighlighted());
    // No events are processed between setting the title and this read, so the fade can't have
    // finished yet.
    EXPECT_LT(row->highlight()->level(), 1); // fades, not at once
    ASSERT_TRUE(waitUntil([&] { return row->highlight()->level() == 1; }, 2000));
    // The point (3, 3) lies in the row's padding, where nothing but the highlight paints. At full
    // level its alpha is 0.55 * 255, about 140, so the page behind still shows through.
    const QColor yellow = pixelAt(renderWidget(*row, 2), { 3, 3 });
    EXPECT_NEAR(yellow.alpha(), qRound(0.55 * 255), 2);
    EXPECT_TRUE(near(QColor(yellow.rgb()), Ink::yellow.resolve(ColorScheme::light), 3));

    scope->setTitle(std::nullopt);
    // Clearing the title starts a fade out from the full level; the highlight doesn't drop to 0 at
    // once.
    EXPECT_GT(row->highlight()->level(), 0);
    ASSERT_TRUE(waitUntil([&] { return row->highlight()->level() == 0; }, 2000));
    EXPECT_EQ(pixelAt(renderWidget(*row, 1), { 3, 3 }).alpha(), 0);

    // Outside the settings window there is no scope and no highlight.
    InkToggleRow loose(QStringLiteral("Launch at login"), std::nullopt, state.binding<bool>());
    loose.show();
    EXPECT_EQ(loose.highlight()->scope(), nullptr);
    EXPECT_FALSE(loose.highlight()->isHighlighted());
}

TEST_F(InkTogglesTest, CheckAndRadioFaces)
{
    InkCheck check;
    InkRadio radio;
    everyLook([&](ColorScheme scheme, qreal ratio) {
        for (bool on : { false, true }) {
            check.setDone(on);
            radio.setSelected(on);
            const QImage c = renderWidget(check, ratio), r = renderWidget(radio, ratio);
            saveGallery(onBackground(c, Ink::paper.resolve(scheme)),
                QStringLiteral("InkCheck-%1-%2").arg(on ? "done" : "open", look(scheme, ratio)));
            saveGallery(onBackground(r, Ink::paper.resolve(scheme)),
                QStringLiteral("InkRadio-%1-%2").arg(on ? "selected" : "empty", look(scheme, ratio)));
            EXPECT_EQ(pixelAt(c, { 8, 0.5 }), Ink::ink.resolve(scheme));
            EXPECT_EQ(pixelAt(c, { 2.5, 13 }), (on ? Ink::green : Ink::canvas).resolve(scheme));
            // The check mark is black in both schemes; none when open.
            const QColor face = (on ? Ink::green : Ink::canvas).resolve(scheme);
            // Counts, within the 12 by 12 inside of the box, pixels that go from the face colour
            // towards black. The face differs between done and open, so it is passed in, and the
            // outline stays out of the area.
            const int black = countToward(c, QRectF(2, 2, 12, 12), face, Ink::black.resolve(scheme));
            if (on)
                EXPECT_GT(black, 4 * ratio * ratio);
            else
                EXPECT_EQ(black, 0);

            EXPECT_EQ(pixelAt(r, { 0.5, 7.5 }), Ink::ink.resolve(scheme));
            EXPECT_EQ(pixelAt(r, { 3, 3 }), Ink::fieldFill.resolve(scheme));
            EXPECT_EQ(pixelAt(r, { 4.5, 7.5 }), (on ? Ink::ink : Ink::fieldFill).resolve(scheme)); // the 7-pt dot
            // The dot covers 4 to 11 each way and its corner at (10.5, 10.5) is filled, so it is
            // square; a circle 7 across would leave that point empty.
            EXPECT_EQ(pixelAt(r, { 10.5, 10.5 }), (on ? Ink::ink : Ink::fieldFill).resolve(scheme));
            EXPECT_EQ(pixelAt(r, { 11.5, 7.5 }), Ink::fieldFill.resolve(scheme));
        }
    });
}

// An option is checked when its value equals the bound one, so two options sharing the value 2 are
// checked together and a value of 5 checks none. The test then covers accessibility, hover, a
// change of axis and a group without options.
TEST_F(InkTogglesTest, RadioGroupWritesOnlyChangesAndShowsEqualValuesTogether)
{
    BoundState state(5);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* group = new InkRadioGroup(QStringLiteral("Keep history"), state.binding<QVariant>(),
        { { 1, QStringLiteral("One day") }, { 2, QStringLiteral("A week") }, { 2, QStringLiteral("Seven days") },
            { 3, QStringLiteral("Forever") } },
        Qt::Vertical);
    layout->addWidget(group);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto views = group->optionViews();
    ASSERT_EQ(views.size(), 4);
    auto checked = [&] {
        QList<bool> out;
        for (auto* v : views)
            out.append(v->isChecked());
        return out;
    };
    EXPECT_EQ(checked(), QList<bool>({ false, false, false, false })); // no option matches

    QTest::mouseClick(views[0], Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_EQ(state.writes(), QList<QVariant>({ 1 }));
    EXPECT_EQ(checked(), QList<bool>({ true, false, false, false }));
    // The value is already 1, so the click must leave the list of writes as it was.
    QTest::mouseClick(views[0], Qt::LeftButton, {}, QPoint(5, 5)); // already selected
    EXPECT_EQ(state.writes(), QList<QVariant>({ 1 }));
    // The click lands on "Seven days", yet "A week" is checked too, because both carry the value
    // 2.
    QTest::mouseClick(views[2], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(state.writes(), QList<QVariant>({ 1, 2 }));
    EXPECT_EQ(checked(), QList<bool>({ false, true, true, false }));

    // Accessibility: a named group of radio options with their checked state.
    QAccessibleInterface* groupA11y = QAccessible::queryAccessibleInterface(group);
    ASSERT_NE(groupA11y, nullptr);
    EXPECT_EQ(groupA11y->text(QAccessible::Name), QStringLiteral("Keep history"));
    QAccessibleInterface* option = QAccessible::queryAccessibleInterface(views[1]);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->role(), QAccessible::RadioButton);
    // This option was never clicked itself; its accessible state follows the bound value, as the
    // visible mark does.
    EXPECT_TRUE(option->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(views[3])->state().checked);
    EXPECT_EQ(option->text(QAccessible::Name), QStringLiteral("A week"));

    // Hovering an option washes its mark only.
    const QImage rest = renderWidget(*views[3], 1);
    QTest::mouseMove(views[3], QPoint(30, 5));
    ASSERT_TRUE(waitUntil([&] { return views[3]->hover()->progress() == 1; }, 2000));
    const QImage hovered = renderWidget(*views[3], 1);
    // The mark is centred in the option's height and rounded down to a whole point: 3 points to
    // spare put it at 1.
    const qreal markTop = std::floor((views[3]->height() - InkRadio::side) / 2.0);
    EXPECT_NE(pixelAt(hovered, { 3, markTop + 3 }), pixelAt(rest, { 3, markTop + 3 }));
    // The far top-right corner must be unchanged, which shows that the wash doesn't spread over
    // the option's full width.
    EXPECT_EQ(pixelAt(hovered, { views[3]->width() - 1.0, 1 }), pixelAt(rest, { views[3]->width() - 1.0, 1 }));
    QTest::mouseMove(&window, QPoint(1, window.height() - 1));

    // The axis rearranges the same views.
    EXPECT_GT(views[1]->y(), views[0]->y());
    group->setAxis(Qt::Horizontal);
    // Lets pending events run, then activates the outer layout before the inner one, so the group
    // has its new size when its options are placed.
    QTest::qWait(1);
    window.layout()->activate();
    group->layout()->activate();
    // The views must be the same objects in the same order, so pointers held by callers stay valid
    // over a change of axis. The next check expects 16 between neighbours.
    EXPECT_EQ(group->optionViews(), views);
    EXPECT_EQ(views[1]->x(), views[0]->x() + views[0]->width() + 16);

    // No options is a valid input: the group has no views but still gives its accessible name.
    InkRadioGroup empty(QStringLiteral("Nothing"), state.binding<QVariant>(), {}, Qt::Horizontal);
    EXPECT_TRUE(empty.optionViews().isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&empty)->text(QAccessible::Name), QStringLiteral("Nothing"));

    everyLook([&](ColorScheme scheme, qreal ratio) {
        saveGallery(onBackground(renderWidget(*group, ratio), Ink::paper.resolve(scheme)),
            QStringLiteral("InkRadioGroup-%1").arg(look(scheme, ratio)));
    });
}
