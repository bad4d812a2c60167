#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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

    bool setString(const QString& text) { return setData(text.toUtf8(), PasteboardType::string); }
    // The first item's data of a type.
    std::optional<QByteArray> data(const QString& type) const;
    std::optional<QString> string() const;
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

protected:
    // Contents written by someone else: counts as a change.
    void replaceContents(std::vector<PasteboardItem> items);

    std::vector<PasteboardItem> m_items;
    int m_changeCount = 0;
};

} // namespace tolvane
