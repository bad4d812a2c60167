#pragma once

namespace tolvane {

// The operating-system service behind KeyPoster; the issue that needs it gives it its operations.
class KeyPoster {
public:
    virtual ~KeyPoster() = default;
};

} // namespace tolvane
