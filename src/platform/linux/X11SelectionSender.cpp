#include "platform/linux/X11SelectionSender.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tolvane {

class X11SelectionSender::Worker {
public:
    Worker()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_incr = intern("INCR");
        // The server's largest request, less the request's own header.
        const qsizetype largest = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
        m_piece = std::clamp(largest, qsizetype(4096), pieceBytes);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_incr == XCB_ATOM_NONE || m_wake < 0)
            return;
        m_open = true;
        m_thread = std::thread([this] { run(); });
    }
    ~Worker()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            wake();
            m_thread.join();
        }
        if (m_wake >= 0)
            close(m_wake);
        xcb_disconnect(m_connection);
    }

    // A connection the server has closed answers nothing more: Qt answers then.
    bool isOpen() const { return m_open && !xcb_connection_has_error(m_connection); }

    void send(const Request& request, std::function<QByteArray()> make)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back({ request, std::move(make) });
        }
        wake();
    }

private:
    struct Job {
        Request request;
        std::function<QByteArray()> make;
    };
    // An INCR transfer: the requestor deletes the property to take each piece.
    struct Transfer {
        Request request;
        QByteArray data;
        qsizetype sent = 0;
        QDeadlineTimer giveUp;
        // The sequence number of this connection's first request for it: news of the window from
        // before is about an earlier transfer there, or another window of the same id.
        uint32_t firstRequest = 0;
    };

    // Whether an event or error of that sequence number came after the transfer's first request.
    static bool isSince(uint32_t sequence, const Transfer& transfer)
    {
        return int32_t(sequence - transfer.firstRequest) >= 0;
    }

    xcb_atom_t intern(const char* name)
    {
        const auto cookie = xcb_intern_atom(m_connection, false, uint16_t(strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof one);
    }

    void run()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            std::deque<Job> jobs;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                jobs.swap(m_jobs);
            }
            for (Job& job : jobs)
                start(job.request, job.make());
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                std::free(event);
            }
            for (auto t = m_transfers.begin(); t != m_transfers.end();)
                t = t->giveUp.hasExpired() ? end(t) : std::next(t);
            xcb_flush(m_connection);
            // Events read in while the pieces went out wait in the queue, not on the socket.
            if (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection)) {
                handle(event);
                std::free(event);
                continue;
            }
            if (xcb_connection_has_error(m_connection))
                m_transfers.clear(); // and only the stop is waited for
            int timeout = -1;
            for (const Transfer& transfer : m_transfers) {
                const qint64 left = transfer.giveUp.remainingTime();
                timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
            }
            pollfd fds[2] = { { xcb_connection_has_error(m_connection) ? -1 : fd, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            poll(fds, 2, timeout);
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
        }
    }

    void start(const Request& request, const QByteArray& data)
    {
        // A requestor that went away mid-transfer left it behind; a window id is used again once
        // its client is gone (a client that reads next often gets the same one), and the old
        // transfer would hand the new requestor the rest of its data on the next delete there.
        for (auto t = m_transfers.begin(); t != m_transfers.end();)
            t = t->request.requestor == request.requestor && t->request.property == request.property ? end(t)
                                                                                                     : std::next(t);
        if (data.size() <= m_piece) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                request.target, 8, uint32_t(data.size()), data.constData());
            notify(request);
            return;
        }
        // The deletes that ask for each piece are told to this connection alone; asked for before
        // the requestor can make the first.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        const xcb_void_cookie_t first
            = xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t size = uint32_t(std::min<qsizetype>(data.size(), UINT32_MAX));
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_incr, 32, 1,
            &size);
        notify(request);
        m_transfers.push_back({ request, data, 0, QDeadlineTimer(giveUpMs), first.sequence });
    }

    void notify(const Request& request)
    {
        xcb_selection_notify_event_t notice {};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.time = request.time;
        notice.requestor = request.requestor;
        notice.selection = request.selection;
        notice.target = request.target;
        notice.property = request.property;
        xcb_send_event(m_connection, false, request.requestor, XCB_EVENT_MASK_NO_EVENT,
            reinterpret_cast<const char*>(&notice));
    }

    void handle(const xcb_generic_event_t* event)
    {
        const uint8_t type = event->response_type & ~0x80;
        if (type == 0) {
            // The requestor's window is gone: its transfers with it.
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            for (auto t = m_transfers.begin(); t != m_transfers.end();)
                t = t->request.requestor == error->resource_id && isSince(error->full_sequence, *t) ? end(t)
                                                                                                    : std::next(t);
            return;
        }
        if (type != XCB_PROPERTY_NOTIFY)
            return;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->state != XCB_PROPERTY_DELETE)
            return;
        // A delete from before the transfer's first request asked for a piece of an earlier one
        // into the same property.
        const uint32_t sequence = event->full_sequence;
        const auto t = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer& transfer) {
            return transfer.request.requestor == change->window && transfer.request.property == change->atom
                && isSince(sequence, transfer);
        });
        if (t == m_transfers.end())
            return;
        // Each piece once the last is taken, then a piece of no bytes for the end.
        const qsizetype piece = std::min(m_piece, t->data.size() - t->sent);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, t->request.requestor, t->request.property,
            t->request.target, 8, uint32_t(piece), t->data.constData() + t->sent);
        if (piece == 0) {
            end(t);
            return;
        }
        t->sent += piece;
        t->giveUp = QDeadlineTimer(giveUpMs);
    }

    // Drops the transfer; stops hearing of its window's properties once no other transfer goes there.
    std::list<Transfer>::iterator end(std::list<Transfer>::iterator transfer)
    {
        const uint32_t window = transfer->request.requestor;
        const auto next = m_transfers.erase(transfer);
        if (std::none_of(m_transfers.begin(), m_transfers.end(),
                [&](const Transfer& other) { return other.request.requestor == window; })) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
        }
        return next;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    qsizetype m_piece = pieceBytes;
    int m_wake = -1;
    bool m_open = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    // Thread only.
    std::list<Transfer> m_transfers;
};

X11SelectionSender::X11SelectionSender() : m_worker(std::make_unique<Worker>()) { }

X11SelectionSender::~X11SelectionSender() = default;

bool X11SelectionSender::isOpen() const { return m_worker->isOpen(); }

void X11SelectionSender::send(const Request& request, std::function<QByteArray()> make)
{
    m_worker->send(request, std::move(make));
}

} // namespace tolvane
