/*
 * Keeps pasteboard contents as items of typed data and hands out readers over copies of them.
 * Pasteboard builds its text and single-type reads on the virtual items() and tells observers of
 * changes. MemoryPasteboard holds the items, the owner and the change count. Its clearContents()
 * and replaceContents() raise the count, while writeItems() and setData() alter the items and
 * leave the count as it is.
 */
#include "platform/Pasteboard.h"

namespace tolvane {

void PasteboardItem::setData(const QString& type, const QByteArray& data)
{
    for (auto& entry : m_entries) {
        if (entry.first == type) {
            entry.second = data;
            return;
        }
    }
    m_entries.emplace_back(type, data);
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& entry : m_entries)
        if (entry.first == type)
            return entry.second;
    return std::nullopt;
}

QStringList PasteboardItem::types() const
{
    QStringList types;
    for (const auto& entry : m_entries)
        types << entry.first;
    return types;
}

std::optional<QByteArray> Pasteboard::data(const QString& type) const
{
    // items() returns by value, so the vector is held here while front() is used. Later items are
    // not searched, unlike in MemoryPasteboardReader::data().
    const auto all = items();
    if (all.empty())
        return std::nullopt;
    return all.front().data(type);
}

std::optional<QString> Pasteboard::string() const
{
    const auto bytes = data(PasteboardType::string);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::shared_ptr<PasteboardReader> Pasteboard::reader() const
{
    return std::make_shared<MemoryPasteboardReader>(items(), std::nullopt);
}

int Pasteboard::observeChanges(ChangeObserver observer)
{
    const int token = m_nextObserver++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void Pasteboard::removeChangeObserver(int token) { m_observers.erase(token); }

void Pasteboard::notifyChanged()
{
    // Iterating a copy keeps the loop valid when an observer adds or removes entries; the lookup
    // below skips one that an earlier observer removed. One added during the round waits for the
    // next.
    const auto observers = m_observers; // an observer may remove itself
    for (const auto& [token, observer] : observers)
        if (m_observers.contains(token))
            observer();
}

QStringList MemoryPasteboardReader::types()
{
    QStringList types;
    for (const auto& item : m_items)
        for (const auto& [type, data] : item.entries())
            if (!types.contains(type))
                types << type;
    return types;
}

std::optional<QByteArray> MemoryPasteboardReader::data(const QString& type)
{
    for (const auto& item : m_items)
        if (auto bytes = item.data(type))
            return bytes;
    return std::nullopt;
}

std::shared_ptr<PasteboardReader> MemoryPasteboard::reader() const
{
    return std::make_shared<MemoryPasteboardReader>(m_items, m_owner);
}

int MemoryPasteboard::clearContents()
{
    m_items.clear();
    m_owner.reset();
    return ++m_changeCount;
}

bool MemoryPasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    m_items.insert(m_items.end(), items.begin(), items.end());
    return true;
}

bool MemoryPasteboard::setData(const QByteArray& data, const QString& type)
{
    if (m_items.empty())
        m_items.emplace_back();
    m_items.front().setData(type, data);
    return true;
}

void MemoryPasteboard::replaceContents(std::vector<PasteboardItem> items, std::optional<PasteboardOwner> owner)
{
    m_items = std::move(items);
    m_owner = std::move(owner);
    ++m_changeCount;
    // Announced last, so observers already see the new items, owner and count.
    notifyChanged();
}

} // namespace tolvane
