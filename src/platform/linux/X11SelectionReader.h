#pragma once

#include "platform/Pasteboard.h"

#include <QHash>

typedef struct _XDisplay Display;

namespace tolvane {

// Reads another client's CLIPBOARD offer on an X connection of its own, opened on first use on
// the thread that reads (never the GUI thread's): TARGETS, then only the offered targets asked
// for, large ones through INCR. A target over 64 MiB, or one whose owner leaves 3 s without an
// answer (the target, or its next INCR chunk), counts as absent and is logged by name only. Each
// answer is kept, so a target is fetched once per reader. The owner is the process behind the
// owner window (X-Resource), known by the class of one of its top-level windows, else by its
// process name; when that process is gone, the application whose live processes inherited its
// connection: named when there is one, candidates when there are several, undetermined when the
// lookup cannot answer within ownerLookupMs. One thread at a time.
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

private:
    bool open();
    PasteboardOwner describeProcess(qint64 pid) const;
    // The application whose processes hold connections inherited across a fork, the candidates
    // when they are of several, undetermined when the lookup cannot answer; none when no process
    // holds one.
    std::optional<PasteboardOwner> inheritorOfConnection() const;
    // The property's bytes (32-bit items as 4 bytes each); none when the owner refused or timed out.
    std::optional<QByteArray> convert(unsigned long target, const QString& name, unsigned long* type, int* format);

    Display* m_display = nullptr;
    unsigned long m_window = 0;
    bool m_opened = false;
    std::optional<QStringList> m_types;
    QHash<QString, std::optional<QByteArray>> m_data;
    std::optional<std::optional<PasteboardOwner>> m_owner;
};

} // namespace tolvane
