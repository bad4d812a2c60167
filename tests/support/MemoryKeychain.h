#pragma once

#include "platform/Keychain.h"

#include <QMap>
#include <QPair>

namespace tolvane::test {

// An in-memory keychain that counts reads and can be told to fail.
class MemoryKeychain final : public Keychain {
public:
    QMap<QPair<QString, QString>, QByteArray> items;
    std::optional<QString> failure; // every operation fails with this while set
    int reads = 0;

    QCoro::Task<ReadResult> readPassword(QString service, QString account) override
    {
        ++reads;
        if (failure)
            co_return ReadResult { std::nullopt, failure };
        const auto it = items.constFind({ service, account });
        co_return it == items.cend() ? ReadResult {} : ReadResult { *it, std::nullopt };
    }
    QCoro::Task<std::optional<QString>> writePassword(QString service, QString account, QByteArray data) override
    {
        if (!failure)
            items.insert({ service, account }, data);
        co_return failure;
    }
    QCoro::Task<std::optional<QString>> deletePassword(QString service, QString account) override
    {
        if (!failure)
            items.remove({ service, account });
        co_return failure;
    }
};

} // namespace tolvane::test
