#pragma once

#include <QString>

class QWidget;

namespace tolvane {

// The save dialog of "Export diagnostics…": zip archives only, folders may be made, the suggested
// path preselected. Modal on the parent; an empty answer when cancelled.
QString chooseDiagnosticsArchive(QWidget* parent, const QString& suggestedPath);

} // namespace tolvane
