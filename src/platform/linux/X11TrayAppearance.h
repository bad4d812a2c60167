#pragma once

#include "platform/TrayAppearance.h"

typedef struct _XDisplay Display;
class QSocketNotifier;

namespace tolvane {

// The XEmbed system tray of the default screen: the owner of _NET_SYSTEM_TRAY_S<screen>, its
// _NET_SYSTEM_TRAY_COLORS, and the root window's pixels, read on a connection of its own. XFixes
// tells of a new owner, a property notification of new colours.
class X11TrayAppearance final : public TrayAppearance {
    Q_OBJECT
public:
    explicit X11TrayAppearance(QObject* parent = nullptr);
    ~X11TrayAppearance() override;

    std::optional<QColor> trayForeground() const override;
    std::optional<QColor> colorAround(const QRect& area) const override;

private:
    void readEvents();
    void serveQueuedEvents() const;
    void watchOwner();

    Display* m_display = nullptr;
    unsigned long m_selection = 0;
    unsigned long m_colorsAtom = 0;
    unsigned long m_owner = 0;
    int m_eventBase = 0;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tolvane
