#pragma once

#include "platform/KeyPoster.h"

typedef struct _XDisplay Display;

namespace tolvane {

// Synthetic keys through XTest on the X11 display; the modifier state from XKB.
class LinuxKeyPoster final : public KeyPoster {
public:
    LinuxKeyPoster();
    ~LinuxKeyPoster() override;

    void post(const std::vector<Key>& keys) override;
    std::uint64_t currentModifierFlags() const override;

private:
    Display* display() const;
    mutable Display* m_display = nullptr;
};

} // namespace tolvane
