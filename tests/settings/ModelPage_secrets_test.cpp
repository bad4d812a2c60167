/*
 * Drives the model page with key presses against the keyring behind LinuxKeychain, checking where
 * a typed API key ends up. Text goes from the key field through the page's model to the keyring,
 * and ApiKeyStatus reports what is stored there. Writes finish asynchronously, so each step waits
 * for the model and the status to settle before the keyring is read directly. The keychain has to
 * be in place before a page is shown, because the page reads the key on opening.
 */
#include "app/AppLog.h"
#include "app/AppSettings.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "settings/ApiKeyStatus.h"
#include "settings/pages/ModelPage.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/Services.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Runs the event loop while it waits, which the keyring's replies need in order to arrive; gives
// false after 10 seconds.
bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

// A file that cannot be opened reads as empty.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ModelPageSecretsTest : public test::PlatformTest { };

std::unique_ptr<ModelPage> showPage(AppSettings& settings, ApiKeyStatus& status)
{
    ModelPage::Services services;
    services.preloadModel = [] { };
    // The page gets a plain pointer, so the status must outlive it; the tests declare the status
    // before the page for that reason.
    services.model.keyStatus = &status;
    auto page = std::make_unique<ModelPage>(settings, std::move(services));
    page->resize(760, 1200);
    page->show();
    return page;
}

} // namespace

TEST_F(ModelPageSecretsTest, ATypedKeyLandsInTheKeyringOnlyAndAFreshPageReadsItBack)
{
    platform().keychain = std::make_shared<LinuxKeychain>();
    QTemporaryDir dir;
    const QString defaultsFile = dir.filePath("com.halvorn.Scrivolt.json");
    UserDefaults defaults(defaultsFile);
    AppSettings settings(defaults);
    // The key field belongs to the server section, which is shown only for this engine.
    settings.setSpeechEngine(SpeechEngineKind::openAICompatible);
    ApiKeyStatus status;
    const QString secret = QStringLiteral("sk-model-page-7f3a9c");

    {
        // The first page is destroyed at the end of this scope, so the text in the fresh page
        // cannot come from the first one's field.
        auto page = showPage(settings, status);
        ASSERT_TRUE(until([&] { return status.isKnown(); }));
        EXPECT_FALSE(status.hasKey());
        page->keyField()->edit()->setFocus();
        QTest::keyClicks(page->keyField()->edit(), secret);
        // Keystrokes are stored as they come, so hasKey alone could be true for only part of the
        // key.
        ASSERT_TRUE(until([&] { return !page->model().isWritingKey() && status.hasKey(); }));
        EXPECT_EQ(page->model().keyWriteFailure(), std::nullopt);
    }
    EXPECT_EQ(test::awaitTask(readKeychainString(QString::fromLatin1(kOpenAIAPIKeyAccount))), secret);

    auto fresh = showPage(settings, status);
    ASSERT_TRUE(until([&] { return fresh->keyField()->edit()->text() == secret; }));

    // Clearing the field removes the item.
    fresh->keyField()->edit()->setFocus();
    fresh->keyField()->edit()->selectAll();
    QTest::keyClick(fresh->keyField()->edit(), Qt::Key_Backspace);
    // isKnown keeps a status that is still being looked up from passing for a removed key.
    ASSERT_TRUE(until([&] { return !fresh->model().isWritingKey() && status.isKnown() && !status.hasKey(); }));
    EXPECT_EQ(test::awaitTask(readKeychainString(QString::fromLatin1(kOpenAIAPIKeyAccount))), std::nullopt);

    // Makes sure there is a log to search: a missing file would read as empty and pass the check
    // for the secret.
    AppLog::info(QStringLiteral("model page secrets test done"));
    ASSERT_TRUE(until([] { return QFile::exists(AppLog::fileURL()); }));
    EXPECT_FALSE(contentsOf(defaultsFile).contains(secret.toUtf8()));
    EXPECT_FALSE(contentsOf(AppLog::fileURL()).contains(secret.toUtf8()));
}

// The login collection locked as the user types a key, one key at a time: no keystroke raises
// the unlock prompt (counted on the bus), the field gets the whole key, and Return raises exactly
// one, which cannot be shown here, as when the user dismisses it: the stored key stays and the
// page says why. Unlocked (the keyring restarting with its password), the next keystroke stores
// the field.
TEST_F(ModelPageSecretsTest, TypingWhileTheKeyringIsLockedRaisesOnePromptWhenTheEditEnds)
{
    platform().keychain = std::make_shared<LinuxKeychain>();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("com.halvorn.Scrivolt.json"));
    AppSettings settings(defaults);
    settings.setSpeechEngine(SpeechEngineKind::openAICompatible);
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    // A key has to exist before the lock: without one the page would say that a key is missing,
    // not that the keyring is locked.
    ASSERT_FALSE(test::awaitTask(writeKeychainString(QStringLiteral("sk-old"), account)).failure);
    // Counting starts before the page exists, so a prompt raised by merely opening it would also
    // break the zero expected below.
    test::SecretPromptCounter prompts;
    ASSERT_TRUE(test::lockLoginCollection());

    ApiKeyStatus status;
    auto page = showPage(settings, status);
    ASSERT_TRUE(until([&] { return status.isLocked(); }));
    EXPECT_EQ(page->model().keyStatusLine().text, ModelPageModel::keyLockedText());
    QLineEdit* field = page->keyField()->edit();
    EXPECT_EQ(field->text(), QString());
    field->setFocus();
    // Waiting after each key makes every keystroke meet the locked keyring on its own, instead of
    // several sharing one attempt.
    for (const QChar c : QStringLiteral("sk-new-KEY456")) {
        QTest::keyClick(field, c.toLatin1());
        ASSERT_TRUE(until([&] { return !page->model().isWritingKey(); }));
    }
    EXPECT_EQ(field->text(), QStringLiteral("sk-new-KEY456"));
    EXPECT_TRUE(page->model().isKeyHeld());
    EXPECT_EQ(prompts.count(), 0);

    QTest::keyClick(field, Qt::Key_Return);
    // The held text is let go even though the save fails; only the field still has it.
    ASSERT_TRUE(until([&] { return !page->model().isKeyHeld() && !page->model().isWritingKey(); }));
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(page->model().keyStatusLine().text, "The API key wasn't saved because the keyring is locked.");
    EXPECT_EQ(field->text(), QStringLiteral("sk-new-KEY456"));

    test::Services restarted;
    // The old service must go first, since a bus name has one owner at a time.
    ASSERT_TRUE(test::stopSecretService());
    ASSERT_TRUE(restarted.startKeyring());
    // One more character stores the whole field, sk-new-KEY4567, including the part refused
    // earlier, and the prompt count stays at 1.
    QTest::keyClick(field, '7');
    ASSERT_TRUE(until([&] { return !page->model().isWritingKey() && status.hasKey(); }));
    EXPECT_EQ(test::awaitTask(readKeychainString(account)), QStringLiteral("sk-new-KEY4567"));
    EXPECT_EQ(prompts.count(), 1);
}
