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

    struct ReadResult {
        std::optional<QByteArray> data; // none when there is no item or it could not be read
        std::optional<QString> failure; // why it could not be read; none when found or absent
        // The item is there but its keyring stayed locked: the unlock prompt was dismissed or
        // could not be shown. A failure then.
        bool locked = false;
    };

    virtual QCoro::Task<ReadResult> readPassword(QString service, QString account) = 0;
    // Adds the item, replacing one of the same service and account. Answers the failure, if any.
    virtual QCoro::Task<std::optional<QString>> writePassword(QString service, QString account, QByteArray data) = 0;
    // Removes the item; an item that does not exist is no failure.
    virtual QCoro::Task<std::optional<QString>> deletePassword(QString service, QString account) = 0;
};

} // namespace tolvane
