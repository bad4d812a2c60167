#pragma once

namespace tolvane {

// "Export diagnostics…": gathers the local logs and system facts into one archive the user
// saves; nothing is uploaded.
namespace DiagnosticsExport {
// Does nothing yet: the archive is not built in this version.
void run();
} // namespace DiagnosticsExport

} // namespace tolvane
