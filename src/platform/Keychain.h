#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace tolvane {

// The system's store of secrets: generic passwords keyed by service and account. Operations are
// started and awaited on the GUI thread. Nothing here ever falls back to a plain file.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Whether a call may raise the keyring's unlock prompt when the keyring is locked. Refused,
    // a locked keyring is answered as locked at once, and an unlocked one as usual.
    enum class UnlockPrompt { allowed, refused };

    struct ReadResult {
        std::optional<QByteArray> data; // none when there is no item or it could not be read
        std::optional<QString> failure; // why it could not be read; none when found or absent
        // The item is there but its keyring stayed locked: the unlock prompt was dismissed, could
        // not be shown or was refused. A failure then.
        bool locked = false;
    };

    struct WriteResult {
        std::optional<QString> failure; // none when the change was made
        // The keyring stayed locked (its unlock prompt dismissed, not shown or refused): nothing
        // changed. A failure then.
        bool locked = false;
    };

    virtual QCoro::Task<ReadResult> readPassword(QString service, QString account, UnlockPrompt prompt) = 0;
    // Adds the item, replacing one of the same service and account.
    virtual QCoro::Task<WriteResult> writePassword(QString service, QString account, QByteArray data,
        UnlockPrompt prompt) = 0;
    // Removes the item; an item that does not exist is no failure.
    virtual QCoro::Task<WriteResult> deletePassword(QString service, QString account, UnlockPrompt prompt) = 0;
};

} // namespace tolvane
