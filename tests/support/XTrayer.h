#pragma once

#include <QProcess>
#include <QRgb>

namespace tolvane::test {

// Debian's trayer as the system tray on the test's display: a real XEmbed tray that docks the
// app's icon and gives it a place. Started by start(), which waits until it owns
// _NET_SYSTEM_TRAY_S0; stopped by its process id when this goes.
class XTrayer {
public:
    enum class Edge { top, bottom };

    // A panel 200 wide on that edge, ending 400 px before the right edge, filled with the colour.
    explicit XTrayer(Edge edge = Edge::top, QRgb fill = 0x202020);
    ~XTrayer();
    XTrayer(const XTrayer&) = delete;
    XTrayer& operator=(const XTrayer&) = delete;

    bool start();
    void stop();
    // The tray's window, the owner of the selection; 0 without one.
    unsigned long trayWindow() const;

private:
    Edge m_edge;
    QRgb m_fill;
    QProcess m_process;
};

} // namespace tolvane::test
