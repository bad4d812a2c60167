#pragma once

#include "platform/Keychain.h"

namespace tolvane {

// Generic passwords in the Secret Service (through QtKeychain). Without a running Secret Service
// every operation fails; there is no plain-file fallback.
class LinuxKeychain final : public Keychain {
public:
    QCoro::Task<ReadResult> readPassword(QString service, QString account, UnlockPrompt prompt) override;
    QCoro::Task<WriteResult> writePassword(QString service, QString account, QByteArray data, UnlockPrompt prompt) override;
    QCoro::Task<WriteResult> deletePassword(QString service, QString account, UnlockPrompt prompt) override;
};

} // namespace tolvane
