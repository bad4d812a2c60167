#pragma once

#include <QString>

namespace tolvane {

// Modal messages to the user.
class Alerts {
public:
    virtual ~Alerts() = default;
    // A warning with a title and a message, dismissed with OK; returns once it is dismissed.
    virtual void warning(const QString& title, const QString& message) = 0;
};

} // namespace tolvane
