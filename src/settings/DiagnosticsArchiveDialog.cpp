/*
 * Splits the suggested path into a folder and a file name to seed a save dialog, runs it modally
 * and returns the chosen path; nothing is written to disk here.
 */
#include "settings/DiagnosticsArchiveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace tolvane {

QString chooseDiagnosticsArchive(QWidget* parent, const QString& suggestedPath)
{
    QFileDialog dialog(parent, QStringLiteral("Export Diagnostics"));
    dialog.setObjectName(QStringLiteral("diagnosticsSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Zip archives (*.zip)"));
    // A name typed without an extension gets this one, so "report" comes back as "report.zip".
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    dialog.setDirectory(QFileInfo(suggestedPath).absolutePath());
    dialog.selectFile(QFileInfo(suggestedPath).fileName());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace tolvane
