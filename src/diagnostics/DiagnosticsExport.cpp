#include "diagnostics/DiagnosticsExport.h"

namespace tolvane::DiagnosticsExport {

void run() { }

} // namespace tolvane::DiagnosticsExport
