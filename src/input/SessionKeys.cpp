/*
 * Works out from the modifier flags which hold is active and what a press does under it, and words
 * the hints that name the keys. The functions keep no state: the caller passes in the current hold
 * and stores the result.
 */
#include "input/SessionKeys.h"

#include "input/ModifierFlags.h"

namespace tolvane::SessionKeys {

Hold holdFor(std::uint64_t flags, Hold current, SessionModifier screenshotKey,
    std::optional<SessionModifier> annotateKey, std::uint64_t hotKeyFlags, bool suppressed)
{
    std::optional<SessionModifier> currentKey;
    if (current == Hold::screenshot)
        currentKey = screenshotKey;
    else if (current == Hold::annotate)
        currentKey = annotateKey;
    // A running hold is judged by its own key first, so other modifiers joining or a suppression
    // do not end it.
    if (currentKey && (flags & SessionModifiers::eventFlag(*currentKey))) {
        if (current == Hold::screenshot && (flags & EventFlags::command))
            return (hotKeyFlags & EventFlags::command) ? Hold::screenshot : Hold::none;
        return current;
    }
    if (suppressed)
        return Hold::none;
    // The chord's own flags are taken out first. With Control held by the chord, Control and Shift
    // together count as Shift alone.
    const std::uint64_t m = flags & ~hotKeyFlags & EventFlags::sessionModifiers;
    if (m == SessionModifiers::eventFlag(screenshotKey))
        return Hold::screenshot;
    // Tested second, so the screenshot hold wins if both settings name the same key.
    if (annotateKey && m == SessionModifiers::eventFlag(*annotateKey))
        return Hold::annotate;
    return Hold::none;
}

PointerAction pointerAction(Hold hold, bool annotateMode, bool textTool, bool editingText)
{
    // While text is edited, a press passes even under a hold.
    if (hold == Hold::none || editingText)
        return PointerAction::passThrough;
    if (!annotateMode)
        return PointerAction::pendingCapture;
    return textTool ? PointerAction::textAtPoint : PointerAction::pendingDraw;
}

QString dragHint(SessionModifier screenshotKey)
{
    return QStringLiteral("hold ") + SessionModifiers::displayName(screenshotKey) + QStringLiteral(" and drag");
}

QString drawHint(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey)
{
    if (annotateKey) {
        return QStringLiteral("Hold ") + SessionModifiers::displayName(*annotateKey)
            + QStringLiteral(" to draw. Release it to save that tile.");
    }
    const QString name = SessionModifiers::displayName(screenshotKey);
    return QStringLiteral("Hold ") + name + QStringLiteral(", pick a pen on the bar, and draw. Release ") + name
        + QStringLiteral(" to save that tile.");
}

bool pairsEqual(SessionModifier screenshotA, std::optional<SessionModifier> annotateA, SessionModifier screenshotB,
    std::optional<SessionModifier> annotateB)
{
    return screenshotA == screenshotB && annotateA == annotateB;
}

} // namespace tolvane::SessionKeys
