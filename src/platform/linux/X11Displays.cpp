/*
 * Maps Qt screens to 32-bit display ids through RandR and reads the display layout and left-button
 * state from the X server. Looking up a screen's id and listing the layout share the same helpers
 * and the same preference: an output's id when a connected output bears the name, else the
 * monitor's name atom with the top bit set. Both must keep that preference, or an id found for a
 * screen would no longer match its entry in the layout. Apart from the set of screen names already
 * logged, nothing is cached, so each call asks the server again.
 */
#include "platform/linux/X11Displays.h"

#include "app/Logger.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tolvane {

namespace {

// X ids and atoms use the low 29 bits: a monitor's id never meets an output's.
constexpr quint32 kMonitorBit = 0x80000000u;

struct Output {
    RROutput id = 0;
    QByteArray name;
    // Also empty when the frames were not asked for or the CRTC could not be read.
    QRect frame; // empty without a CRTC
};

// The connected outputs, with their CRTC's rectangle when asked.
QList<Output> connectedOutputs(Display* display, bool withFrames)
{
    QList<Output> outputs;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return outputs;
    // The Current variant returns the configuration the server already holds; the plain request
    // may probe the hardware, which is slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return outputs;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info)
            continue;
        if (info->connection == RR_Connected) {
            // The name is copied with its explicit length, so it outlives the free of info below.
            Output output { resources->outputs[i], QByteArray(info->name, info->nameLen), {} };
            // A connected output that is switched off has no CRTC; it is still listed, so its name
            // can be matched.
            if (withFrames && info->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                    output.frame = QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height));
                    XRRFreeCrtcInfo(crtc);
                }
            }
            outputs.append(output);
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return outputs;
}

// Compares raw bytes, as both names come from the server. 0 means no match, which works because no
// X resource has the id 0.
quint32 outputNamed(const QList<Output>& outputs, const QByteArray& name)
{
    for (const Output& output : outputs) {
        if (output.name == name)
            return quint32(output.id);
    }
    return 0;
}

// RandR names are bytes: Qt reads an output's as UTF-8 and a monitor's as Latin-1, so a name
// typed in UTF-8 (`xrandr --setmonitor gauche-é`) is a screen name only read back the same way.
bool namesScreen(const QByteArray& xName, const QString& screenName)
{
    return QString::fromLatin1(xName) == screenName || QString::fromUtf8(xName) == screenName;
}

// Said once per screen name: a screen without an id gets no overlay, marks or captures.
void tellNoID(const QString& screenName)
{
    // The mutex guards the set and stays held while logging, so two threads cannot both report the
    // same name.
    static std::mutex mutex;
    static QSet<QString> told;
    const std::lock_guard lock(mutex);
    if (told.contains(screenName))
        return;
    told.insert(screenName);
    logs::session.error(QStringLiteral("Screen \"%1\" matches no RandR output or monitor: it has no display id, so "
                                       "no overlay, marks or captures on it")
                            .arg(screenName));
}

bool hasMonitors(Display* display)
{
    int major = 0, minor = 0;
    // Xlib writes a line to standard error for each request to a missing extension, and a
    // session asks this at every press and drag.
    int eventBase = 0, errorBase = 0;
    // Monitors came with RandR 1.5: a server at 1.4 fails this test, 1.5 and 2.0 pass. The
    // extension check must stay first, as it stops the version request from being sent without it.
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 5));
}

} // namespace

quint32 X11Displays::displayID(const QScreen* screen) const
{
    if (!screen)
        return 0;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return 0;
    const QString name = screen->name();
    if (name.isEmpty())
        return 0;
    // Frames are skipped here: matching needs names alone, and each frame costs another round
    // trip.
    for (const Output& output : connectedOutputs(display, false)) {
        if (namesScreen(output.name, name))
            return quint32(output.id);
    }
    // A monitor of its own: its id is its name's atom.
    int count = 0;
    XRRMonitorInfo* monitors
        = hasMonitors(display) ? XRRGetMonitors(display, DefaultRootWindow(display), True, &count) : nullptr;
    quint32 id = 0;
    if (monitors && count > 0) {
        std::vector<Atom> atoms;
        for (int i = 0; i < count; ++i)
            atoms.push_back(monitors[i].name);
        // Starts as nulls because XGetAtomNames can fail after filling some entries; the loop
        // below then frees just those that were set.
        std::vector<char*> names(atoms.size(), nullptr);
        if (XGetAtomNames(display, atoms.data(), count, names.data())) {
            for (int i = 0; i < count && id == 0; ++i) {
                // For example, a monitor whose name atom is 412 (0x19C) gets the id 0x8000019C.
                if (names[size_t(i)] && namesScreen(QByteArray(names[size_t(i)]), name))
                    id = kMonitorBit | quint32(atoms[size_t(i)]);
            }
        }
        for (char* atomName : names) {
            if (atomName)
                XFree(atomName);
        }
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    if (id == 0)
        tellNoID(name);
    return id;
}

QList<ContentDisplay> X11Displays::layout(Display* display)
{
    QList<ContentDisplay> displays;
    const QList<Output> outputs = connectedOutputs(display, true);
    int count = 0;
    XRRMonitorInfo* monitors
        = hasMonitors(display) ? XRRGetMonitors(display, DefaultRootWindow(display), True, &count) : nullptr;
    if (monitors && count > 0) {
        std::vector<Atom> atoms;
        for (int i = 0; i < count; ++i)
            atoms.push_back(monitors[i].name);
        std::vector<char*> names(atoms.size(), nullptr);
        const bool named = XGetAtomNames(display, atoms.data(), count, names.data());
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.width <= 0 || m.height <= 0)
                continue;
            // A monitor named after an output takes that output's id; one whose name matches none,
            // or could not be read, falls back to its atom.
            const quint32 output = named && names[size_t(i)] ? outputNamed(outputs, names[size_t(i)]) : 0;
            displays.append({ output ? output : kMonitorBit | quint32(m.name), QRect(m.x, m.y, m.width, m.height) });
        }
        for (char* name : names) {
            if (name)
                XFree(name);
        }
    } else {
        for (const Output& output : outputs) {
            if (!output.frame.isEmpty())
                displays.append({ quint32(output.id), output.frame });
        }
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return displays;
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
    // Fails when the pointer is on another X screen than this root, and the mask then says nothing
    // useful, so the base class answers instead.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return Displays::primaryButtonHeld();
    return (mask & Button1Mask) != 0;
}

} // namespace tolvane
