#include "platform/linux/LinuxKeyPoster.h"

#include "input/ModifierFlags.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane {

namespace {

// Stored key codes to X keysyms. Command is the app's own shortcut modifier, Control here.
KeySym keysymFor(std::uint16_t keyCode)
{
    switch (keyCode) {
    case KeyPoster::commandKey:
        return XK_Control_L;
    case KeyPoster::vKey:
        return XK_v;
    case KeyPoster::returnKey:
        return XK_Return;
    case KeyPoster::insertKey:
        return XK_Insert;
    case 56:
        return XK_Shift_L;
    case 58:
        return XK_Alt_L;
    case 59:
        return XK_Control_L;
    default:
        return NoSymbol;
    }
}

// Releases the modifier keys held now whose flags are not in wanted, so the keys that follow
// carry exactly their own modifiers; a held Alt would otherwise turn Control+V into
// Control+Alt+V. They are not pressed again afterwards: a key the user let go meanwhile would
// stick. NumLock and CapsLock stay as they are.
void releaseUnwantedModifiers(Display* d, std::uint64_t wanted)
{
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map)
        return;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    const struct {
        int index;
        std::uint64_t flag;
    } modifiers[] = {
        { ShiftMapIndex, EventFlags::shift },
        { ControlMapIndex, EventFlags::command }, // the paste's Command is Control here
        { Mod1MapIndex, EventFlags::option },
        { Mod4MapIndex, 0 }, // Super
        { Mod5MapIndex, 0 }, // AltGr
    };
    for (const auto& modifier : modifiers) {
        if (modifier.flag != 0 && (wanted & modifier.flag) != 0)
            continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[modifier.index * map->max_keypermod + k];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
    }
    XFreeModifiermap(map);
}

} // namespace

LinuxKeyPoster::LinuxKeyPoster() = default;

LinuxKeyPoster::~LinuxKeyPoster()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Display* LinuxKeyPoster::display() const
{
    if (!m_display)
        m_display = XOpenDisplay(nullptr);
    return m_display;
}

void LinuxKeyPoster::post(const std::vector<Key>& keys)
{
    Display* d = display();
    if (!d || keys.empty())
        return;
    releaseUnwantedModifiers(d, keys.front().flags);
    for (const Key& key : keys) {
        const KeySym sym = keysymFor(key.keyCode);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0)
            continue; // an event that cannot be made is skipped
        XTestFakeKeyEvent(d, code, key.down ? True : False, CurrentTime);
    }
    XFlush(d);
}

std::uint64_t LinuxKeyPoster::currentModifierFlags() const
{
    Display* d = display();
    if (!d)
        return 0;
    XkbStateRec state {};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
        return 0;
    const unsigned mods = state.mods;
    std::uint64_t flags = 0;
    if (mods & ShiftMask)
        flags |= EventFlags::shift;
    if (mods & LockMask)
        flags |= EventFlags::capsLock;
    if (mods & ControlMask)
        flags |= EventFlags::control;
    if (mods & Mod1Mask)
        flags |= EventFlags::option;
    if (mods & Mod4Mask)
        flags |= EventFlags::command;
    return flags;
}

} // namespace tolvane
