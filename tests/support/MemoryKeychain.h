#pragma once

#include "platform/Keychain.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMap>
#include <QPair>
#include <QPromise>
#include <memory>

namespace tolvane::test {

// An in-memory keychain that counts reads and can be told to fail, or to hold its reads as a
// locked keyring does until its unlock prompt is answered: each read while locked raises a prompt
// of its own, as the real keyring does.
class MemoryKeychain final : public Keychain {
public:
    QMap<QPair<QString, QString>, QByteArray> items;
    std::optional<QString> failure; // every operation fails with this while set
    std::optional<QString> writeFailure; // writes alone fail with this while set
    int reads = 0;
    int writes = 0;
    int deletes = 0;

    // Reads from now on wait, unanswered, until unlock() or dismiss().
    void lock()
    {
        m_unlocked = std::make_shared<QPromise<bool>>();
        m_unlocked->start();
    }
    void unlock()
    {
        if (m_unlocked) {
            m_unlocked->addResult(true);
            m_unlocked->finish();
        }
        m_unlocked.reset();
    }
    // The user dismisses the prompts up now: the reads waiting find the keyring still locked, and
    // it stays locked for the next ones.
    void dismiss()
    {
        if (m_unlocked) {
            m_unlocked->addResult(false);
            m_unlocked->finish();
        }
        lock();
    }
    // Reads now waiting on an unlock prompt.
    int waitingReads() const { return m_waiting; }

    QCoro::Task<ReadResult> readPassword(QString service, QString account) override
    {
        ++reads;
        if (const auto prompt = m_unlocked) { // the frame keeps the prompt while it waits
            QFuture<bool> unlocked = prompt->future();
            ++m_waiting;
            co_await unlocked;
            --m_waiting;
            if (!unlocked.result())
                co_return ReadResult { std::nullopt, QStringLiteral("the unlock prompt was dismissed"), true };
        }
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

private:
    std::shared_ptr<QPromise<bool>> m_unlocked;
    int m_waiting = 0;
};

} // namespace tolvane::test
