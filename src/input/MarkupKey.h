#pragma once

#include <QString>

namespace tolvane {

// A key input the session tap hands to markup editing.
struct MarkupKey {
    enum class Kind { text, deleteBackward, cancel, commit, undo, redo };
    Kind kind = Kind::text;
    QString text; // for text

    static MarkupKey typed(QString t) { return { Kind::text, std::move(t) }; }
    static MarkupKey of(Kind kind) { return { kind, {} }; }
    bool operator==(const MarkupKey&) const = default;
};

} // namespace tolvane
