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

int MemoryPasteboard::clearContents()
{
    m_items.clear();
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

void MemoryPasteboard::replaceContents(std::vector<PasteboardItem> items)
{
    m_items = std::move(items);
    ++m_changeCount;
}

} // namespace tolvane
