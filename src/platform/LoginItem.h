#pragma once

namespace tolvane {

// The system's record of programs opened at login. Failures throw (an AppError).
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool isRegistered() const = 0;
    virtual void registerApp() = 0;
    virtual void unregisterApp() = 0;

    // Registers the app, or unregisters it when it is registered; a failure is thrown unchanged.
    void setEnabled(bool enabled)
    {
        if (enabled)
            registerApp();
        else if (isRegistered())
            unregisterApp();
    }
};

} // namespace tolvane
