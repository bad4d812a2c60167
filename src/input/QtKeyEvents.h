#pragma once

#include "input/KeyEvent.h"

class QKeyEvent;

namespace tolvane {

// A Qt key press as the stored key code and modifier flags, for the shortcut recorder
// (HotkeyChord::recordSessionChord). Keys are named by their place on a US layout, so a shifted
// symbol gives its unshifted key. A key of the number pad is the pad's own key, whatever Num Lock
// makes it type (no name of its own: "Key " and the number). Super is Command and Alt is Option;
// Right Ctrl alone is the solo key (63). Keys outside the table (ö, é …) get
// HotkeyChord::unstoredKeyBase + the Qt key, which no chord accepts.
KeyEvent keyEventFromQt(const QKeyEvent& event);

} // namespace tolvane
