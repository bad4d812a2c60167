#pragma once

namespace tolvane {

// The operating-system service behind Keychain; the issue that needs it gives it its operations.
class Keychain {
public:
    virtual ~Keychain() = default;
};

} // namespace tolvane
