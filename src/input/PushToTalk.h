#pragma once

#include <cstdint>

namespace tolvane {

// What is left of an older push-to-talk key: nothing arms it any more, but the session controller
// still disarms it at every start, stop, cancel and abandon.
class PushToTalk {
public:
    static PushToTalk& shared();

    void disarm() { m_armed = false; }
    bool isArmed() const { return m_armed; }
    std::uint16_t keyCode() const { return m_keyCode; }

private:
    bool m_armed = false;
    std::uint16_t m_keyCode = 0;
};

} // namespace tolvane
