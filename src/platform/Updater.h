#pragma once

#include <functional>

namespace tolvane {

// A software-update service: checks a feed and offers what it finds.
class Updater {
public:
    virtual ~Updater() = default;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // Called on the GUI thread whenever canCheckForUpdates() changes.
    virtual void setCanCheckChanged(std::function<void(bool)> callback) = 0;
};

} // namespace tolvane
