#pragma once

#include "platform/Compositor.h"

typedef struct _XDisplay Display;
class QSocketNotifier;

namespace tolvane {

// A compositing manager runs while the selection _NET_WM_CM_S<screen> has an owner; XFixes tells
// of every change of owner on a connection of its own, read on the GUI thread.
class X11Compositor final : public Compositor {
    Q_OBJECT
public:
    explicit X11Compositor(QObject* parent = nullptr);
    ~X11Compositor() override;

    bool isRunning() const override { return m_running; }

private:
    void readEvents();
    bool ownerExists() const;

    Display* m_display = nullptr;
    unsigned long m_selection = 0;
    int m_eventBase = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_running = false;
};

} // namespace tolvane
