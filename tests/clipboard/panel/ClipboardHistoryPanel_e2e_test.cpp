// The real tolvane binary with a history on disk: the history chord opens the panel over another
// application, typing filters it, and Return pastes the chosen item into that application.
#include "app/AppLog.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"
#include "support/XUser.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

QJsonObject storedText(const QString& text, int minute)
{
    return ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(9, minute), Qt::UTC),
        ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt, false,
        textFingerprint(text), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt)
        .toJson();
}

class HistoryPanelE2ETest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        UserDefaults& d = test::e2e::useQuietApp(platform());
        d.set("clipboard.pasteAutomatically", true);
        folder = ClipboardHistoryStore::defaultFolder();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder + "/images");
        QFile index(folder + "/index.json");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonArray { storedText("alpha one", 3), storedText("beta two", 2),
                                      storedText("gamma three", 1) })
                        .toJson());
    }
    void TearDown() override
    {
        if (field.state() != QProcess::NotRunning) {
            field.kill();
            field.waitForFinished(5000);
        }
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10000))
                app.kill();
        }
        PlatformTest::TearDown();
    }

    QString folder;
    QProcess app;
    QProcess field;
};

} // namespace

TEST_F(HistoryPanelE2ETest, TheChordTypingAndReturnPasteTheChosenItemIntoTheFocusedApplication)
{
    // The focus as it stands before the launch: the app's settings window takes it from there.
    const quint32 focusBefore = inputFocus();
    app.setProgram(QStringLiteral(TOLVANE_BINARY));
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(e2e::waitUntil([] { return e2e::readText(AppLog::fileURL()).contains("] launch "); }, 20000))
        << app.readAllStandardError().toStdString();
    // The settings window the app shows at launch takes the focus first, then the field.
    ASSERT_TRUE(e2e::waitUntil([&] {
        const quint32 focus = inputFocus();
        return focus != focusBefore && focus > 1;
    }, 20000));

    field.start(TOLVANE_TEST_WINDOW, { "lineedit" });
    ASSERT_TRUE(e2e::waitUntil([&] { return field.canReadLine() && field.readLine().trimmed() == "ready"; }, 15000))
        << field.readAllStandardError().toStdString();

    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    keyboard.press(55); // Super
    keyboard.press(56); // Shift
    keyboard.tap(8); // C
    keyboard.release(56);
    keyboard.release(55);
    // The panel takes the keyboard once the chord's keys are up.
    ASSERT_TRUE(e2e::waitUntil([] { return keyboardGrabbedElsewhere(); }, 20000));

    XUser user;
    for (const char* key : { "b", "e", "t", "a" })
        user.tap(key);
    e2e::waitUntil([] { return false; }, 500);
    user.tap("Return");

    QByteArray typed;
    EXPECT_TRUE(e2e::waitUntil([&] {
        typed += field.readAllStandardOutput();
        return typed.contains("text: beta two");
    }, 10000)) << typed.toStdString() << "\napp said:\n" << app.readAllStandardError().toStdString();
    // Nothing of the search reached the field, and the pick is no new copy.
    EXPECT_FALSE(typed.contains("text: b\n"));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QJsonArray items = QJsonDocument::fromJson([&] {
        QFile index(folder + "/index.json");
        return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
    }()).array();
    EXPECT_EQ(items.size(), 3);
}
