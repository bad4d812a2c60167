/*
 * Translates between Mac key codes and modifier masks and their X11 counterparts, using one
 * hand-written table and a reverse map derived from it. Both maps are function-local statics,
 * built on first use and constant afterwards, so the lookups share no changing state and need no
 * set-up call. A key goes from code to keysym through the first table and back through the second,
 * which also accepts alternative keysyms for the same key. The modifier functions test one bit at
 * a time and drop bits they do not know.
 */
#include "platform/linux/X11KeyCodes.h"

#include "input/ModifierFlags.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <map>
#include <utility>

namespace tolvane::x11 {

namespace {

// Each keysym appears once here, so the reverse map loses no entry. A duplicate added later would
// resolve to the lowest key code, because the reverse map is filled in ascending code order and
// emplace() keeps the first entry.
const std::map<std::uint32_t, unsigned long>& keysyms()
{
    static const std::map<std::uint32_t, unsigned long> table {
        { 0, XK_a }, { 1, XK_s }, { 2, XK_d }, { 3, XK_f }, { 4, XK_h }, { 5, XK_g }, { 6, XK_z }, { 7, XK_x },
        { 8, XK_c }, { 9, XK_v }, { 11, XK_b }, { 12, XK_q }, { 13, XK_w }, { 14, XK_e }, { 15, XK_r },
        { 16, XK_y }, { 17, XK_t }, { 18, XK_1 }, { 19, XK_2 }, { 20, XK_3 }, { 21, XK_4 }, { 22, XK_6 },
        { 23, XK_5 }, { 24, XK_equal }, { 25, XK_9 }, { 26, XK_7 }, { 27, XK_minus }, { 28, XK_8 }, { 29, XK_0 },
        { 30, XK_bracketright }, { 31, XK_o }, { 32, XK_u }, { 33, XK_bracketleft }, { 34, XK_i }, { 35, XK_p },
        { 36, XK_Return }, { 37, XK_l }, { 38, XK_j }, { 39, XK_apostrophe }, { 40, XK_k }, { 41, XK_semicolon },
        { 42, XK_backslash }, { 43, XK_comma }, { 44, XK_slash }, { 45, XK_n }, { 46, XK_m }, { 47, XK_period },
        { 48, XK_Tab }, { 49, XK_space }, { 50, XK_grave }, { 51, XK_BackSpace }, { 53, XK_Escape },
        { 54, XK_Super_R }, { 55, XK_Super_L }, { 56, XK_Shift_L }, { 57, XK_Caps_Lock }, { 58, XK_Alt_L },
        { 59, XK_Control_L }, { 60, XK_Shift_R }, { 61, XK_Alt_R }, { 63, XK_Control_R }, { 76, XK_KP_Enter },
        { 96, XK_F5 }, { 97, XK_F6 }, { 98, XK_F7 }, { 99, XK_F3 }, { 100, XK_F8 }, { 101, XK_F9 },
        { 103, XK_F11 }, { 105, XK_F13 }, { 107, XK_F14 }, { 109, XK_F10 }, { 111, XK_F12 }, { 113, XK_F15 },
        { 114, XK_Insert }, { 115, XK_Home }, { 116, XK_Prior }, { 117, XK_Delete }, { 118, XK_F4 },
        { 119, XK_End }, { 120, XK_F2 }, { 121, XK_Next }, { 122, XK_F1 }, { 123, XK_Left }, { 124, XK_Right },
        { 125, XK_Down }, { 126, XK_Up },
        // The number pad: keys of their own, grabbed and matched apart from the main row.
        { 65, XK_KP_Decimal }, { 67, XK_KP_Multiply }, { 69, XK_KP_Add }, { 75, XK_KP_Divide },
        { 78, XK_KP_Subtract }, { 81, XK_KP_Equal }, { 82, XK_KP_0 }, { 83, XK_KP_1 }, { 84, XK_KP_2 },
        { 85, XK_KP_3 }, { 86, XK_KP_4 }, { 87, XK_KP_5 }, { 88, XK_KP_6 }, { 89, XK_KP_7 }, { 91, XK_KP_8 },
        { 92, XK_KP_9 },
    };
    return table;
}

const std::map<unsigned long, std::uint32_t>& keyCodes()
{
    // The aliases below work in this direction only: XK_Meta_L gives 58, but 58 gives back
    // XK_Alt_L. As emplace() does not overwrite, an alias cannot displace a keysym from the main
    // table.
    static const std::map<unsigned long, std::uint32_t> table = [] {
        std::map<unsigned long, std::uint32_t> map;
        for (const auto& [code, sym] : keysyms())
            map.emplace(sym, code);
        // Shifted or alternative symbols of the same keys.
        map.emplace(XK_ISO_Left_Tab, 48);
        map.emplace(XK_Meta_L, 58);
        map.emplace(XK_Meta_R, 61);
        map.emplace(XK_ISO_Level3_Shift, 61);
        // What the pad's keys type with Num Lock off (the first level, which the hot keys read).
        map.emplace(XK_KP_Insert, 82);
        map.emplace(XK_KP_End, 83);
        map.emplace(XK_KP_Down, 84);
        map.emplace(XK_KP_Next, 85);
        map.emplace(XK_KP_Left, 86);
        map.emplace(XK_KP_Begin, 87);
        map.emplace(XK_KP_Right, 88);
        map.emplace(XK_KP_Home, 89);
        map.emplace(XK_KP_Up, 91);
        map.emplace(XK_KP_Prior, 92);
        map.emplace(XK_KP_Delete, 65);
        // Shares 65 with XK_KP_Decimal, since some layouts type a separator on the pad's decimal
        // key.
        map.emplace(XK_KP_Separator, 65);
        return map;
    }();
    return table;
}

} // namespace

unsigned long keysymForKeyCode(std::uint32_t keyCode)
{
    // Codes missing from the table, such as 10 or 52, end up as NoSymbol, so callers must test for
    // it before looking for an X key.
    const auto it = keysyms().find(keyCode);
    return it == keysyms().end() ? NoSymbol : it->second;
}

std::uint32_t keyCodeForKeysym(unsigned long keysym, unsigned int xKeyCode)
{
    // The table holds lower-case letters only, so capitals are folded first: XK_Q (0x51) becomes
    // XK_q (0x71) and yields 12. Only A to Z are folded.
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym += XK_a - XK_A;
    const auto it = keyCodes().find(keysym);
    // X key codes fit in 8 bits, so the offset keeps unknown keys distinct from each other and
    // from the table's codes, which end at 126. X key code 200 gives 0x100C8.
    return it == keyCodes().end() ? 0x10000 + xKeyCode : it->second;
}

bool isModifierKeysym(unsigned long keysym)
{
    // The keysym range runs without a gap from Shift through Control, Caps Lock, Shift Lock, Meta,
    // Alt and Super to Hyper. The three compared one by one have values outside it.
    return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || keysym == XK_ISO_Level3_Shift
        || keysym == XK_Mode_switch || keysym == XK_Num_Lock;
}

std::uint32_t carbonModifiersForEventFlags(std::uint64_t flags)
{
    std::uint32_t carbon = 0;
    if (flags & EventFlags::shift)
        carbon |= CarbonModifiers::shift;
    if (flags & EventFlags::control)
        carbon |= CarbonModifiers::control;
    if (flags & EventFlags::option)
        carbon |= CarbonModifiers::option;
    if (flags & EventFlags::command)
        carbon |= CarbonModifiers::command;
    return carbon;
}

unsigned int xModifiersForCarbon(std::uint32_t carbonModifiers)
{
    // Shift with Command gives ShiftMask | Mod4Mask, that is 0x01 | 0x40 = 0x41.
    unsigned int mask = 0;
    if (carbonModifiers & CarbonModifiers::shift)
        mask |= ShiftMask;
    if (carbonModifiers & CarbonModifiers::control)
        mask |= ControlMask;
    if (carbonModifiers & CarbonModifiers::option)
        mask |= Mod1Mask;
    if (carbonModifiers & CarbonModifiers::command)
        mask |= Mod4Mask;
    return mask;
}

std::uint32_t carbonModifiersForX(unsigned int xState)
{
    // Lock and Mod2Mask, which usually carries Num Lock, are not looked at, so a chord reads the
    // same whatever the lock keys' state.
    std::uint32_t modifiers = 0;
    if (xState & ShiftMask)
        modifiers |= CarbonModifiers::shift;
    if (xState & ControlMask)
        modifiers |= CarbonModifiers::control;
    if (xState & Mod1Mask)
        modifiers |= CarbonModifiers::option;
    if (xState & Mod4Mask)
        modifiers |= CarbonModifiers::command;
    return modifiers;
}

std::uint64_t eventFlagForModifierKeysym(unsigned long keysym)
{
    // Narrower than isModifierKeysym(): Caps Lock, Num Lock, Hyper and the level 3 shift count as
    // modifiers there but give 0 here.
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return EventFlags::shift;
    case XK_Control_L:
    case XK_Control_R: return EventFlags::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return EventFlags::option;
    case XK_Super_L:
    case XK_Super_R: return EventFlags::command;
    default: return 0;
    }
}

} // namespace tolvane::x11
