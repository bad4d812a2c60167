#pragma once

#include <QObject>
#include <QString>

namespace tolvane {

// The in-process notifications, posted and observed on the GUI thread.
class AppNotifier : public QObject {
    Q_OBJECT
public:
    static AppNotifier& shared();

Q_SIGNALS:
    void scrivoltSettingsShown();
    void scrivoltSettingsSelectPage(const QString& page);
    void scrivoltSessionsChanged();
};

} // namespace tolvane
