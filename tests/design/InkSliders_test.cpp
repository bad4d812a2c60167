/*
 * Tests the slider, the slider with a printed value, and the stepper at two levels. Static rules
 * such as snapping, percent text and clamped addition are checked on plain numbers, then real
 * mouse and accessibility input is sent to widgets bound to a BoundState. That state is the shared
 * end of the chain: input writes to it, assign changes it from outside, and the widgets must
 * follow. Its list of writes shows when a widget wrote without a change, so the order and number
 * of actions within a test matter.
 */
#include "design/InkSliders.h"

#include "design/RetroHover.h"
#include "support/BoundState.h"
#include "support/Looks.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <cmath>
#include <limits>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class InkSlidersTest : public LooksTest {};

// Stands for a value that cannot be ordered: comparisons with it are false, so a plain clamp would
// let it through.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(InkSliderRules, SnapClampAndSpokenPercent)
{
    struct Snap {
        double candidate, lower, upper;
        std::optional<double> step;
        double expected;
    };
    // Steps are counted from lower, not from zero, and the result is then held within the range.
    // For 0.95 with steps of 0.3 the count 3.17 becomes 3 and gives 0.9, so upper need not be
    // reachable by steps. With steps of 0.6 the count 1.58 becomes 2, and 1.2 is held at 1. A
    // value that is not a number falls back to lower.
    for (const Snap& c : { Snap { 0.4, 0, 1, 0.25, 0.5 }, Snap { 0.375, 0, 1, 0.25, 0.5 }, // 1.5 steps: up
             Snap { -0.5, -1, 1, 1, 0 }, // halves go away from the lower bound
             Snap { 1.3, 0, 1, 0.25, 1 }, Snap { -0.2, 0, 1, 0.25, 0 }, Snap { 0.37, 0, 1, std::nullopt, 0.37 },
             Snap { 7, 0, 1, std::nullopt, 1 }, Snap { 0.95, 0, 1, 0.3, 0.9 }, Snap { 0.95, 0, 1, 0.6, 1 }, // 2 steps is past upper
             Snap { notANumber, 2, 5, 1, 2 } }) {
        SCOPED_TRACE(testing::Message() << c.candidate << " in " << c.lower << "…" << c.upper);
        EXPECT_DOUBLE_EQ(InkSlider::snapped(c.candidate, c.lower, c.upper, c.step), c.expected);
    }

    struct Spoken {
        double value, lower, upper;
        const char* text;
    };
    // Halves round away from zero: 12.5 becomes 13 and -0.5 becomes -1. Values that are not finite
    // are spoken as 0.
    for (const Spoken& c : { Spoken { 0.5, 0, 1, "50 percent" }, Spoken { 0.125, 0, 1, "13 percent" },
             Spoken { 0.124, 0, 1, "12 percent" }, Spoken { 1.5, 0, 1, "150 percent" }, // not clamped
             Spoken { -0.005, 0, 1, "-1 percent" }, Spoken { 3, 3, 3, "100 percent" }, // a single-point range
             Spoken { notANumber, 0, 1, "0 percent" }, Spoken { std::numeric_limits<double>::infinity(), 0, 1, "0 percent" } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InkSlider::percentText(c.value, c.lower, c.upper), QString::fromLatin1(c.text));
    }
    // A range of a single point would divide zero by zero, and counts as full instead. Unlike the
    // spoken percent, the fraction is held at 1 for a value above the range.
    EXPECT_EQ(InkSlider::fraction(3, 3, 3), 1);
    EXPECT_EQ(InkSlider::fraction(notANumber, 0, 1), 0);
    EXPECT_EQ(InkSlider::fraction(2, 0, 1), 1);
}

TEST_F(InkSlidersTest, ClicksAndDragsWriteSnappedChangesOnly)
{
    // Both sliders write to this one state, so its list of writes runs on from one to the other.
    BoundState state(0.0);
    QWidget window;
    window.resize(260, 60);
    auto* slider = new InkSlider(state.binding<double>(), 0, 1, 0.25, true, {}, &window);
    slider->setGeometry(20, 20, 200, 16);
    auto* free = new InkSlider(state.binding<double>(), 0, 1, std::nullopt, true, {}, &window);
    free->setGeometry(20, 40, 200, 16);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // 80 of 200 is 0.4, and the nearest quarter is 0.5.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(80, 8)); // 40 %
    EXPECT_EQ(state.writes(), QList<QVariant>({ 0.5 }));
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(90, 8)); // still 0.5: nothing written
    EXPECT_EQ(state.writes().size(), 1);
    // The press at the middle is 0.5 again and writes nothing, which is why the list below goes
    // from 0.5 straight to 1.0.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(100, 8));
    // The drag goes on outside the widget, with positions beyond either end held at that end.
    QTest::mouseMove(slider, QPoint(400, 8)); // past the trailing end
    EXPECT_EQ(state.value().toDouble(), 1.0);
    QTest::mouseMove(slider, QPoint(-40, 8)); // before the leading end
    EXPECT_EQ(state.value().toDouble(), 0.0);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(-40, 8));
    EXPECT_EQ(state.writes(), QList<QVariant>({ 0.5, 1.0, 0.0 }));

    // 74 of 200, kept as it is because this slider has no step.
    QTest::mouseClick(free, Qt::LeftButton, {}, QPoint(74, 8));
    EXPECT_DOUBLE_EQ(state.value().toDouble(), 0.37);

    // Disabled: 0.45, and clicks reach what lies behind.
    auto* behind = new QPushButton(&window);
    // The same place as the stepped slider, and lowered beneath it, so a click can only arrive if
    // the slider lets it pass.
    behind->setGeometry(20, 20, 200, 16);
    behind->lower();
    behind->show();
    int behindClicks = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++behindClicks; });
    slider->setSliderEnabled(false);
    const qsizetype writes = state.writes().size();
    // Goes to the window instead of the slider, so that Qt itself picks the widget under the
    // point. (120, 28) is (100, 8) inside the slider.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(120, 28));
    EXPECT_EQ(behindClicks, 1);
    EXPECT_EQ(state.writes().size(), writes);
    // The state still holds 0.37, so x = 150 lies on the unfilled track. 0.45 × 255 rounds to 115.
    EXPECT_NEAR(pixelAt(renderWidget(*slider, 1), { 150, 8 }).alpha(), qRound(0.45 * 255), 2);
}

TEST_F(InkSlidersTest, TrackFillAndThumbAtTheEnds)
{
    BoundState state(0.0);
    InkSlider slider(state.binding<double>(), 0, 1, std::nullopt);
    slider.resize(200, 16);
    struct Case {
        double value;
        qreal thumb; // the thumb's left edge
        // Where the fill ends, used only to choose a point on the empty track beyond it.
        qreal filled;
    };
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QColor ink = Ink::ink.resolve(scheme), wash = Ink::wash.resolve(scheme), canvas = Ink::canvas.resolve(scheme);
        // The thumb is 10 wide and travels over the other 190, so 0.5 puts its left edge at 95.
        // Values outside the range look like the nearest end.
        for (const Case& c : { Case { 0, 0, 2 }, Case { 0.5, 95, 100 }, Case { 1, 190, 200 }, Case { 1.7, 190, 200 },
                 Case { -3, 0, 2 } }) {
            SCOPED_TRACE(c.value);
            // Changes the state from outside, with no call on the slider, which has to move its
            // thumb by itself.
            state.assign(c.value);
            EXPECT_EQ(slider.thumbRect(), QRectF(c.thumb, 0, 10, 16));
            const QImage image = renderWidget(slider, ratio);
            if (c.value == 0.5)
                saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkSlider-%1").arg(look(scheme, ratio)));
            EXPECT_EQ(pixelAt(image, { c.thumb + 5, 8 }), canvas);
            EXPECT_EQ(pixelAt(image, { c.thumb + 0.5, 8 }), ink);
            EXPECT_EQ(pixelAt(image, { c.thumb + 9.5, 8 }), ink);
            // At the leading end there is no track to the left of the thumb to probe.
            if (c.thumb > 20) {
                EXPECT_EQ(pixelAt(image, { c.thumb - 10, 8 }), ink); // filled up to the thumb
            }
            if (c.filled < 190) {
                // The point must clear the thumb as well as the fill: for 0 it is max(20, 7) = 20,
                // for 0.5 max(115, 105) = 115.
                EXPECT_EQ(pixelAt(image, { std::max<qreal>(c.thumb + 20, c.filled + 5), 8 }), wash);
            }
        }
    });
}

TEST_F(InkSlidersTest, AccessibilityAdjustsByTheStepOrATwentieth)
{
    BoundState state(50.0);
    // Without a step an adjustment is a twentieth of the range, here 100 / 20 = 5.
    InkSlider bare(state.binding<double>(), 0, 100, std::nullopt);
    InkSlider stepped(state.binding<double>(), 0, 100, 10, false); // a disabled slider adjusts too
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&bare);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("50 percent"));
    a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(state.value().toDouble(), 55);
    state.assign(50.0);
    QAccessibleInterface* s = QAccessible::queryAccessibleInterface(&stepped);
    s->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(state.value().toDouble(), 60);
    state.assign(95.0);
    s->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(state.value().toDouble(), 100); // stops at upper
    s->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(state.value().toDouble(), 90);
    ASSERT_NE(s->valueInterface(), nullptr);
    EXPECT_EQ(s->valueInterface()->maximumValue().toDouble(), 100);

    // With a text for the value, the slider speaks it and the value slider prints it.
    InkValueSlider valued(QStringLiteral("Volume"), state.binding<double>(), 0, 100, 1, 120,
        [](double v) { return QStringLiteral("%1 dB").arg(v - 100); });
    EXPECT_EQ(valued.valueText(), QStringLiteral("-10 dB"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(valued.slider())->text(QAccessible::Value), QStringLiteral("-10 dB"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(valued.slider())->text(QAccessible::Name), QStringLiteral("Volume"));
    valued.resize(valued.sizeHint());
    EXPECT_EQ(valued.slider()->width(), 120);
    // The slider, a gap of 8 and 52 for the printed value.
    EXPECT_EQ(valued.width(), 120 + 8 + 52);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        saveGallery(onBackground(renderWidget(valued, ratio), Ink::paper.resolve(scheme)),
            QStringLiteral("InkValueSlider-%1").arg(look(scheme, ratio)));
    });
}

TEST(InkStepperRules, ApplyClampsWithoutOverflow)
{
    struct Case {
        int value;
        qint64 amount;
        int lower, upper, expected;
    };
    // The amount is 64 bits wide, so the sum can be formed before it is clamped: INT_MAX - 1 + 4
    // does not fit an int. A value that starts outside the range is pulled in as well, -5 + 1 = -4
    // becoming 1.
    for (const Case& c : { Case { 9, 4, 1, 10, 10 }, Case { 2, -4, 1, 10, 1 }, Case { -5, 1, 1, 10, 1 },
             Case { INT_MAX - 1, 4, 0, INT_MAX, INT_MAX }, Case { INT_MIN + 1, -4, INT_MIN, 0, INT_MIN },
             Case { 5, 1, 1, 10, 6 } }) {
        SCOPED_TRACE(testing::Message() << c.value << " + " << c.amount);
        EXPECT_EQ(InkStepper::applied(c.value, c.amount, c.lower, c.upper), c.expected);
    }
}

TEST_F(InkSlidersTest, StepperButtonsStopAtTheEnds)
{
    BoundState state(9);
    QWidget window;
    window.resize(200, 60);
    auto* stepper = new InkStepper(QStringLiteral("Items kept"), state.binding<int>(), 1, 10, 4,
        [](int v) { return QString::number(v); }, 40, &window);
    stepper->move(10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 40 is the value's width passed above. The size hint is 3 larger each way than the box, to
    // make room for the shadow.
    EXPECT_EQ(stepper->boxRect().size(), QSizeF(40 + 52, 26));
    EXPECT_EQ(stepper->sizeHint(), QSize(40 + 55, 29));

    QTest::mouseClick(stepper->plusButton(), Qt::LeftButton, {}, QPoint(11, 11));
    EXPECT_EQ(state.writes(), QList<QVariant>({ 10 })); // clamped, not 13
    EXPECT_FALSE(stepper->plusButton()->isEnabled());
    EXPECT_TRUE(stepper->minusButton()->isEnabled());
    state.assign(2);
    // 2 - 4 = -2, held at 1. Reaching the bound disables the button at once.
    QTest::mouseClick(stepper->minusButton(), Qt::LeftButton, {}, QPoint(11, 11));
    EXPECT_EQ(state.value().toInt(), 1);
    EXPECT_FALSE(stepper->minusButton()->isEnabled());

    // At lower the minus is tertiary and takes no hover; a value below lower steps up to it.
    const qint64 depth = HandCursor::depth();
    QTest::mouseMove(stepper->minusButton(), QPoint(11, 11));
    QTest::qWait(RetroHover::fadeMs + 50);
    EXPECT_EQ(stepper->minusButton()->hover()->progress(), 0);
    EXPECT_EQ(HandCursor::depth(), depth);
    QTest::mouseMove(&window, QPoint(190, 55));
    // Below the range only plus can help, and -3 + 4 = 1 brings the value back in.
    state.assign(-3);
    EXPECT_FALSE(stepper->minusButton()->isEnabled());
    QTest::mouseClick(stepper->plusButton(), Qt::LeftButton, {}, QPoint(11, 11));
    EXPECT_EQ(state.value().toInt(), 1);

    state.assign(1);
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(*stepper, ratio);
        saveGallery(onBackground(image, Ink::paper.resolve(scheme)), QStringLiteral("InkStepper-%1").arg(look(scheme, ratio)));
        const QColor ink = Ink::ink.resolve(scheme);
        EXPECT_EQ(pixelAt(image, { 0.5, 13 }), ink);
        EXPECT_EQ(pixelAt(image, { 91.5, 13 }), ink);
        EXPECT_EQ(pixelAt(image, { 25, 13 }), ink); // the dividers
        EXPECT_EQ(pixelAt(image, { 67, 13 }), ink);
        EXPECT_EQ(pixelAt(image, { 30, 4 }), Ink::fieldFill.resolve(scheme));
        // The box ends at 92 and 26, so 93.5 and 27.5 fall in the 3-wide strips of shadow. At x =
        // 1.5 the lower strip has not begun yet, as it starts 3 from the left.
        EXPECT_EQ(pixelAt(image, { 93.5, 20 }), Ink::paneShadow.resolve(scheme)); // 3 right
        EXPECT_EQ(pixelAt(image, { 40, 27.5 }), Ink::paneShadow.resolve(scheme)); // and 3 below
        EXPECT_EQ(pixelAt(image, { 1.5, 27.5 }).alpha(), 0);
        // The disabled minus draws tertiary ink, the plus ink.
        int tertiary = 0, plus = 0;
        for (int y = int(4 * ratio); y < int(22 * ratio); ++y) {
            tertiary += countInRow(image, y, int(4 * ratio), int(22 * ratio), Ink::inkTertiary.resolve(scheme), 30);
            plus += countInRow(image, y, int(72 * ratio), int(88 * ratio), ink, 30);
        }
        EXPECT_GT(tertiary, 0);
        EXPECT_GT(plus, 0);
    });

    // Pressed, a button inverts.
    useScheme(ColorScheme::light);
    stepper->plusButton()->setDown(true);
    EXPECT_EQ(pixelAt(renderWidget(*stepper->plusButton(), 1), { 2, 2 }), Ink::ink.resolve(ColorScheme::light));
    stepper->plusButton()->setDown(false);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(stepper);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Items kept"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("1"));
    // To assistive technology the stepper is one control with a value, its two buttons are not
    // listed separately.
    EXPECT_EQ(a->childCount(), 0);
    // Adjusts by the stepper's own amount, 1 + 4 = 5.
    a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(state.value().toInt(), 5);
}

TEST_F(InkSlidersTest, HoldingPlusRepeatsUpToTheBound)
{
    BoundState state(1);
    QWidget window;
    window.resize(200, 60);
    auto* stepper = new InkStepper(QStringLiteral("Count"), state.binding<int>(), 1, 4, 1, {}, 30, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(stepper->plusButton(), Qt::LeftButton, {}, QPoint(11, 11));
    // Nothing but the held button drives the value from here on, so a repeat that never starts
    // ends in the timeout.
    ASSERT_TRUE(waitUntil([&] { return state.value().toInt() == 4; }, 5000));
    EXPECT_FALSE(stepper->plusButton()->isEnabled());
    // The mouse is still down while the button is already disabled. A late repeat would add a
    // fourth entry to the writes checked below.
    QTest::qWait(350); // repeats that would still arrive
    QTest::mouseRelease(stepper->plusButton(), Qt::LeftButton, {}, QPoint(11, 11));
    EXPECT_EQ(state.writes(), QList<QVariant>({ 2, 3, 4 }));
    EXPECT_EQ(state.value().toInt(), 4);
}
