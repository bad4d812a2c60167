#pragma once

#include "platform/Keychain.h"

namespace tolvane {

// Generic passwords in the Secret Service (through QtKeychain). Without a running Secret Service
// every operation fails; there is no plain-file fallback.
class LinuxKeychain final : public Keychain {
public:
    QCoro::Task<ReadResult> readPassword(QString service, QString account) override;
    QCoro::Task<std::optional<QString>> writePassword(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::optional<QString>> deletePassword(QString service, QString account) override;
};

} // namespace tolvane
