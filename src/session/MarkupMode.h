#pragma once

namespace tolvane {

// What a held session key does with the pointer: select a region to capture, or draw.
enum class MarkupMode { capture, annotate };

} // namespace tolvane
