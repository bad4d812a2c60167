#pragma once

#include <QString>
#include <Qt>
#include <functional>

namespace tolvane {

// What a key pressed in the history panel does. Control stands where a Mac has Command and Alt
// where it has Option; the Clear and delete chords differ because Ctrl+Alt+Backspace can end the
// X server and desktops keep Ctrl+Alt+Delete.
enum class HistoryKeyCommand {
    passOn, // not ours: the search field gets it
    move, // argument -1 or +1
    pick, // Return or Enter; paste unless Alt is held
    escape,
    digit, // argument 1–9: pick and paste the n-th row
    pinKeyPicked, // an Alt chord picked the item carrying that pin key
    togglePin,
    deleteSelection,
    clear,
    preferences,
    quit,
};

struct HistoryKeyAction {
    HistoryKeyCommand command = HistoryKeyCommand::passOn;
    int argument = 0;
    bool paste = true;
    friend bool operator==(const HistoryKeyAction&, const HistoryKeyAction&) = default;
};

// Decides one key press. pickByPinKey is asked for Alt with one other character and answers
// whether an item with that pin key was picked; an unused character goes on as an ordinary key.
// The character is `text` when it is printable, else the one the key stands for.
HistoryKeyAction historyKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text,
    const std::function<bool(const QString&)>& pickByPinKey);

} // namespace tolvane
