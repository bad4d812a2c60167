#include "platform/linux/LinuxPasteboard.h"

#include "platform/linux/X11Clients.h"
#include "platform/linux/X11SelectionReader.h"
#include "platform/linux/X11SelectionSender.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QSocketNotifier>
#include <cstdlib>
#include <map>
#include <xcb/xcb.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tolvane {

namespace {

// UTF-8 throughout: a photo's HTML is tens of megabytes, and text forms of it cost the GUI thread
// a tenth of a second each.
QByteArray htmlOf(const PasteboardItem& item)
{
    if (const auto html = item.data(PasteboardType::html))
        return *html;
    if (const auto png = item.data(PasteboardType::png))
        return "<img src=\"data:image/png;base64," + png->toBase64() + "\">";
    if (const auto text = item.data(PasteboardType::string))
        return "<span style=\"white-space: pre-wrap\">" + QString::fromUtf8(*text).toHtmlEscaped().toUtf8() + "</span>";
    return {};
}

// The HTML that holds every item in order.
QByteArray joinedHtml(const std::vector<PasteboardItem>& items)
{
    QByteArrayList parts;
    for (const auto& item : items)
        if (QByteArray part = htmlOf(item); !part.isEmpty())
            parts << std::move(part);
    return parts.join("<br>");
}

// What a client asking for a format is handed, made by `make` on any thread from data shared
// with the offer: nothing is converted or copied where it is taken. About `size` bytes.
struct OfferedData {
    qsizetype size = 0;
    std::function<QByteArray()> make;
};

// The one offer. The HTML that holds every item in order is joined only when a client asks for it:
// a photo's is tens of megabytes, and most pastes never read it. The primary selection offers a
// text alone, encoded only when asked.
class Offer final : public QMimeData {
public:
    explicit Offer(std::vector<PasteboardItem> items) : m_items(std::move(items)) { }
    explicit Offer(const QString& text) : m_text(text) { setText(text); }
    void offerHtml() { m_hasHtml = true; }

    bool hasFormat(const QString& type) const override
    {
        return (m_hasHtml && type == PasteboardType::html) || QMimeData::hasFormat(type);
    }
    QStringList formats() const override
    {
        QStringList types = QMimeData::formats();
        if (m_hasHtml && !types.contains(PasteboardType::html))
            types << PasteboardType::html;
        return types;
    }

    std::optional<OfferedData> offered(const QString& type) const
    {
        if (m_text && type == PasteboardType::string)
            return OfferedData { m_text->size(), [text = *m_text] { return text.toUtf8(); } };
        if (m_hasHtml && type == PasteboardType::html) {
            qsizetype size = 0;
            for (const auto& item : m_items)
                for (const auto& entry : item.entries())
                    size += entry.second.size();
            return OfferedData { size, [items = m_items] { return joinedHtml(items); } };
        }
        if (!QMimeData::hasFormat(type))
            return std::nullopt;
        const QByteArray bytes = QMimeData::data(type);
        return OfferedData { bytes.size(), [bytes] { return bytes; } };
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override
    {
        if (!m_hasHtml || type != PasteboardType::html)
            return QMimeData::retrieveData(type, preferred);
        if (!m_html)
            m_html = joinedHtml(m_items);
        return *m_html;
    }

private:
    std::vector<PasteboardItem> m_items;
    std::optional<QString> m_text;
    bool m_hasHtml = false;
    mutable std::optional<QByteArray> m_html;
};

} // namespace

// Answers requests for the app's own offers before Qt sees them, where Qt would answer wrongly
// or on the GUI thread:
// - a target the offer does not hold gets "no such target" (SelectionNotify of property None) at
//   once. Qt 6.4 names the requested property even when it writes nothing there, and a client
//   waits for data that never comes: Tk, asking for UTF8_STRING while a picture alone is offered,
//   waited 5 s and pasted the next offer's text.
// - data over `sentAsideBytes` goes out from the sender's thread and connection, in pieces. Qt
//   writes it through the GUI thread's connection, up to 16 MB at once, and the thread waits
//   until the server has read it all: 0.15–0.4 s for each piece of a 45 MB text on a busy machine.
// The targets held are those Qt lists for the offer (its TARGETS), taken whenever the offer
// changes, with the data of those it would hand over as the offer holds it (MULTIPLE, TIMESTAMP
// and the targets Qt converts stay Qt's); requests for a selection the app does not own go to Qt
// as they are.
class LinuxPasteboard::Refusals final : public QAbstractNativeEventFilter {
public:
    // An answer of this size goes into the connection's socket buffer at once.
    static constexpr qsizetype sentAsideBytes = 64 * 1024;

    explicit Refusals(xcb_connection_t* connection) : m_connection(connection)
    {
        m_selections[clipboardAtom()] = QClipboard::Clipboard;
        m_selections[XCB_ATOM_PRIMARY] = QClipboard::Selection;
        QClipboard* clipboard = QGuiApplication::clipboard();
        QObject::connect(clipboard, &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) { takeOffer(mode); });
        for (QClipboard::Mode mode : { QClipboard::Clipboard, QClipboard::Selection })
            takeOffer(mode);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Refusals() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST)
            return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        const auto selection = m_selections.find(request->selection);
        if (selection == m_selections.end())
            return false;
        const std::optional<Held>& held = m_held[selection->second];
        if (!held)
            return false;
        if (held->targets.contains(request->target))
            return sentAside(*held, *request);
        xcb_selection_notify_event_t refusal {};
        refusal.response_type = XCB_SELECTION_NOTIFY;
        refusal.time = request->time;
        refusal.requestor = request->requestor;
        refusal.selection = request->selection;
        refusal.target = request->target;
        refusal.property = XCB_NONE;
        xcb_send_event(m_connection, false, request->requestor, XCB_EVENT_MASK_NO_EVENT,
            reinterpret_cast<const char*>(&refusal));
        xcb_flush(m_connection);
        return true;
    }

private:
    struct Held {
        QSet<xcb_atom_t> targets;
        // The targets whose data Qt would hand over as the offer holds it.
        std::map<xcb_atom_t, OfferedData> data;
    };

    xcb_atom_t clipboardAtom() { return intern({ QByteArrayLiteral("CLIPBOARD") }).value(0, XCB_ATOM_NONE); }

    // The targets Qt answers for its offer of that selection while the app owns it; none (no
    // refusals) otherwise.
    void takeOffer(QClipboard::Mode mode)
    {
        std::optional<Held>& held = m_held[mode];
        held.reset();
        QClipboard* clipboard = QGuiApplication::clipboard();
        const bool owned = mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
        const QMimeData* offer = owned ? clipboard->mimeData(mode) : nullptr;
        // Another client took the selection meanwhile: Qt hands out its reader of their offer,
        // whose formats would be asked of them on this thread. A picture offered as a QImage is
        // offered in every format Qt can write. Both are left to Qt.
        if (!offer || offer->inherits("QInternalMimeData") || offer->hasImage())
            return;
        const auto* ours = dynamic_cast<const Offer*>(offer);
        QByteArrayList names { "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS" };
        // Beside each name, the data Qt would hand a client asking for it, where it hands over the
        // offer's bytes as they are (as Latin-1 for STRING and TEXT).
        std::vector<std::optional<OfferedData>> data(names.size());
        for (const QString& format : offer->formats()) {
            const std::optional<OfferedData> offered = ours ? ours->offered(format) : std::nullopt;
            names << format.toLatin1();
            data.push_back(format == QLatin1String("application/x-color") ? std::nullopt : offered);
            if (format == QLatin1String("text/plain")) {
                names << "UTF8_STRING" << "STRING" << "TEXT";
                data.push_back(offered);
                for (int latin1 = 0; latin1 < 2; ++latin1)
                    data.push_back(offered ? std::optional(asLatin1(*offered)) : std::nullopt);
            } else if (format == QLatin1String("text/uri-list")) {
                names << "text/x-moz-url" << "text/plain";
                data.resize(names.size());
            } else if (format == QLatin1String("image/ppm")) {
                names << "PIXMAP";
                data.resize(names.size());
            } else if (format == QLatin1String("image/pbm")) {
                names << "BITMAP";
                data.resize(names.size());
            }
        }
        const QList<xcb_atom_t> atoms = intern(names);
        if (atoms.size() != names.size())
            return;
        held = Held { QSet<xcb_atom_t>(atoms.begin(), atoms.end()), {} };
        for (qsizetype i = 0; i < atoms.size(); ++i)
            if (data[size_t(i)])
                held->data.insert_or_assign(atoms[i], *data[size_t(i)]);
    }

    // Whether the request went to the sender: a target whose data is large and as the offer holds it.
    bool sentAside(const Held& held, const xcb_selection_request_event_t& request)
    {
        const auto data = held.data.find(request.target);
        if (data == held.data.end() || data->second.size <= sentAsideBytes || !m_sender.isOpen())
            return false;
        // A client of before ICCCM names no property: the target's own, as Qt takes it.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        m_sender.send({ request.requestor, request.selection, request.target, property, request.time },
            data->second.make);
        return true;
    }

    static OfferedData asLatin1(const OfferedData& utf8)
    {
        return { utf8.size, [make = utf8.make] { return QString::fromUtf8(make()).toLatin1(); } };
    }

    // The names' atoms, in order; fewer when the server did not answer.
    QList<xcb_atom_t> intern(const QByteArrayList& names)
    {
        QList<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray& name : names)
            cookies << xcb_intern_atom(m_connection, false, quint16(name.size()), name.constData());
        QList<xcb_atom_t> atoms;
        for (const xcb_intern_atom_cookie_t cookie : cookies)
            if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr)) {
                atoms << reply->atom;
                std::free(reply);
            }
        return atoms;
    }

    xcb_connection_t* m_connection;
    X11SelectionSender m_sender;
    QObject m_context;
    std::map<xcb_atom_t, QClipboard::Mode> m_selections;
    std::map<QClipboard::Mode, std::optional<Held>> m_held;
};

// Tells whenever the X server names a new owner of CLIPBOARD (or none), through XFixes on a
// connection of its own read on the GUI thread, and whether that owner is a window of Qt's
// connection (its ids share the connection's resource base).
class LinuxPasteboard::OwnerWatch final {
public:
    OwnerWatch(xcb_connection_t* qt, std::function<void(bool ownedByUs)> changed) : m_changed(std::move(changed))
    {
        const xcb_setup_t* setup = xcb_get_setup(qt);
        m_base = setup->resource_id_base;
        m_mask = setup->resource_id_mask;
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        x11::ignoreErrorsOn(m_display);
        int errorBase = 0;
        if (!XFixesQueryExtension(m_display, &m_eventBase, &errorBase)) {
            close();
            return;
        }
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_clipboard,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        XFlush(m_display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }
    ~OwnerWatch() { close(); }

    bool isWatching() const { return m_notifier != nullptr; }

private:
    void close()
    {
        m_notifier.reset();
        if (m_display) {
            x11::forgetDisplay(m_display);
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
    }

    void readEvents()
    {
        // Asking for the owner reads the socket too: events it queued are not told of again.
        while (XPending(m_display) > 0) {
            bool changed = false;
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_eventBase + XFixesSelectionNotify
                    && reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection == m_clipboard)
                    changed = true;
            }
            if (!changed)
                return;
            // The owner now: the events of one change (an owner leaving, another arriving) count once.
            const Window owner = XGetSelectionOwner(m_display, m_clipboard);
            m_changed(owner != None && (owner & ~Window(m_mask)) == m_base);
        }
    }

    std::function<void(bool)> m_changed;
    Display* m_display = nullptr;
    Atom m_clipboard = None;
    int m_eventBase = 0;
    std::uint32_t m_base = 0;
    std::uint32_t m_mask = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

LinuxPasteboard::LinuxPasteboard()
{
    x11::installErrorFilter();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        m_refusals = std::make_unique<Refusals>(x11->connection());
        m_ownerWatch = std::make_unique<OwnerWatch>(x11->connection(), [this](bool ours) { onOwnerChanged(ours); });
        if (!m_ownerWatch->isWatching())
            m_ownerWatch.reset();
    }
    // Without XFixes, Qt's word on changes.
    if (!m_ownerWatch)
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &LinuxPasteboard::onClipboardChanged);
}

LinuxPasteboard::~LinuxPasteboard() = default;

QMimeData* LinuxPasteboard::mimeDataFor(const std::vector<PasteboardItem>& items)
{
    auto* mime = new Offer(items);
    bool hasHtml = false;
    for (const auto& item : items) {
        for (const auto& [type, data] : item.entries()) {
            if (type == PasteboardType::html) {
                hasHtml = true;
            } else if (mime->hasFormat(type)) {
                continue;
            } else {
                // Text too goes as its UTF-8, which Qt offers under every text target X11 clients
                // ask for and hands them as it is: made a string here, tens of megabytes held the
                // GUI thread half a second, and again at every request.
                mime->setData(type, data);
            }
        }
    }
    if (hasHtml)
        mime->offerHtml();
    return mime;
}

int LinuxPasteboard::clearContents()
{
    const int count = MemoryPasteboard::clearContents();
    publish();
    return count;
}

bool LinuxPasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    MemoryPasteboard::writeItems(items);
    publish();
    return true;
}

bool LinuxPasteboard::setData(const QByteArray& data, const QString& type)
{
    MemoryPasteboard::setData(data, type);
    publish();
    return true;
}

void LinuxPasteboard::publish()
{
    m_publishing = true;
    QMimeData* offer = mimeDataFor(m_items);
    m_offer = offer;
    QGuiApplication::clipboard()->setMimeData(offer, QClipboard::Clipboard);
    m_publishing = false;
    m_owned = true;
}

void LinuxPasteboard::onClipboardChanged()
{
    // Our own offers announce themselves too (at once, or later as the server's notice).
    if (m_publishing || (m_owned && QGuiApplication::clipboard()->ownsClipboard()))
        return;
    takeOthersChange();
}

void LinuxPasteboard::onOwnerChanged(bool ownedByUs)
{
    // Our own offer still; a copy in one of the app's own fields is a change like another app's.
    if (m_publishing || (ownedByUs && m_owned && m_offer
                            && QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == m_offer.data()))
        return;
    takeOthersChange();
}

void LinuxPasteboard::takeOthersChange()
{
    m_owned = false;
    m_items.clear();
    ++m_changeCount;
    notifyChanged();
}

bool LinuxPasteboard::offerSelection(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return false;
    // Offered as the text it is: made UTF-8 only for a client that asks, and off this thread when it
    // is long.
    clipboard->setMimeData(new Offer(text), QClipboard::Selection);
    return true;
}

std::shared_ptr<PasteboardReader> LinuxPasteboard::reader() const
{
    if (m_owned)
        return MemoryPasteboard::reader();
    return std::make_shared<X11SelectionReader>();
}

std::vector<PasteboardItem> LinuxPasteboard::items() const
{
    if (m_owned)
        return m_items;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || mime->formats().isEmpty())
        return {};
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
        if (format == QLatin1String("application/x-qt-image"))
            continue; // Qt's own alias of the image types
        if (format == PasteboardType::string || format.startsWith(QLatin1String("text/plain;")))
            item.setData(PasteboardType::string, mime->text().toUtf8());
        else
            item.setData(format, mime->data(format));
    }
    return { item };
}

} // namespace tolvane
