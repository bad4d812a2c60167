#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace tolvane::test {

// Plays the user's keyboard on the test's X display through XTest, by stored (Mac) key code.
// A client of its own, so it can also stand for another application.
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();

    bool isOpen() const { return m_display != nullptr; }
    void press(std::uint32_t keyCode);
    void release(std::uint32_t keyCode);
    void tap(std::uint32_t keyCode);
    // By X keysym: the key that types it, whatever the app's own tables say.
    void pressKeysym(unsigned long keysym);
    void releaseKeysym(unsigned long keysym);
    // Num Lock's state, as its key would leave it.
    void setNumLock(bool on);
    // The server's auto-repeat for held keys.
    void setAutoRepeat(unsigned int delayMs, unsigned int intervalMs);
    // Grabs a chord on the root window as another application would.
    bool grabAsOtherClient(std::uint32_t keyCode, std::uint32_t carbonModifiers);

private:
    void send(std::uint32_t keyCode, bool down);
    void sendKeysym(unsigned long keysym, bool down);
    Display* m_display = nullptr;
};

} // namespace tolvane::test
