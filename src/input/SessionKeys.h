#pragma once

#include "input/SessionModifier.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tolvane {

// The rules that decide, from the modifier flags of a session, which hold is active and what a
// pointer press does.
namespace SessionKeys {

enum class Hold { none, screenshot, annotate };

enum class PointerAction { passThrough, pendingCapture, textAtPoint, pendingDraw };

// Drag distance after which a pending draw becomes a stroke, in points.
inline constexpr double drawStartDistance = 3.0;

// flags: current key-event modifier flags; hotKeyFlags: the held flags of the start/stop chord
// while it is held (the solo key holds Control), else 0. A hold begins only when its key is the
// only modifier down besides the hot key's own; an active hold survives other modifiers joining,
// except that Command ends a screenshot hold unless the chord itself holds Command.
Hold holdFor(std::uint64_t flags, Hold current, SessionModifier screenshotKey,
    std::optional<SessionModifier> annotateKey, std::uint64_t hotKeyFlags, bool suppressed);

// annotateMode: the markup mode is annotate (else capture); textTool: the annotate tool is text.
PointerAction pointerAction(Hold hold, bool annotateMode, bool textTool, bool editingText);

QString dragHint(SessionModifier screenshotKey);
QString drawHint(SessionModifier screenshotKey, std::optional<SessionModifier> annotateKey);

bool pairsEqual(SessionModifier screenshotA, std::optional<SessionModifier> annotateA, SessionModifier screenshotB,
    std::optional<SessionModifier> annotateB);

} // namespace SessionKeys

} // namespace tolvane
