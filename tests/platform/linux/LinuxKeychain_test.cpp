/*
 * Points the session bus at a socket path that does not exist, then awaits one write and one read
 * through LinuxKeychain and scans HOME for files.
 */
#include "platform/linux/LinuxKeychain.h"
#include "support/Await.h"

#include <QDirIterator>
#include <gtest/gtest.h>

using namespace tolvane;
using test::awaitTask;

// With no Secret Service to talk to, reads and writes fail (and nothing is written elsewhere).
TEST(LinuxKeychain, FailsWithoutASecretService)
{
    // Set before the keychain is built, so its constructor cannot pick up the real bus address
    // first.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-test-bus");
    LinuxKeychain keychain;
    const auto written = awaitTask(keychain.writePassword("com.example.tolvane-test", "account", "secret", Keychain::UnlockPrompt::allowed));
    EXPECT_TRUE(written.failure.has_value());
    const auto read = awaitTask(keychain.readPassword("com.example.tolvane-test", "account", Keychain::UnlockPrompt::allowed));
    EXPECT_FALSE(read.data);
    EXPECT_TRUE(read.failure.has_value());
    // HOME must hold no files beforehand: one at any depth, dotfiles included, fails the check,
    // while empty folders pass.
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The message is evaluated only on failure, so next() then has a file to name.
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}
