#pragma once

#include "platform/Pasteboard.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QMimeData;

namespace tolvane {

// The general pasteboard: the CLIPBOARD selection through QClipboard. X11 has one owner and one
// offer, so the items written are offered as one: each type from the first item that has it,
// and, when several items are written, an HTML form that holds them all in order (pictures
// embedded), so a rich-text application still receives the image and the text. The app owns the
// selection until another client takes it; the change count goes up on every clear and every
// change of owner. While the app owns CLIPBOARD or PRIMARY, a request for a target its offer
// does not hold is refused at once (Qt 6.4 answers it naming a property it never writes, and
// the requestor waits out its own time-out). Who owns the selection is what the X server names
// (XFixes), not what Qt believes: a claim stamped at Qt's own claim time takes it all the same,
// Qt ignores its SelectionClear and goes on answering that it owns the clipboard.
class LinuxPasteboard final : public QObject, public MemoryPasteboard {
    Q_OBJECT
public:
    LinuxPasteboard();
    ~LinuxPasteboard() override;

    int clearContents() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    bool setData(const QByteArray& data, const QString& type) override;
    std::vector<PasteboardItem> items() const override;
    // Our own items while we own the selection; else a reader of the owner's offer over an X
    // connection of its own, for a worker thread.
    std::shared_ptr<PasteboardReader> reader() const override;
    // PRIMARY, through QClipboard's selection.
    bool offerSelection(const QString& text) override;

    // The one offer for a list of items.
    static QMimeData* mimeDataFor(const std::vector<PasteboardItem>& items);

private:
    class Refusals;
    class OwnerWatch;

    void publish();
    void onClipboardChanged();
    // The server named a new owner (or none); ownedByUs: a window of Qt's connection.
    void onOwnerChanged(bool ownedByUs);
    void takeOthersChange();

    bool m_owned = false;
    bool m_publishing = false;
    // The offer last published, while Qt holds it.
    QPointer<QMimeData> m_offer;
    std::unique_ptr<Refusals> m_refusals;
    std::unique_ptr<OwnerWatch> m_ownerWatch;
};

} // namespace tolvane
