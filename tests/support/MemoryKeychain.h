#pragma once

#include "platform/Keychain.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMap>
#include <QPair>
#include <QPromise>
#include <memory>

namespace tolvane::test {

// An in-memory keychain that counts reads and can be told to fail, or to be locked as a keyring
// is: each read, write or delete of a stored item that may prompt while it is locked raises an
// unlock prompt of its own, as the real keyring does, and waits until the prompt is answered;
// one that may not prompt finds it locked at once.
class MemoryKeychain final : public Keychain {
public:
    QMap<QPair<QString, QString>, QByteArray> items;
    std::optional<QString> failure; // every operation fails with this while set
    std::optional<QString> writeFailure; // writes alone fail with this while set
    int reads = 0;
    int writes = 0;
    int deletes = 0;
    int prompts = 0; // unlock prompts raised

    // Locked from now on: prompts raised wait, unanswered, until unlock() or dismiss().
    void lock()
    {
        m_unlocked = std::make_shared<QPromise<bool>>();
        m_unlocked->start();
    }
    // The keyring is unlocked, through a prompt up now or some other way.
    void unlock()
    {
        if (m_unlocked) {
            m_unlocked->addResult(true);
            m_unlocked->finish();
        }
        m_unlocked.reset();
    }
    // The user dismisses the prompts up now: the reads and writes waiting find the keyring still
    // locked, and it stays locked for the next ones.
    void dismiss()
    {
        if (m_unlocked) {
            m_unlocked->addResult(false);
            m_unlocked->finish();
        }
        lock();
    }
    bool isLocked() const { return bool(m_unlocked); }
    // Reads and writes now waiting on an unlock prompt.
    int waitingReads() const { return m_waiting; }

    QCoro::Task<ReadResult> readPassword(QString service, QString account, UnlockPrompt prompt) override
    {
        ++reads;
        if (m_unlocked) {
            const bool stored = items.contains({ service, account });
            if (prompt == UnlockPrompt::refused)
                co_return stored ? ReadResult { std::nullopt, QStringLiteral("the keyring is locked"), true } : ReadResult {};
            QCoro::Task<bool> prompting = promptToUnlock();
            if (!co_await std::move(prompting))
                co_return ReadResult { std::nullopt, QStringLiteral("the unlock prompt was dismissed"), true };
        }
        if (failure)
            co_return ReadResult { std::nullopt, failure };
        const auto it = items.constFind({ service, account });
        co_return it == items.cend() ? ReadResult {} : ReadResult { *it, std::nullopt };
    }
    QCoro::Task<WriteResult> writePassword(QString service, QString account, QByteArray data, UnlockPrompt prompt) override
    {
        ++writes;
        if (m_unlocked) {
            bool unlocked = false;
            if (prompt == UnlockPrompt::allowed) {
                QCoro::Task<bool> prompting = promptToUnlock();
                unlocked = co_await std::move(prompting);
            }
            if (!unlocked)
                co_return WriteResult { QStringLiteral("Cannot create an item in a locked collection"), true };
        }
        // Copies: returning a member from a coroutine moves it out.
        const std::optional<QString> answer = failure ? failure : writeFailure;
        if (!answer)
            items.insert({ service, account }, data);
        co_return WriteResult { answer };
    }
    QCoro::Task<WriteResult> deletePassword(QString service, QString account, UnlockPrompt prompt) override
    {
        ++deletes;
        if (m_unlocked && items.contains({ service, account })) {
            bool unlocked = false;
            if (prompt == UnlockPrompt::allowed) {
                QCoro::Task<bool> prompting = promptToUnlock();
                unlocked = co_await std::move(prompting);
            }
            if (!unlocked)
                co_return WriteResult { QStringLiteral("the keyring is locked"), true };
        }
        const std::optional<QString> answer = failure;
        if (!answer)
            items.remove({ service, account });
        co_return WriteResult { answer };
    }

private:
    // Raises a prompt and answers whether it unlocked the keyring.
    QCoro::Task<bool> promptToUnlock()
    {
        ++prompts;
        const auto prompt = m_unlocked; // the frame keeps the prompt while it waits
        QFuture<bool> unlocked = prompt->future();
        ++m_waiting;
        co_await unlocked;
        --m_waiting;
        co_return unlocked.result();
    }

    std::shared_ptr<QPromise<bool>> m_unlocked;
    int m_waiting = 0;
};

} // namespace tolvane::test
