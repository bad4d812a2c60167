#pragma once

#include "platform/Alerts.h"

namespace tolvane {

// Alerts as Qt message boxes.
class MessageBoxAlerts final : public Alerts {
public:
    void warning(const QString& title, const QString& message) override;
};

} // namespace tolvane
