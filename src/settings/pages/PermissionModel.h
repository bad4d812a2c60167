#pragma once

#include "app/Permissions.h"

#include <QObject>

namespace tolvane {

// The last reading of the four privacy permissions. It changes only when its owner calls
// refresh(): no timer, no prompt, no listening of its own.
class PermissionModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tolvane::Permissions::Status status READ status NOTIFY statusChanged)

public:
    // Takes the first reading; nothing is announced for it.
    explicit PermissionModel(QObject* parent = nullptr);

    const Permissions::Status& status() const { return m_status; }

    // Reads again and announces it, also when nothing changed, so each refresh is seen once.
    void refresh();

Q_SIGNALS:
    void statusChanged();

private:
    Permissions::Status m_status;
};

} // namespace tolvane

Q_DECLARE_METATYPE(tolvane::Permissions::Status)
