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

// The keyring daemon restarted under a running app: the first call after it, which fails on the
// session the library kept from the old daemon, is made once more on a new connection and works.
TEST(LinuxKeychain, AfterTheKeyringRestartsTheFirstCallWorks)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-before")));
    ASSERT_EQ(awaitTask(keychain.readPassword(service, account)).data, QByteArray("sk-before"));

    test::Services restarted;
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_TRUE(test::stopSecretService());
        ASSERT_TRUE(restarted.startKeyring());
        // A read first (the next dictation's), then a write (the Models page's).
        const auto read = awaitTask(keychain.readPassword(service, account));
        EXPECT_FALSE(read.failure) << read.failure->toStdString();
        EXPECT_EQ(read.data, QByteArray("sk-before"));
        ASSERT_TRUE(test::stopSecretService());
        ASSERT_TRUE(restarted.startKeyring());
        const auto failure = awaitTask(keychain.writePassword(service, account, "sk-before"));
        EXPECT_FALSE(failure) << failure->toStdString();
    }
}

// The login collection locked, and its unlock prompt cannot be shown here (no display), as when
// the user dismisses it: the keyring library's lookup then answers as if nothing were stored. A
// stored item reads as locked, not absent; an item that is not there is still absent.
TEST(LinuxKeychain, AnItemBehindADismissedUnlockPromptReadsAsLockedNotAbsent)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-stored")));
    ASSERT_EQ(test::runCommand({ "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                  "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                  "['/org/freedesktop/secrets/collection/login']" }),
        0);

    const auto locked = awaitTask(keychain.readPassword(service, account));
    EXPECT_TRUE(locked.locked);
    EXPECT_FALSE(locked.data);
    ASSERT_TRUE(locked.failure);
    EXPECT_TRUE(locked.failure->contains("locked")) << locked.failure->toStdString();

    const auto absent = awaitTask(keychain.readPassword(service, "other"));
    EXPECT_FALSE(absent.locked);
    EXPECT_FALSE(absent.data);
    EXPECT_FALSE(absent.failure);
}
