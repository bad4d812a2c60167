#include "platform/linux/MessageBoxAlerts.h"

#include <QMessageBox>

namespace tolvane {

void MessageBoxAlerts::warning(const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
    box.setInformativeText(message);
    box.setText(title);
    // Above our own windows: the settings window may be kept on top of others, and a modal box
    // opened below it could be neither read nor answered while the app waits on it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace tolvane
