#pragma once

#include "platform/Alerts.h"

#include <QStringList>

namespace tolvane::test {

// Records each warning as "title|message" instead of showing it.
class RecordingAlerts final : public Alerts {
public:
    void warning(const QString& title, const QString& message) override { warnings << title + u'|' + message; }

    QStringList warnings;
};

} // namespace tolvane::test
