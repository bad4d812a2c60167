#include "platform/linux/X11SelectionReader.h"

#include "app/Logger.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11ConnectionHolders.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <vector>

namespace tolvane {

namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Appends a property's items as bytes; 32-bit items come from Xlib as longs.
void appendItems(QByteArray& out, const unsigned char* data, unsigned long count, int format)
{
    if (format == 8) {
        out.append(reinterpret_cast<const char*>(data), qsizetype(count));
    } else if (format == 16) {
        const auto* items = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < count; ++i)
            out.append(reinterpret_cast<const char*>(&items[i]), 2);
    } else if (format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            const quint32 value = quint32(items[i]);
            out.append(reinterpret_cast<const char*>(&value), 4);
        }
    }
}

// Reads and deletes the whole property; false when it cannot be read.
bool takeProperty(Display* display, Window window, Atom property, QByteArray& out, Atom* type, int* format,
    unsigned long* size)
{
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Lengths are in 32-bit units; ask for everything at once.
    if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, type, format, &count,
            &after, &data)
        != Success)
        return false;
    if (data) {
        appendItems(out, data, count, *format);
        XFree(data);
    }
    if (size)
        *size = count;
    return true;
}

} // namespace

X11SelectionReader::X11SelectionReader() = default;

X11SelectionReader::~X11SelectionReader()
{
    if (m_display) {
        if (m_window)
            XDestroyWindow(m_display, m_window);
        x11::forgetDisplay(m_display);
        XCloseDisplay(m_display);
    }
}

bool X11SelectionReader::open()
{
    if (m_opened)
        return m_display != nullptr;
    m_opened = true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    x11::ignoreErrorsOn(m_display);
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_window, PropertyChangeMask);
    // Told of every change of owner from here on, before the owner is read: whatever is read
    // later is known to be this owner's, or the read is known to be spoilt.
    const Atom selection = atom(m_display, "CLIPBOARD");
    int errorBase = 0;
    if (XFixesQueryExtension(m_display, &m_fixesEvents, &errorBase)) {
        XFixesSelectSelectionInput(m_display, m_window, selection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
    } else {
        m_fixesEvents = -1;
    }
    m_ownerWindow = XGetSelectionOwner(m_display, selection);
    // Asked at a time the owner held the selection, an owner that came later refuses (as X
    // clients should) instead of handing over its own copy.
    m_time = serverTime();
    return true;
}

template <typename Predicate>
bool X11SelectionReader::waitForEvent(const QDeadlineTimer& deadline, XEvent& event, Predicate accept)
{
    for (;;) {
        while (XPending(m_display)) {
            XNextEvent(m_display, &event);
            noteOwnerChange(event);
            if (accept(event))
                return true;
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return false;
        pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
        ::poll(&fd, 1, int(std::min<qint64>(remaining, 100)));
    }
}

void X11SelectionReader::noteOwnerChange(const XEvent& event)
{
    if (m_fixesEvents >= 0 && event.type == m_fixesEvents + XFixesSelectionNotify)
        m_ownerChanged = true;
}

unsigned long X11SelectionReader::serverTime()
{
    // A zero-length append changes nothing but is announced with the server's time.
    const Atom stamp = atom(m_display, "TOLVANE_TIME");
    XChangeProperty(m_display, m_window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(m_display);
    XEvent event;
    if (!waitForEvent(QDeadlineTimer(timeoutMs), event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == m_window && e.xproperty.atom == stamp;
        }))
        return CurrentTime;
    return event.xproperty.time;
}

bool X11SelectionReader::ownerHeld()
{
    if (!m_display)
        return true; // nothing was read
    // Every notice the server sent before this answer is in the queue once it comes.
    const Window owner = XGetSelectionOwner(m_display, atom(m_display, "CLIPBOARD"));
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        noteOwnerChange(event);
    }
    return !m_ownerChanged && owner == m_ownerWindow;
}

std::optional<QByteArray> X11SelectionReader::convert(unsigned long target, const QString& name, unsigned long* type,
    int* format)
{
    if (!open())
        return std::nullopt;
    Display* d = m_display;
    const Atom selection = atom(d, "CLIPBOARD");
    const Atom property = atom(d, "TOLVANE_SELECTION");
    const Atom incr = atom(d, "INCR");
    // Each answer of the owner has its own time: a large target that keeps coming in chunks is
    // read however busy the machine, an owner that goes silent is left.
    QDeadlineTimer deadline(timeoutMs);
    const auto late = [&] {
        logs::clipboard.info(QStringLiteral("The clipboard's %1 was not delivered: its owner gave no answer for %2 s")
                                 .arg(name)
                                 .arg(timeoutMs / 1000));
        return std::nullopt;
    };
    const auto tooLarge = [&] {
        logs::clipboard.info(QStringLiteral("The clipboard's %1 is over %2 MiB: not read").arg(name).arg(maxBytes >> 20));
        XDeleteProperty(d, m_window, property);
        XFlush(d);
        return std::nullopt;
    };

    XDeleteProperty(d, m_window, property);
    XConvertSelection(d, selection, target, property, m_window, m_time);
    XFlush(d);
    XEvent event;
    const bool notified = waitForEvent(deadline, event, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == m_window && e.xselection.selection == selection;
    });
    if (!notified)
        return late();
    if (event.xselection.property == None)
        return std::nullopt;

    // The size first, so nothing over the limit is ever fetched.
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* probe = nullptr;
    if (XGetWindowProperty(d, m_window, property, 0, 0, False, AnyPropertyType, &actualType, &actualFormat, &count,
            &after, &probe)
        != Success)
        return std::nullopt;
    if (probe)
        XFree(probe);

    QByteArray bytes;
    if (actualType != incr) {
        if (qint64(after) > maxBytes)
            return tooLarge();
        if (!takeProperty(d, m_window, property, bytes, &actualType, &actualFormat, nullptr))
            return std::nullopt;
        *type = actualType;
        *format = actualFormat;
        return bytes;
    }

    // INCR: the value is a lower bound of the size; deleting it asks for the first chunk.
    QByteArray bound;
    Atom boundType = None;
    int boundFormat = 0;
    takeProperty(d, m_window, property, bound, &boundType, &boundFormat, nullptr);
    if (bound.size() >= 4 && qint64(*reinterpret_cast<const quint32*>(bound.constData())) > maxBytes)
        return tooLarge();
    XFlush(d);
    for (;;) {
        const bool chunk = waitForEvent(deadline, event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == m_window && e.xproperty.atom == property
                && e.xproperty.state == PropertyNewValue;
        });
        if (!chunk)
            return late();
        unsigned long items = 0;
        const qsizetype before = bytes.size();
        if (!takeProperty(d, m_window, property, bytes, &actualType, &actualFormat, &items))
            return std::nullopt;
        XFlush(d);
        if (items == 0 && bytes.size() == before)
            break;
        if (bytes.size() > maxBytes)
            return tooLarge();
        deadline = QDeadlineTimer(timeoutMs);
    }
    *type = actualType;
    *format = actualFormat;
    return bytes;
}

QStringList X11SelectionReader::types()
{
    if (m_types)
        return *m_types;
    m_types = QStringList();
    if (!open())
        return *m_types;
    Atom type = None;
    int format = 0;
    const auto bytes = convert(atom(m_display, "TARGETS"), QStringLiteral("TARGETS"), &type, &format);
    if (!bytes || format != 32)
        return *m_types;
    std::vector<Atom> atoms;
    for (qsizetype i = 0; i + 4 <= bytes->size(); i += 4)
        atoms.push_back(Atom(*reinterpret_cast<const quint32*>(bytes->constData() + i)));
    if (atoms.empty())
        return *m_types;
    std::vector<char*> names(atoms.size(), nullptr);
    if (XGetAtomNames(m_display, atoms.data(), int(atoms.size()), names.data())) {
        for (char* name : names) {
            if (!name)
                continue;
            const QString type = QString::fromUtf8(name);
            if (!m_types->contains(type))
                *m_types << type;
            XFree(name);
        }
    }
    return *m_types;
}

std::optional<QByteArray> X11SelectionReader::data(const QString& type)
{
    if (const auto it = m_data.constFind(type); it != m_data.constEnd())
        return *it;
    std::optional<QByteArray> bytes;
    // Owners answer targets they never offered (Qt with an empty value): ask only for offered ones.
    if (types().contains(type) && open()) {
        Atom actualType = None;
        int format = 0;
        bytes = convert(atom(m_display, type.toUtf8().constData()), type, &actualType, &format);
    }
    m_data.insert(type, bytes);
    return bytes;
}

std::optional<PasteboardOwner> X11SelectionReader::owner()
{
    if (m_owner)
        return *m_owner;
    m_owner = std::optional<PasteboardOwner>();
    if (!open() || m_ownerWindow == None)
        return std::nullopt;
    // Owner windows of toolkits and tools carry no class or process id of their own.
    const auto pid = x11::clientPid(m_display, m_ownerWindow);
    if (!pid) {
        // The server knows the process of local clients only (none over TCP, none without
        // X-Resource), and of none that has left: the copy may be any application's.
        PasteboardOwner unknown;
        unknown.undetermined = true;
        if (XGetSelectionOwner(m_display, atom(m_display, "CLIPBOARD")) != m_ownerWindow)
            unknown.why = QStringLiteral("its owner left before it could be looked up");
        else
            unknown.why = QStringLiteral("the X server names no process for the clipboard's owner (it names none for "
                                         "clients that reach it over TCP)");
        *m_owner = unknown;
        return unknown;
    }
    PasteboardOwner owner = describeProcess(*pid);
    // The server notes the process that opened the connection: a tool that forked to keep
    // serving its copy (xclip, xsel) leaves a parent that is gone by now.
    if (x11::processIsGone(*pid))
        owner = inheritorOfConnection();
    *m_owner = owner;
    return owner;
}

PasteboardOwner X11SelectionReader::describeProcess(qint64 pid) const
{
    PasteboardOwner owner;
    owner.pid = pid;
    owner.identifier = x11::classOfProcess(m_display, pid);
    if (owner.identifier.isEmpty())
        owner.identifier = x11::processName(pid);
    owner.name = owner.identifier;
    return owner;
}

PasteboardOwner X11SelectionReader::inheritorOfConnection() const
{
    QElapsedTimer elapsed;
    elapsed.start();
    const QDeadlineTimer deadline(ownerLookupMs);
    std::optional<QList<qint64>> holders;
    for (;;) {
        holders = x11::processesHoldingInheritedConnections(m_display, deadline);
        if (!holders || !holders->isEmpty() || elapsed.elapsed() >= heirShowsMs || deadline.remainingTime() < 10)
            break;
        QThread::msleep(10);
    }
    // Either way the copy may be any application's: the heir may be of another user, or gone
    // because the selection changed hands meanwhile.
    if (!holders) {
        PasteboardOwner unknown;
        unknown.undetermined = true;
        unknown.why = QStringLiteral("its owner has exited and the look for the process holding its connection "
                                     "could not finish within %1 ms")
                          .arg(ownerLookupMs);
        logs::clipboard.info(QStringLiteral("The clipboard's owner is undetermined: %1").arg(unknown.why));
        return unknown;
    }
    if (holders->isEmpty()) {
        PasteboardOwner unknown;
        unknown.undetermined = true;
        unknown.why = QStringLiteral("its owner has exited and no process holding its connection was found");
        logs::clipboard.info(QStringLiteral("The clipboard's owner is undetermined: %1").arg(unknown.why));
        return unknown;
    }
    // Only an answer that points at one application names the copy.
    PasteboardOwner found;
    for (const qint64 pid : *holders) {
        const PasteboardOwner holder = describeProcess(pid);
        if (holder.identifier.isEmpty()) {
            PasteboardOwner unknown;
            unknown.undetermined = true;
            unknown.why = QStringLiteral("its owner has exited and a process holding an inherited connection cannot be "
                                         "named");
            logs::clipboard.info(QStringLiteral("The clipboard's owner is undetermined: %1").arg(unknown.why));
            return unknown;
        }
        if (found.pid == 0)
            found = holder;
        if (!found.candidates.contains(holder.identifier))
            found.candidates << holder.identifier;
    }
    if (found.candidates.size() == 1) {
        found.candidates.clear();
        return found;
    }
    logs::clipboard.info(QStringLiteral("The clipboard's owner has exited and processes of %1 hold inherited connections")
                             .arg(found.candidates.join(QStringLiteral(", "))));
    found.candidates.sort();
    PasteboardOwner several;
    several.candidates = found.candidates;
    return several;
}

} // namespace tolvane
