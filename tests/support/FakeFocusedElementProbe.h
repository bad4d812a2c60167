/*
 * Returns a preset answer for the focused element and counts the lookups and warm-ups.
 */
#pragma once

#include "platform/FocusedElementProbe.h"

#include <atomic>

namespace tolvane::test {

// Answers whatever the test sets.
class FakeFocusedElementProbe final : public FocusedElementProbe {
public:
    Answer answer;
    int calls = 0;
    // Atomic, so a warm-up on another thread can be counted while the test reads it.
    std::atomic_int warmUps = 0;
    Answer focusedElement() override
    {
        ++calls;
        return answer;
    }
    void warmUp() override { ++warmUps; }
};

} // namespace tolvane::test
