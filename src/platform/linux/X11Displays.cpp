#include "platform/linux/X11Displays.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tolvane {

quint32 X11Displays::displayID(const QScreen* screen) const
{
    if (!screen)
        return 0;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return 0;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return 0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return 0;
    const QByteArray name = screen->name().toLocal8Bit();
    quint32 id = 0;
    for (int i = 0; i < resources->noutput && id == 0; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info)
            continue;
        if (info->connection == RR_Connected && QByteArray(info->name, info->nameLen) == name)
            id = quint32(resources->outputs[i]);
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return id;
}

bool X11Displays::primaryButtonHeld() const
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return Displays::primaryButtonHeld();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return Displays::primaryButtonHeld();
    return (mask & Button1Mask) != 0;
}

} // namespace tolvane
