#pragma once

#include "platform/Pasteboard.h"

#include <QDeadlineTimer>
#include <QHash>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace tolvane {

// Reads another client's CLIPBOARD offer on an X connection of its own, opened on first use on
// the thread that reads (never the GUI thread's): TARGETS, then only the offered targets asked
// for, large ones through INCR. A target over 64 MiB, or one whose owner leaves 3 s without an
// answer (the target, or its next INCR chunk), counts as absent and is logged by name only. Each
// answer is kept, so a target is fetched once per reader. The owner window and the server's time
// are taken when the connection opens, before anything is asked: every target is asked for at
// that time, the owner is looked up from that window, and ownerHeld() tells whether the selection
// changed hands since. The owner is the process behind the owner window (X-Resource), known by
// the class of one of its top-level windows, else by its process name; when that process is
// gone, the application whose live processes inherited its connection: named when there is one,
// candidates when there are several, undetermined when none is found or the lookup cannot answer
// within ownerLookupMs. Undetermined too when the server names no process for the window (a
// display reached over TCP). One thread at a time.
class X11SelectionReader final : public PasteboardReader {
public:
    static constexpr qint64 maxBytes = 64LL * 1024 * 1024;
    static constexpr int timeoutMs = 3000;
    // The bound of the look through every process's descriptors (slow on a desktop holding tens
    // of thousands), and how long an empty answer is asked again: just after the parent exits,
    // the process that kept its connection may not show it yet.
    static inline int ownerLookupMs = 2000;
    static constexpr int heirShowsMs = 250;

    X11SelectionReader();
    ~X11SelectionReader() override;

    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<PasteboardOwner> owner() override;
    bool ownerHeld() override;

private:
    bool open();
    // The server's current time, through a property change on our window; CurrentTime when it
    // does not come.
    unsigned long serverTime();
    // Waits for an event the predicate accepts; false when the deadline passes first. Notes any
    // change of the selection's owner met on the way.
    template <typename Predicate>
    bool waitForEvent(const QDeadlineTimer& deadline, XEvent& event, Predicate accept);
    void noteOwnerChange(const XEvent& event);
    PasteboardOwner describeProcess(qint64 pid) const;
    // The application whose processes hold connections inherited across a fork, the candidates
    // when they are of several; undetermined when no process holds one or the lookup cannot answer.
    PasteboardOwner inheritorOfConnection() const;
    // The property's bytes (32-bit items as 4 bytes each); none when the owner refused or timed out.
    std::optional<QByteArray> convert(unsigned long target, const QString& name, unsigned long* type, int* format);

    Display* m_display = nullptr;
    unsigned long m_window = 0;
    bool m_opened = false;
    // The selection's owner and the server's time when the connection opened.
    unsigned long m_ownerWindow = 0;
    unsigned long m_time = 0;
    // The first event number of XFixes, which tells of every change of the owner; -1 without it.
    int m_fixesEvents = -1;
    bool m_ownerChanged = false;
    std::optional<QStringList> m_types;
    QHash<QString, std::optional<QByteArray>> m_data;
    std::optional<std::optional<PasteboardOwner>> m_owner;
};

} // namespace tolvane
