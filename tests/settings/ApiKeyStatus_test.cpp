#include "settings/ApiKeyStatus.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/MemoryKeychain.h"
#include "support/TestPlatform.h"

#include <QCoroSignal>
#include <QList>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Holds each keyring answer until the test gives it.
class Answers : public QObject {
    Q_OBJECT
public:
    int asked = 0;
    void give(bool has) { Q_EMIT given(has); }
Q_SIGNALS:
    void given(bool has);
};

ApiKeyStatus::Probe heldProbe(Answers& answers)
{
    return [&answers]() -> QCoro::Task<bool> {
        ++answers.asked;
        const auto has = co_await qCoro(&answers, &Answers::given);
        co_return has;
    };
}

} // namespace

TEST(ApiKeyStatusTest, UnknownUntilAnsweredThenSignalsOnlyChanges)
{
    Answers answers;
    ApiKeyStatus status(heldProbe(answers));
    QSignalSpy changed(&status, &ApiKeyStatus::hasKeyChanged);
    EXPECT_FALSE(status.isKnown());
    EXPECT_FALSE(status.hasKey());

    auto first = status.refresh();
    EXPECT_EQ(answers.asked, 1);
    EXPECT_FALSE(status.isKnown()); // painting meanwhile reads unknown, never the keyring
    answers.give(true);
    test::awaitTask(std::move(first));
    EXPECT_EQ(status.state(), std::optional<bool>(true));
    EXPECT_EQ(changed.count(), 1);

    auto same = status.refresh();
    answers.give(true);
    test::awaitTask(std::move(same));
    EXPECT_EQ(changed.count(), 1);

    auto gone = status.refresh();
    answers.give(false);
    test::awaitTask(std::move(gone));
    EXPECT_EQ(status.state(), std::optional<bool>(false));
    EXPECT_EQ(changed.count(), 2);
}

// Type a key, then clear it: the answer to the ask made before the clear must not be the one
// that stays, whichever answer arrives last.
TEST(ApiKeyStatusTest, AnOvertakenAnswerIsDropped)
{
    Answers older, newer;
    int calls = 0;
    ApiKeyStatus status([&]() -> QCoro::Task<bool> {
        Answers& answers = calls++ == 0 ? older : newer;
        const auto has = co_await qCoro(&answers, &Answers::given);
        co_return has;
    });

    auto first = status.refresh();
    auto second = status.refresh();
    newer.give(false);
    test::awaitTask(std::move(second));
    older.give(true);
    test::awaitTask(std::move(first));
    EXPECT_EQ(status.state(), std::optional<bool>(false));
}

// Home read the key at launch; the user locked the keyring since, and a session found it locked
// (its unlock prompt dismissed). The pages' status follows: no key, not "ready" from the old answer.
class ApiKeyStatusKeyringTest : public test::PlatformTest { };

TEST_F(ApiKeyStatusKeyringTest, TheSharedStatusFollowsAKeyringASessionFoundLocked)
{
    auto keychain = std::make_shared<test::MemoryKeychain>();
    platform().keychain = keychain;
    const QString account = QString::fromLatin1(kOpenAIAPIKeyAccount);
    keychain->items[{ QString::fromLatin1(kBundleIdentifier), account }] = "sk-stored";
    ApiKeyStatus& status = ApiKeyStatus::shared();
    test::awaitTask(status.refresh());
    ASSERT_TRUE(status.hasKey());

    QSignalSpy changed(&status, &ApiKeyStatus::hasKeyChanged);
    keychain->lock();
    keychainMayPromptAgain();
    auto sessionRead = readKeychain(account);
    keychain->dismiss();
    EXPECT_TRUE(test::awaitTask(std::move(sessionRead)).keyringLocked);
    EXPECT_EQ(status.state(), std::optional<bool>(false));
    EXPECT_EQ(changed.count(), 1);

    // Unlocked at the next session, the key shows again.
    keychainMayPromptAgain();
    auto nextRead = readKeychain(account);
    keychain->unlock();
    EXPECT_EQ(test::awaitTask(std::move(nextRead)).value, QStringLiteral("sk-stored"));
    EXPECT_EQ(status.state(), std::optional<bool>(true));
}

// The user dismissed the unlock prompt, then unlocked the keyring outside the app: the status's
// next read (Home appearing, the window shown) finds the key, and no read in between raised the
// prompt again.
TEST_F(ApiKeyStatusKeyringTest, AKeyringUnlockedOutsideTheAppShowsAtTheNextReadWithoutAPrompt)
{
    auto keychain = std::make_shared<test::MemoryKeychain>();
    platform().keychain = keychain;
    keychain->items[{ QString::fromLatin1(kBundleIdentifier), QString::fromLatin1(kOpenAIAPIKeyAccount) }] = "sk-stored";
    ApiKeyStatus& status = ApiKeyStatus::shared();
    keychain->lock();
    auto first = status.refresh();
    keychain->dismiss();
    test::awaitTask(std::move(first));
    EXPECT_EQ(status.state(), std::optional<bool>(false));
    test::awaitTask(status.refresh());
    EXPECT_EQ(status.state(), std::optional<bool>(false));

    keychain->unlock();
    test::awaitTask(status.refresh());
    EXPECT_EQ(status.state(), std::optional<bool>(true));
    EXPECT_EQ(keychain->prompts, 1);
}

#include "ApiKeyStatus_test.moc"
