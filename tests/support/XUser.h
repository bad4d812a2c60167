#pragma once

#include <QPoint>
#include <optional>

typedef struct _XDisplay Display;

namespace tolvane::test {

// Plays the user on the test's X display with XTest: pointer moves, clicks and keys.
class XUser {
public:
    XUser();
    ~XUser();
    bool isOpen() const { return m_display != nullptr; }

    void moveTo(QPoint p);
    void press(int button = 1);
    void release(int button = 1);
    void click(QPoint p);
    // Where the pointer is now, in root coordinates.
    QPoint pointer() const;
    // A press and its release sent together (a touchpad's tap), with a motion to `twitch` between
    // them when given: the app reads them in one batch.
    void tapButton(std::optional<QPoint> twitch = std::nullopt, int button = 1);
    // Keys by keysym name ("Shift_L", "Escape", "a").
    void keyDown(const char* keysym);
    void keyUp(const char* keysym);
    void tap(const char* keysym);

private:
    void flush();
    Display* m_display = nullptr;
};

// Another client on the test's display taking the keyboard, as a menu or a screen locker does.
class XKeyboardGrabber {
public:
    XKeyboardGrabber();
    ~XKeyboardGrabber();
    bool isOpen() const { return m_display != nullptr; }

    // Whether the keyboard was had; false while another client holds it.
    bool grab();
    void release();

private:
    Display* m_display = nullptr;
};

} // namespace tolvane::test
