#include "settings/ApiKeyStatus.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/MemoryKeychain.h"
#include "support/TestPlatform.h"

#include <QCoroSignal>
#include <QList>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Holds each keyring answer until the test gives it.
class Answers : public QObject {
    Q_OBJECT
public:
    int asked = 0;
    void give(APIKeyState state) { Q_EMIT given(state); }
Q_SIGNALS:
    void given(APIKeyState state);
};

ApiKeyStatus::Probe heldProbe(Answers& answers)
{
    return [&answers]() -> QCoro::Task<APIKeyState> {
        ++answers.asked;
        const auto state = co_await qCoro(&answers, &Answers::given);
        co_return state;
    };
}

} // namespace

TEST(ApiKeyStatusTest, UnknownUntilAnsweredThenSignalsOnlyChanges)
{
    Answers answers;
    ApiKeyStatus status(heldProbe(answers));
    QSignalSpy changed(&status, &ApiKeyStatus::stateChanged);
    EXPECT_FALSE(status.isKnown());
    EXPECT_FALSE(status.hasKey());

    auto first = status.refresh();
    EXPECT_EQ(answers.asked, 1);
    EXPECT_FALSE(status.isKnown()); // painting meanwhile reads unknown, never the keyring
    answers.give(APIKeyState::saved);
    test::awaitTask(std::move(first));
    EXPECT_TRUE(status.hasKey());
    EXPECT_EQ(changed.count(), 1);

    auto same = status.refresh();
    answers.give(APIKeyState::saved);
    test::awaitTask(std::move(same));
    EXPECT_EQ(changed.count(), 1);

    auto locked = status.refresh();
    answers.give(APIKeyState::locked);
    test::awaitTask(std::move(locked));
    EXPECT_TRUE(status.isLocked());
    EXPECT_FALSE(status.hasKey());
    EXPECT_EQ(changed.count(), 2);

    auto gone = status.refresh();
    answers.give(APIKeyState::absent);
    test::awaitTask(std::move(gone));
    EXPECT_EQ(status.state(), APIKeyState::absent);
    EXPECT_EQ(changed.count(), 3);
}

// Type a key, then clear it: the answer to the ask made before the clear must not be the one
// that stays, whichever answer arrives last.
TEST(ApiKeyStatusTest, AnOvertakenAnswerIsDropped)
{
    Answers older, newer;
    int calls = 0;
    ApiKeyStatus status([&]() -> QCoro::Task<APIKeyState> {
        Answers& answers = calls++ == 0 ? older : newer;
        const auto state = co_await qCoro(&answers, &Answers::given);
        co_return state;
    });

    auto first = status.refresh();
    auto second = status.refresh();
    newer.give(APIKeyState::absent);
    test::awaitTask(std::move(second));
    older.give(APIKeyState::saved);
    test::awaitTask(std::move(first));
    EXPECT_EQ(status.state(), APIKeyState::absent);
}

// Home read the key at launch; the user locked the keyring since, and a session found it locked
// (its unlock prompt dismissed). The pages' status follows: locked, not "ready" from the old answer.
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

    QSignalSpy changed(&status, &ApiKeyStatus::stateChanged);
    keychain->lock();
    keychainMayPromptAgain();
    auto sessionRead = readKeychain(account);
    keychain->dismiss();
    EXPECT_TRUE(test::awaitTask(std::move(sessionRead)).keyringLocked);
    EXPECT_TRUE(status.isLocked());
    EXPECT_EQ(changed.count(), 1);

    // Unlocked at the next session, the key shows again.
    keychainMayPromptAgain();
    auto nextRead = readKeychain(account);
    keychain->unlock();
    EXPECT_EQ(test::awaitTask(std::move(nextRead)).value, QStringLiteral("sk-stored"));
    EXPECT_TRUE(status.hasKey());
}

// A look at the key (the window shown at launch, a page appearing) never raises the keyring's
// unlock prompt: a key behind a locked keyring reads as locked at once, a key that is not there
// as absent, whatever engine is chosen. Unlocked outside the app, the next look finds the key.
TEST_F(ApiKeyStatusKeyringTest, ALookNeverPromptsAndTellsALockedKeyFromAMissingOne)
{
    auto keychain = std::make_shared<test::MemoryKeychain>();
    platform().keychain = keychain;
    ApiKeyStatus& status = ApiKeyStatus::shared();
    keychain->lock();
    const auto look = [&] {
        auto asked = status.refresh();
        EXPECT_EQ(keychain->prompts, 0) << "a look raised the unlock prompt";
        EXPECT_TRUE(QTest::qWaitFor([&] { return keychain->waitingReads() == 0 && status.isKnown(); }, 5000));
        if (keychain->waitingReads() > 0)
            keychain->dismiss(); // lets the waiting look end
        test::awaitTask(std::move(asked));
    };

    look();
    EXPECT_EQ(status.state(), APIKeyState::absent);

    keychain->items[{ QString::fromLatin1(kBundleIdentifier), QString::fromLatin1(kOpenAIAPIKeyAccount) }] = "sk-stored";
    look();
    EXPECT_EQ(status.state(), APIKeyState::locked);
    look();
    EXPECT_EQ(status.state(), APIKeyState::locked);

    keychain->unlock();
    look();
    EXPECT_EQ(status.state(), APIKeyState::saved);
    EXPECT_EQ(keychain->prompts, 0);
}

#include "ApiKeyStatus_test.moc"
