#pragma once

#include "platform/Pasteboard.h"

#include <functional>

namespace tolvane::test {

// An in-memory pasteboard a test can make refuse writes and that another "application" can write.
class FakePasteboard final : public MemoryPasteboard {
public:
    bool refuseWrites = false;
    std::optional<QString> selection; // what was offered as the primary selection
    // Runs at every clear (to look at the state of the app at that moment).
    std::function<void()> onClear;

    int clearContents() override
    {
        if (onClear)
            onClear();
        return MemoryPasteboard::clearContents();
    }
    bool writeItems(const std::vector<PasteboardItem>& items) override
    {
        return !refuseWrites && MemoryPasteboard::writeItems(items);
    }
    bool setData(const QByteArray& data, const QString& type) override
    {
        return !refuseWrites && MemoryPasteboard::setData(data, type);
    }
    bool offerSelection(const QString& text) override
    {
        selection = text;
        return true;
    }

    // Another application copies something.
    void copyFromElsewhere(const QString& text)
    {
        PasteboardItem item;
        item.setData(PasteboardType::string, text.toUtf8());
        replaceContents({ item });
    }
    // Another application offers items (its owner known or not).
    void offerFromElsewhere(std::vector<PasteboardItem> items, std::optional<PasteboardOwner> owner = std::nullopt)
    {
        replaceContents(std::move(items), std::move(owner));
    }
    // A change that only a poll of the change count sees.
    void copyUnannounced(const QString& text)
    {
        PasteboardItem item;
        item.setData(PasteboardType::string, text.toUtf8());
        m_items = { item };
        m_owner.reset();
        ++m_changeCount;
    }
};

} // namespace tolvane::test
