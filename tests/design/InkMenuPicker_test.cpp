/*
 * Checks a picker whose face shows the label for a bound value and whose menu writes the chosen
 * value back. BoundState stands behind the binding and records the writes, so the tests can tell a
 * repeated write from none. Opening the picker blocks until its menu closes; a test therefore
 * schedules its actions with whileOpen first, and they run from a timer while the menu is up. The
 * results are examined after the call returns.
 */
#include "design/InkMenuPicker.h"

#include "design/ChromeFont.h"
#include "design/DesignTokens.h"
#include "support/BoundState.h"
#include "support/Looks.h"
#include "support/Render.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkMenuPickerTest : public LooksTest {
protected:
    // While the next menu runs: does what the test says with it, then picks the item at
    // `pick` by the keyboard, or closes the menu with Escape when pick is negative.
    void whileOpen(int pick, std::function<void(QMenu*)> meanwhile = {})
    {
        // The timer fires inside the menu's own event loop, when the call that opened it has not
        // yet returned. whileOpen itself is finished by then, so pick and meanwhile are captured
        // by value.
        QTimer::singleShot(50, [this, pick, meanwhile] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            seen = menu;
            // The geometry is copied now, because the menu is gone by the time the test compares
            // it.
            shownAt = menu->geometry();
            if (meanwhile)
                meanwhile(menu);
            if (pick < 0) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            // Return triggers the active action, so that is set first. This runs after meanwhile,
            // which may delete other widgets but must leave the menu alive; pick has to be a valid
            // index.
            menu->setActiveAction(menu->actions().at(pick));
            QTest::keyClick(menu, Qt::Key_Return);
        });
    }
    // Becomes null by itself when the menu is destroyed, which lets a test check that it did not
    // outlive the call.
    QPointer<QMenu> seen;
    QRect shownAt;
};

// Two options share the value "usb" to show what duplicates do: the face takes the first label,
// while the menu checks both. The ampersand in a label tests the escaping.
const QList<InkMenuPicker::Option> inputs = { { QStringLiteral("builtin"), QStringLiteral("Built-in Microphone") },
    { QStringLiteral("usb"), QStringLiteral("Mic & Line In") }, { QStringLiteral("usb"), QStringLiteral("USB again") } };

} // namespace

TEST_F(InkMenuPickerTest, FaceShowsTheFirstMatchingLabelOrTheTitle)
{
    BoundState state(QStringLiteral("usb"));
    InkMenuPicker picker(QStringLiteral("Microphone"), state.binding<QVariant>(), inputs);
    EXPECT_EQ(picker.shownLabel(), QStringLiteral("Mic & Line In"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&picker);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Microphone"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Mic & Line In"));
    // A value that no option has makes the face fall back to the title, and the accessible value
    // follows. The same picker and interface are asked again, so the value is read anew and not
    // kept from construction.
    state.assign(QStringLiteral("gone"));
    EXPECT_EQ(picker.shownLabel(), QStringLiteral("Microphone"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Microphone"));
    InkMenuPicker none(QStringLiteral("Microphone"), state.binding<QVariant>(), {});
    EXPECT_EQ(none.shownLabel(), QStringLiteral("Microphone"));

    state.assign(QStringLiteral("builtin"));
    picker.resize(picker.sizeHint());
    EXPECT_EQ(picker.height(), 24);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(picker, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkMenuPicker-%1").arg(look(scheme, ratio)));
        EXPECT_EQ(pixelAt(image, { picker.width() / 2.0, 0.5 }), Ink::ink.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { picker.width() - 0.5, 12 }), Ink::ink.resolve(scheme));
        EXPECT_EQ(pixelAt(image, { 4, 4 }), Ink::canvas.resolve(scheme));
    });
}

TEST_F(InkMenuPickerTest, MenuIsBuiltCheckedWithAmpersandsKept)
{
    auto menu = InkMenuPicker::buildMenu(inputs, QStringLiteral("usb"));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    // A single ampersand in an action's text marks a shortcut letter and would vanish from the
    // menu, so it is doubled. iconText, which Qt derives from the text, shows the label as the
    // user sees it.
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Mic && Line In"));
    EXPECT_EQ(actions[1]->iconText(), QStringLiteral("Mic & Line In"));
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked()); // equal values: both checked
    EXPECT_TRUE(actions[2]->isChecked());
    for (QAction* action : actions)
        EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(menu->font().pixelSize(), 12);
    EXPECT_EQ(menu->font().family(), chromeFont(12).family());

    auto unmatched = InkMenuPicker::buildMenu(inputs, QStringLiteral("gone"));
    for (QAction* action : unmatched->actions())
        EXPECT_FALSE(action->isChecked());
    // With no options the menu stays empty; no placeholder item is added.
    EXPECT_TRUE(InkMenuPicker::buildMenu({}, QStringLiteral("gone"))->actions().isEmpty());
}

TEST_F(InkMenuPickerTest, TheListMarksTheCurrentItemAloneWithNoEmptyBoxes)
{
    const QList<InkMenuPicker::Option> options = { { QStringLiteral("a"), QStringLiteral("Built-in Microphone") },
        { QStringLiteral("b"), QStringLiteral("USB Microphone") }, { QStringLiteral("c"), QStringLiteral("Line In") } };
    auto menu = InkMenuPicker::buildMenu(options, QStringLiteral("b"));
    // The menu is never popped up here, so it is given its size by hand before item geometry is
    // read and the list is drawn.
    menu->adjustSize();
    const QList<QAction*> actions = menu->actions();
    for (const qreal ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        const QImage image = renderWidget(*menu, ratio);
        saveGallery(image, QStringLiteral("InkMenuPicker-list@%1x").arg(int(ratio)));
        for (int i = 0; i < actions.size(); ++i) {
            SCOPED_TRACE(i);
            const QRect item = menu->actionGeometry(actions[i]);
            // The leading column, where a check mark or a box stands (the label starts further
            // right), against the item's own background at its far end.
            const QColor background = pixelAt(image, QPointF(item.right() - 2, item.center().y()));
            int marked = 0;
            // Half-pixel steps reach each device pixel at ratio 2. At ratio 1 a pixel is counted
            // several times, which does no harm, since only zero or more than zero matters.
            for (qreal y = item.top() + 1; y < item.bottom(); y += 0.5)
                for (qreal x = item.left() + 2; x < item.left() + 22; x += 0.5)
                    marked += near(pixelAt(image, { x, y }), background, 40) ? 0 : 1;
            if (i == 1)
                EXPECT_GT(marked, 0) << "the current item shows its check mark";
            else
                EXPECT_EQ(marked, 0) << "an unchecked item draws nothing there";
        }
    }
}

TEST_F(InkMenuPickerTest, PickWritesCloseWritesNothing)
{
    BoundState state(QStringLiteral("builtin"));
    QWidget window;
    window.resize(400, 200);
    auto* picker = new InkMenuPicker(QStringLiteral("Microphone"), state.binding<QVariant>(), inputs, &window);
    picker->setGeometry(QRect(QPoint(30, 20), picker->sizeHint()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Has to come before the click: the click opens the menu and does not return until it is
    // closed.
    whileOpen(1);
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(2, 2)); // the padding opens it too
    // Exactly one write for one pick, holding the option's value and not its label.
    EXPECT_EQ(state.writes(), QList<QVariant>({ QStringLiteral("usb") }));
    // The menu opens 4 pixels below the picker, aligned with its left edge, and is at least as
    // wide.
    EXPECT_EQ(shownAt.topLeft(), picker->mapToGlobal(QPoint(0, picker->height() + 4)));
    EXPECT_GE(shownAt.width(), picker->width());
    EXPECT_EQ(picker->shownLabel(), QStringLiteral("Mic & Line In"));

    whileOpen(1); // the checked item again: written again
    picker->open();
    EXPECT_EQ(state.writes().size(), 2);

    // Escape closes the menu without a choice, so the count of writes stays at 2 and the value
    // stays as it was.
    whileOpen(-1);
    picker->open();
    EXPECT_EQ(state.writes().size(), 2);
    EXPECT_EQ(state.value().toString(), QStringLiteral("usb"));
}

TEST_F(InkMenuPickerTest, PageDeletedWhileTheMenuRuns)
{
    BoundState state(QStringLiteral("usb"));
    auto* page = new QWidget;
    page->resize(300, 100);
    // The page owns the picker, so deleting the page deletes it too, and this pointer then turns
    // null.
    QPointer<InkMenuPicker> picker =
        new InkMenuPicker(QStringLiteral("Microphone"), state.binding<QVariant>(), inputs, page);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    // The page goes first, then item 0 is picked. open() is thus still running for a picker that
    // no longer exists: after the menu returns it may touch no member, and the write has to go
    // through a binding that outlives the picker.
    whileOpen(0, [page](QMenu*) { delete page; });
    picker->open();
    EXPECT_TRUE(picker.isNull());
    EXPECT_EQ(state.writes(), QList<QVariant>({ QStringLiteral("builtin") }));
    EXPECT_TRUE(seen.isNull()); // the menu went with the call

    // With the state gone, the binding writes nothing.
    auto* owner = new BoundState(QStringLiteral("usb"));
    // This picker has no parent and is deleted by hand at the end. Its binding refers to a state
    // that is destroyed next.
    auto* lonely = new InkMenuPicker(QStringLiteral("Microphone"), owner->binding<QVariant>(), inputs);
    delete owner;
    // Reading through the dead binding matches no option, so the title appears.
    EXPECT_EQ(lonely->shownLabel(), QStringLiteral("Microphone"));
    // A pick with no state behind it must simply run through; there is nothing left that could
    // record a write.
    whileOpen(0);
    lonely->open();
    delete lonely;
}
