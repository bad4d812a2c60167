#include "app/AppLog.h"
#include "app/AppSettings.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxKeychain.h"
#include "settings/ApiKeyStatus.h"
#include "settings/pages/ModelPage.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "support/Await.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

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
    settings.setSpeechEngine(SpeechEngineKind::openAICompatible);
    ApiKeyStatus status;
    const QString secret = QStringLiteral("sk-model-page-7f3a9c");

    {
        auto page = showPage(settings, status);
        ASSERT_TRUE(until([&] { return status.isKnown(); }));
        EXPECT_FALSE(status.hasKey());
        page->keyField()->edit()->setFocus();
        QTest::keyClicks(page->keyField()->edit(), secret);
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
    ASSERT_TRUE(until([&] { return !fresh->model().isWritingKey() && status.isKnown() && !status.hasKey(); }));
    EXPECT_EQ(test::awaitTask(readKeychainString(QString::fromLatin1(kOpenAIAPIKeyAccount))), std::nullopt);

    AppLog::info(QStringLiteral("model page secrets test done"));
    ASSERT_TRUE(until([] { return QFile::exists(AppLog::fileURL()); }));
    EXPECT_FALSE(contentsOf(defaultsFile).contains(secret.toUtf8()));
    EXPECT_FALSE(contentsOf(AppLog::fileURL()).contains(secret.toUtf8()));
}
