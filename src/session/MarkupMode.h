#pragma once

namespace tolvane {

// What a held session key does with the pointer: select a region to capture, or draw.
enum class MarkupMode { capture, annotate };

// Which typed keys the markup takes. Plain values: they are compared and recorded as numbers.
namespace MarkupKeys {
enum Mode : int {
    none = 0, // no markup keys
    annotate = 1, // annotate mode: Escape, undo and redo
    text = 2, // a text mark is being typed: every key
};
} // namespace MarkupKeys

} // namespace tolvane
