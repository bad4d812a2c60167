#pragma once

#include "clipboard/OwnWriteBracket.h"
#include "input/ClipboardHistoryHooks.h"

#include <vector>

namespace tolvane::test {

// Stands in for the clipboard history: counts finished own-write brackets and keeps the
// session results it was asked to record.
class FakeClipboardHistory final : public ClipboardHistoryHooks {
public:
    struct Record {
        std::optional<QString> text;
        std::optional<QByteArray> png;
    };

    FakeClipboardHistory()
    {
        bracket.onOwnWriteEnded = [this] { ++ownWritesEnded; };
    }

    OwnWriteBracket bracket;
    int ownWritesEnded = 0;
    bool enabled = true;
    std::vector<Record> records;

    OwnWriteBracket& ownWrites() override { return bracket; }
    bool historyEnabled() const override { return enabled; }
    void recordSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png) override
    {
        records.push_back({ text, png });
    }
};

} // namespace tolvane::test
