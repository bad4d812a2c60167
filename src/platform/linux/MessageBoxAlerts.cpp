#include "platform/linux/MessageBoxAlerts.h"

#include <QMessageBox>

namespace tolvane {

void MessageBoxAlerts::warning(const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok);
    box.setInformativeText(message);
    box.setText(title);
    box.exec();
}

} // namespace tolvane
