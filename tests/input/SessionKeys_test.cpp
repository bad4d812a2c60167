/*
 * Pins down the decisions that turn modifier flags into a hold, a hold plus tool state into a
 * pointer action, and the chosen hold keys into hint text. holdFor takes the hold in progress as
 * an input, so the same flags can give different answers for a fresh press and for a running hold.
 * Keys, chord flags and suppression are passed in on each call, so the cases share no state and
 * can run in any order.
 */
#include "input/HotkeyChord.h"
#include "input/ModifierFlags.h"
#include "input/SessionKeys.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::SessionKeys;

namespace {
using M = SessionModifier;
constexpr std::uint64_t shift = EventFlags::shift, ctrl = EventFlags::control, opt = EventFlags::option,
                        cmd = EventFlags::command, fn = EventFlags::function, caps = EventFlags::capsLock;
} // namespace

TEST(SessionKeys, HoldFor)
{
    struct Case {
        const char* name;
        std::uint64_t flags;
        // The hold in effect before this call. shift | opt starts nothing from Hold::none, but
        // leaves a running Hold::screenshot in place.
        Hold current;
        M screenshot;
        // nullopt means there is no annotate key: opt alone then gives Hold::none, and a running
        // Hold::annotate is decided afresh from the flags.
        std::optional<M> annotate;
        // Flag bits of the session chord, discounted before the hold keys are matched. With shift
        // | ctrl | opt down and ctrl | opt here, only shift is left, so a screenshot hold starts.
        std::uint64_t hotKey;
        // Blocks the start of a hold but does not end one: with shift down, Hold::none stays none
        // while Hold::screenshot goes on.
        bool suppressed;
        Hold expected;
    };
    const Case cases[] = {
        { "screenshot key alone starts a grab", shift, Hold::none, M::shift, M::control, 0, false, Hold::screenshot },
        { "caps lock does not count", shift | caps, Hold::none, M::shift, M::control, 0, false, Hold::screenshot },
        { "two modifiers start nothing", shift | opt, Hold::none, M::shift, M::option, 0, false, Hold::none },
        { "an active grab survives another modifier", shift | opt, Hold::screenshot, M::shift, M::option, 0, false,
            Hold::screenshot },
        { "command ends a grab", shift | cmd, Hold::screenshot, M::shift, M::control, 0, false, Hold::none },
        { "unless the chord holds command", shift | cmd, Hold::screenshot, M::shift, M::control, cmd | opt, false,
            Hold::screenshot },
        { "command does not end a drawing hold", opt | cmd, Hold::annotate, M::shift, M::option, 0, false,
            Hold::annotate },
        { "annotate key alone draws", opt, Hold::none, M::shift, M::option, 0, false, Hold::annotate },
        { "without annotate key it does nothing", opt, Hold::none, M::shift, std::nullopt, 0, false, Hold::none },
        { "annotate hold without annotate key is re-decided", shift, Hold::annotate, M::shift, std::nullopt, 0, false,
            Hold::screenshot },
        { "released key ends the hold", 0, Hold::screenshot, M::shift, M::control, 0, false, Hold::none },
        { "suppressed with the key still down", shift, Hold::none, M::shift, M::control, 0, true, Hold::none },
        { "an active hold outlives suppression", shift, Hold::screenshot, M::shift, M::control, 0, true,
            Hold::screenshot },
        { "the fn flag does not count", shift | fn, Hold::none, M::shift, M::control, fn, false, Hold::screenshot },
        { "chord modifiers are not hold keys", shift | ctrl | opt, Hold::none, M::shift, M::control, ctrl | opt, false,
            Hold::screenshot },
        { "control screenshot key", ctrl, Hold::none, M::control, M::option, 0, false, Hold::screenshot },
    };
    for (const auto& c : cases) {
        // Names the failing row, since the expectation alone would print only two Hold values.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holdFor(c.flags, c.current, c.screenshot, c.annotate, c.hotKey, c.suppressed), c.expected);
    }
}

TEST(SessionKeys, HoldingTheSoloKeyNeverStartsAControlHold)
{
    // Right Ctrl held as the session chord sets the Control flag; the centre reports the chord's
    // held flags so that it is not read as the user holding a Control hold key.
    const std::uint64_t soloFlags = HotkeyChord::fnAlone().heldEventFlags();
    // Control is the annotate key here and the screenshot key in the next call; soloFlags
    // discounts it both times, so no hold key is left.
    EXPECT_EQ(holdFor(ctrl, Hold::none, M::shift, M::control, soloFlags, false), Hold::none);
    EXPECT_EQ(holdFor(ctrl, Hold::none, M::control, M::option, soloFlags, false), Hold::none);
    // Other hold keys still work while it is down.
    EXPECT_EQ(holdFor(ctrl | opt, Hold::none, M::shift, M::option, soloFlags, false), Hold::annotate);
    // Two modifiers are down, but with Control discounted only Shift counts, so the rule against
    // two modifiers does not apply.
    EXPECT_EQ(holdFor(ctrl | shift, Hold::none, M::shift, M::option, soloFlags, false), Hold::screenshot);
}

TEST(SessionKeys, PointerAction)
{
    struct Case {
        Hold hold;
        bool annotateMode;
        bool textTool;
        // Overrides the hold: while text is being edited the pointer passes through, even in
        // annotate mode with the text tool.
        bool editingText;
        PointerAction expected;
    };
    // annotateMode, not the kind of hold, picks drawing over capturing: Hold::screenshot with it
    // set gives pendingDraw. textTool changes the result only in annotate mode.
    const Case cases[] = {
        { Hold::none, false, false, false, PointerAction::passThrough },
        { Hold::none, true, false, false, PointerAction::passThrough },
        { Hold::screenshot, false, false, false, PointerAction::pendingCapture },
        { Hold::screenshot, false, true, false, PointerAction::pendingCapture },
        { Hold::annotate, true, true, false, PointerAction::textAtPoint },
        { Hold::annotate, true, false, false, PointerAction::pendingDraw },
        { Hold::screenshot, true, false, false, PointerAction::pendingDraw },
        { Hold::screenshot, false, false, true, PointerAction::passThrough },
        { Hold::annotate, true, true, true, PointerAction::passThrough },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pointerAction(c.hold, c.annotateMode, c.textTool, c.editingText), c.expected);
}

TEST(SessionKeys, HintsAndPairs)
{
    EXPECT_EQ(dragHint(M::shift), QStringLiteral("hold Shift and drag"));
    EXPECT_EQ(dragHint(M::option), QStringLiteral("hold Option and drag"));
    // Without an annotate key the screenshot key does the drawing, so the hint names Control; with
    // one, as in the next check, only the annotate key is named.
    EXPECT_EQ(drawHint(M::control, std::nullopt),
        QStringLiteral("Hold Control, pick a pen on the bar, and draw. Release Control to save that tile."));
    EXPECT_EQ(drawHint(M::shift, M::option), QStringLiteral("Hold Option to draw. Release it to save that tile."));

    EXPECT_TRUE(pairsEqual(M::shift, std::nullopt, M::shift, std::nullopt));
    EXPECT_TRUE(pairsEqual(M::shift, M::control, M::shift, M::control));
    EXPECT_FALSE(pairsEqual(M::shift, M::control, M::shift, std::nullopt));
    EXPECT_FALSE(pairsEqual(M::shift, M::control, M::option, M::control));

    for (M modifier : SessionModifiers::allCases())
        EXPECT_EQ(SessionModifiers::fromRawValue(SessionModifiers::rawValue(modifier)), modifier);
    // Strings outside the set give nullopt. "command" is among them although EventFlags has such a
    // bit, so it cannot become a hold key.
    EXPECT_FALSE(SessionModifiers::fromRawValue(QStringLiteral("off")).has_value());
    EXPECT_FALSE(SessionModifiers::fromRawValue(QStringLiteral("command")).has_value());
}
