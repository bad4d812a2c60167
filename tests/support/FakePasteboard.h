#pragma once

#include "platform/Pasteboard.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tolvane::test {

// Holds every read of the offer on the thread that reads it while closed; opening lets them go.
class ReadGate {
public:
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = false;
        }
        m_opened.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return !m_closed; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_closed = false;
};

// An in-memory pasteboard a test can make refuse writes and that another "application" can write.
class FakePasteboard final : public MemoryPasteboard {
public:
    bool refuseWrites = false;
    std::optional<QString> selection; // what was offered as the primary selection
    // Runs at every clear (to look at the state of the app at that moment).
    std::function<void()> onClear;
    // While closed, every look of a reader of this pasteboard waits: a test acts while a read is
    // under way and opens it to let the read end. Shared, as a reader may outlive the pasteboard.
    std::shared_ptr<ReadGate> readGate = std::make_shared<ReadGate>();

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
    std::shared_ptr<PasteboardReader> reader() const override
    {
        return std::make_shared<GatedReader>(MemoryPasteboard::reader(), readGate);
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

private:
    class GatedReader final : public PasteboardReader {
    public:
        GatedReader(std::shared_ptr<PasteboardReader> reader, std::shared_ptr<ReadGate> gate)
            : m_reader(std::move(reader)), m_gate(std::move(gate))
        {
        }
        QStringList types() override
        {
            m_gate->pass();
            return m_reader->types();
        }
        std::optional<QByteArray> data(const QString& type) override
        {
            m_gate->pass();
            return m_reader->data(type);
        }
        std::optional<PasteboardOwner> owner() override
        {
            m_gate->pass();
            return m_reader->owner();
        }
        bool ownerHeld() override
        {
            m_gate->pass();
            return m_reader->ownerHeld();
        }

    private:
        std::shared_ptr<PasteboardReader> m_reader;
        std::shared_ptr<ReadGate> m_gate;
    };
};

} // namespace tolvane::test
