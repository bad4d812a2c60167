#pragma once

namespace tolvane {

// The operating-system service behind Updater; the issue that needs it gives it its operations.
class Updater {
public:
    virtual ~Updater() = default;
};

} // namespace tolvane
