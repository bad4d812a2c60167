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
    std::optional<QString> writeFailure; // writes alone fail with this while set
    int reads = 0;
    int writes = 0;
    int deletes = 0;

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
        ++writes;
        // Copies: returning a member from a coroutine moves it out.
        const std::optional<QString> answer = failure ? failure : writeFailure;
        if (!answer)
            items.insert({ service, account }, data);
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> deletePassword(QString service, QString account) override
    {
        ++deletes;
        const std::optional<QString> answer = failure;
        if (!answer)
            items.remove({ service, account });
        co_return answer;
    }
};

} // namespace tolvane::test
