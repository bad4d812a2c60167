#include "platform/linux/LinuxKeychain.h"
#include "support/Await.h"
#include "support/Services.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using test::awaitTask;

namespace {

constexpr auto allowed = Keychain::UnlockPrompt::allowed;
constexpr auto refused = Keychain::UnlockPrompt::refused;

} // namespace

// Against the private Secret Service the test main starts.
TEST(LinuxKeychain, StoresReplacesAndRemovesGenericPasswords)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";

    const auto absent = awaitTask(keychain.readPassword(service, account, allowed));
    EXPECT_FALSE(absent.data);
    EXPECT_FALSE(absent.failure) << absent.failure->toStdString();
    EXPECT_FALSE(awaitTask(keychain.deletePassword(service, account, allowed)).failure);

    EXPECT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-first", allowed)).failure);
    EXPECT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-second \xC3\xA9", allowed)).failure);
    const auto read = awaitTask(keychain.readPassword(service, account, allowed));
    EXPECT_FALSE(read.failure);
    EXPECT_EQ(read.data, QByteArray("sk-second \xC3\xA9"));
    // Another account of the same service is another item.
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, "other", allowed)).data);

    const QByteArray binary("\xff\x00\xfe", 3);
    EXPECT_FALSE(awaitTask(keychain.writePassword(service, "binary", binary, allowed)).failure);
    EXPECT_EQ(awaitTask(keychain.readPassword(service, "binary", allowed)).data, binary);

    EXPECT_FALSE(awaitTask(keychain.deletePassword(service, account, allowed)).failure);
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, account, allowed)).data);
}

// The keyring daemon restarted under a running app: the first call after it, which fails on the
// session the library kept from the old daemon, is made once more on a new connection and works.
TEST(LinuxKeychain, AfterTheKeyringRestartsTheFirstCallWorks)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-before", allowed)).failure);
    ASSERT_EQ(awaitTask(keychain.readPassword(service, account, allowed)).data, QByteArray("sk-before"));

    test::Services restarted;
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_TRUE(test::stopSecretService());
        ASSERT_TRUE(restarted.startKeyring());
        // A read first (the next dictation's), then a write (the Models page's).
        const auto read = awaitTask(keychain.readPassword(service, account, allowed));
        EXPECT_FALSE(read.failure) << read.failure->toStdString();
        EXPECT_EQ(read.data, QByteArray("sk-before"));
        ASSERT_TRUE(test::stopSecretService());
        ASSERT_TRUE(restarted.startKeyring());
        const auto written = awaitTask(keychain.writePassword(service, account, "sk-before", allowed));
        EXPECT_FALSE(written.failure) << written.failure->toStdString();
    }
}

// The login collection locked, and its unlock prompt cannot be shown here (no display), as when
// the user dismisses it: the keyring library's lookup then answers as if nothing were stored. A
// stored item reads as locked, not absent; an item that is not there is still absent.
TEST(LinuxKeychain, AnItemBehindADismissedUnlockPromptReadsAsLockedNotAbsent)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-stored", allowed)).failure);
    ASSERT_EQ(test::runCommand({ "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                  "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                  "['/org/freedesktop/secrets/collection/login']" }),
        0);

    const auto locked = awaitTask(keychain.readPassword(service, account, allowed));
    EXPECT_TRUE(locked.locked);
    EXPECT_FALSE(locked.data);
    ASSERT_TRUE(locked.failure);
    EXPECT_TRUE(locked.failure->contains("locked")) << locked.failure->toStdString();

    const auto absent = awaitTask(keychain.readPassword(service, "other", allowed));
    EXPECT_FALSE(absent.locked);
    EXPECT_FALSE(absent.data);
    EXPECT_FALSE(absent.failure);
}

// The login collection locked and its unlock prompt dismissed (it cannot be shown here): a write
// raises the prompt once, the library's retry on a fresh connection raising none, and answers
// that the keyring is locked; asked not to prompt, a write, a read or a removal raises none and
// answers the same at once. Nothing changes the stored item. Unlocked some other way (the
// keyring restarting with its password), the calls that may not prompt work as usual.
TEST(LinuxKeychain, ALockedKeyringIsAnsweredAsLockedAndPromptsOnlyWhenAllowed)
{
    LinuxKeychain keychain;
    const QString service = "com.example.tolvane-test", account = "speech.openai.apiKey";
    test::SecretPromptCounter prompts;
    ASSERT_FALSE(awaitTask(keychain.writePassword(service, account, "sk-stored", allowed)).failure);
    ASSERT_EQ(prompts.count(), 0);
    ASSERT_TRUE(test::lockLoginCollection());

    const auto written = awaitTask(keychain.writePassword(service, account, "sk-new", allowed));
    EXPECT_TRUE(written.locked);
    EXPECT_TRUE(written.failure);
    EXPECT_EQ(prompts.count(), 1);

    const auto quiet = awaitTask(keychain.writePassword(service, account, "sk-new", refused));
    EXPECT_TRUE(quiet.locked);
    const auto read = awaitTask(keychain.readPassword(service, account, refused));
    EXPECT_TRUE(read.locked);
    EXPECT_FALSE(read.data);
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, "other", refused)).locked);
    EXPECT_TRUE(awaitTask(keychain.deletePassword(service, account, refused)).locked);
    EXPECT_EQ(prompts.count(), 1);

    // A removal may prompt as a write does; dismissed, the item stays (the library's own clear
    // would answer that it worked).
    const auto removed = awaitTask(keychain.deletePassword(service, account, allowed));
    EXPECT_TRUE(removed.locked);
    EXPECT_EQ(prompts.count(), 2);

    test::Services restarted;
    ASSERT_TRUE(test::stopSecretService());
    ASSERT_TRUE(restarted.startKeyring());
    EXPECT_EQ(awaitTask(keychain.readPassword(service, account, refused)).data, QByteArray("sk-stored"));
    const auto unlocked = awaitTask(keychain.writePassword(service, account, "sk-new", refused));
    EXPECT_FALSE(unlocked.failure) << unlocked.failure->toStdString();
    EXPECT_EQ(awaitTask(keychain.readPassword(service, account, refused)).data, QByteArray("sk-new"));
    EXPECT_FALSE(awaitTask(keychain.deletePassword(service, account, refused)).failure);
    EXPECT_FALSE(awaitTask(keychain.readPassword(service, account, refused)).data);
    EXPECT_EQ(prompts.count(), 2);
}
