#pragma once

#include "platform/FocusedElementProbe.h"

namespace tolvane::test {

// Answers whatever the test sets.
class FakeFocusedElementProbe final : public FocusedElementProbe {
public:
    Answer answer;
    int calls = 0;
    Answer focusedElement() override
    {
        ++calls;
        return answer;
    }
};

} // namespace tolvane::test
