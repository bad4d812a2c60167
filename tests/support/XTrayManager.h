#pragma once

typedef struct _XDisplay Display;

namespace tolvane::test {

// A bare system tray on the test's X display: owns the "_NET_SYSTEM_TRAY_S0" selection and
// announces itself to the root window, so Qt offers a tray there (Xvfb has none).
class XTrayManager {
public:
    XTrayManager();
    ~XTrayManager();
    bool isOpen() const { return m_display != nullptr && m_window != 0; }

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
};

} // namespace tolvane::test
