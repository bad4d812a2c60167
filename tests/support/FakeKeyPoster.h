#pragma once

#include "platform/KeyPoster.h"

#include <functional>

namespace tolvane::test {

// Records posted keys; the held modifiers are whatever the test says.
class FakeKeyPoster final : public KeyPoster {
public:
    std::vector<Key> posted;
    std::uint64_t heldFlags = 0;
    std::function<std::uint64_t()> flagsSource; // overrides heldFlags when set

    void post(const std::vector<Key>& keys) override { posted.insert(posted.end(), keys.begin(), keys.end()); }
    std::uint64_t currentModifierFlags() const override { return flagsSource ? flagsSource() : heldFlags; }
};

} // namespace tolvane::test
