/*
 * Holds one permission reading and replaces it before signalling, so slots read the new one.
 */
#include "settings/pages/PermissionModel.h"

namespace tolvane {

PermissionModel::PermissionModel(QObject* parent)
    : QObject(parent)
    , m_status(Permissions::currentStatus())
{
}

void PermissionModel::refresh()
{
    m_status = Permissions::currentStatus();
    Q_EMIT statusChanged();
}

} // namespace tolvane
