/*
 * Runs the trayer program as a real system tray with a fixed size at the chosen edge and tinted
 * with the given colour. A start succeeds once the tray selection has an owner, asked for on a
 * fresh connection at each look.
 */
#include "support/XTrayer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <X11/Xlib.h>

namespace tolvane::test {

XTrayer::XTrayer(Edge edge, QRgb fill) : m_edge(edge), m_fill(fill) { }

XTrayer::~XTrayer()
{
    stop();
}

unsigned long XTrayer::trayWindow() const
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Window owner = XGetSelectionOwner(display, selection);
    XCloseDisplay(display);
    return owner;
}

bool XTrayer::start()
{
    // Drops the alpha byte and pads to six digits: 0xff00800a becomes 0x00800a.
    const QString tint = QStringLiteral("0x%1").arg(m_fill & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("trayer"),
        { "--edge", m_edge == Edge::top ? "top" : "bottom", "--align", "right", "--margin", "400", "--widthtype", "pixel",
            "--width", "200", "--height", "28", "--transparent", "true", "--alpha", "0", "--tint", tint,
            "--SetDockType", "true" });
    if (!m_process.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(10000);
    // Sleeps between looks without serving the app's events, unlike waitUntil.
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            return false;
        // Any owner counts, so no other tray should be on the display beforehand.
        if (trayWindow() != 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

void XTrayer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace tolvane::test
