#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane {

// Pasteboard types, as MIME types.
namespace PasteboardType {
inline const QString png = QStringLiteral("image/png");
inline const QString tiff = QStringLiteral("image/tiff");
inline const QString string = QStringLiteral("text/plain");
inline const QString rtf = QStringLiteral("text/rtf");
// Rich text with embedded images (an image, or an image followed by text).
inline const QString html = QStringLiteral("text/html");
} // namespace PasteboardType

// One entry of a pasteboard: data under one or more types, in the order they were added.
class PasteboardItem {
public:
    // Replaces the data of a type already present (keeping its place), else adds the type last.
    void setData(const QString& type, const QByteArray& data);
    std::optional<QByteArray> data(const QString& type) const;
    QStringList types() const;
    bool isEmpty() const { return m_entries.empty(); }

    const std::vector<std::pair<QString, QByteArray>>& entries() const { return m_entries; }
    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;

private:
    std::vector<std::pair<QString, QByteArray>> m_entries;
};

// The application that owns an offer: its process id (0 when unknown), its identifier (the window
// class on X11) and the name shown for it. Either text may be empty when it cannot be found.
// When the process that took the offer has exited (a tool that forked to serve it), the owner is
// the one application that kept its connection; when processes of several applications may have
// kept it, the identifier is empty and candidates names them all; when who kept it could not be
// found out, or the owner's process cannot be looked up at all, the identifier is empty,
// undetermined is set and why says so (for the log).
struct PasteboardOwner {
    qint64 pid = 0;
    QString identifier;
    QString name;
    QStringList candidates {};
    bool undetermined = false;
    QString why {};
    friend bool operator==(const PasteboardOwner&, const PasteboardOwner&) = default;
};

// One read of the pasteboard's current offer, made on the GUI thread and used on one worker
// thread: the offered types, the data of a type, the owner. A reader may block (another client
// answers slowly) but never for long; a type it cannot deliver, or one too large, is absent.
class PasteboardReader {
public:
    virtual ~PasteboardReader() = default;
    // The offered types, in the owner's order. Empty when nothing is offered.
    virtual QStringList types() = 0;
    virtual std::optional<QByteArray> data(const QString& type) = 0;
    // The owner of the offer as it was when the read began.
    virtual std::optional<PasteboardOwner> owner() = 0;
    // Asked after the last read of data: whether the offer has stayed with that owner all along.
    // When not, what was read may be the next owner's.
    virtual bool ownerHeld() { return true; }
};

// A reader over a copy of items: types in the order met across the items, each type's data from
// the first item that has it (as an X11 offer merges them).
class MemoryPasteboardReader final : public PasteboardReader {
public:
    MemoryPasteboardReader(std::vector<PasteboardItem> items, std::optional<PasteboardOwner> owner)
        : m_items(std::move(items)), m_owner(std::move(owner))
    {
    }
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<PasteboardOwner> owner() override { return m_owner; }

private:
    std::vector<PasteboardItem> m_items;
    std::optional<PasteboardOwner> m_owner;
};

// A pasteboard: items of typed data and a change count that goes up whenever its owner changes
// or its contents are cleared, by this app or by another one.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual int changeCount() const = 0;
    // Empties the pasteboard and makes this app its owner; answers the new change count.
    virtual int clearContents() = 0;
    // Adds items after those written since the last clear. False when the pasteboard refuses.
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
    // Sets data of one type on the first item, making that item when there is none.
    virtual bool setData(const QByteArray& data, const QString& type) = 0;
    virtual std::vector<PasteboardItem> items() const = 0;

    // A reader of the current offer, to be used off the GUI thread.
    virtual std::shared_ptr<PasteboardReader> reader() const;
    // Offers the text as the primary selection too, where the system has one (X11's PRIMARY,
    // which xterm pastes with Shift+Insert); false where there is none. Not a change of the
    // pasteboard: its items and change count stay.
    virtual bool offerSelection(const QString&) { return false; }

    // Called on the GUI thread whenever the owner changes to another application (a notice
    // that comes before the change count is next read). Answers a token for removal.
    using ChangeObserver = std::function<void()>;
    int observeChanges(ChangeObserver observer);
    void removeChangeObserver(int token);

    bool setString(const QString& text) { return setData(text.toUtf8(), PasteboardType::string); }
    // The first item's data of a type.
    std::optional<QByteArray> data(const QString& type) const;
    std::optional<QString> string() const;

protected:
    void notifyChanged();

private:
    std::map<int, ChangeObserver> m_observers;
    int m_nextObserver = 1;
};

// A pasteboard that lives in this process only: the private pasteboard of a performance run, and
// the base of pasteboards that mirror theirs to the system.
class MemoryPasteboard : public Pasteboard {
public:
    int changeCount() const override { return m_changeCount; }
    int clearContents() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    bool setData(const QByteArray& data, const QString& type) override;
    std::vector<PasteboardItem> items() const override { return m_items; }
    std::shared_ptr<PasteboardReader> reader() const override;

protected:
    // Contents written by someone else: counts as a change and is announced.
    void replaceContents(std::vector<PasteboardItem> items, std::optional<PasteboardOwner> owner = std::nullopt);

    std::vector<PasteboardItem> m_items;
    std::optional<PasteboardOwner> m_owner;
    int m_changeCount = 0;
};

} // namespace tolvane
