#pragma once

#include "platform/PointerWatch.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace tolvane {

// XInput2 raw button presses on the root window, on a connection of its own, so presses reach
// it whatever window they land in and whoever holds the keyboard.
class X11PointerWatch final : public PointerWatch {
    Q_OBJECT
public:
    X11PointerWatch() = default;
    ~X11PointerWatch() override;

    void start() override;
    void stop() override;

private:
    void open();
    void close();
    void readEvents();

    Display* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    int m_xiOpcode = 0;
    int m_count = 0;
    bool m_failed = false;
};

} // namespace tolvane
