#include "platform/linux/LinuxKeychain.h"
#include "support/Await.h"
#include "support/Services.h"

#include <gtest/gtest.h>

using namespace tolvane;
using test::awaitTask;

// Against the private Secret Service the test main starts.
TEST(LinuxKeychain, StoresReplacesAndRemovesGenericPasswords)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";

    const auto absent = awaitTask(keychain.readPassword(service, account));
    EXPECT_FALSE(absent.data);
    EXPECT_FALSE(absent.failure) << absent.failure->toStdString();
    EXPECT_FALSE(awaitTask(keychain.deletePassword(service, account)));

    EXPECT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-first")));
    EXPECT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-second \xC3\xA9")));
    const auto read = awaitTask(keychain.readPassword(service, account));
    EXPECT_FALSE(read.failure);
    EXPECT_EQ(read.data, QByteArray("sk-second \xC3\xA9"));
    // Another account of the same service is another item.
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, "other")).data);

    const QByteArray binary("\xff\x00\xfe", 3);
    EXPECT_FALSE(awaitTask(keychain.writePassword(service, "binary", binary)));
    EXPECT_EQ(awaitTask(keychain.readPassword(service, "binary")).data, binary);

    EXPECT_FALSE(awaitTask(keychain.deletePassword(service, account)));
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, account)).data);
}

// The keyring daemon restarted under a running app: once a call failed on the session the
// library kept from the old daemon, the next one connects to the new daemon and works.
TEST(LinuxKeychain, AfterTheKeyringRestartsAFailedCallIsTheLastOne)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-before")));

    ASSERT_TRUE(test::stopSecretService());
    test::Services restarted;
    ASSERT_TRUE(restarted.startKeyring());

    int failures = 0;
    std::optional<QString> failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        failure = awaitTask(keychain.writePassword(service, account, "sk-after"));
        if (!failure)
            break;
        ++failures;
    }
    EXPECT_FALSE(failure) << failure->toStdString();
    EXPECT_LE(failures, 1) << "the stale connection is dropped at the first failure";
    const auto read = awaitTask(keychain.readPassword(service, account));
    EXPECT_FALSE(read.failure);
    EXPECT_EQ(read.data, QByteArray("sk-after"));
}
