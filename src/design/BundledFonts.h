#pragma once

namespace tolvane {

// Registers the font files compiled into the application (":/fonts") for this process. A file
// that cannot be registered is logged under "fonts" and skipped.
void registerBundledFonts();

} // namespace tolvane
