// The real tolvane binary on a private X server, run with the perf drivers' launch arguments: the
// settings tab cycle, the clipboard-panel sequence and the idle measurement report on standard
// error and end with "qxperf done", which quits the app.
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsPage.h"
#include "support/AppE2E.h"
#include "support/AppRunWaits.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

QJsonObject storedText(const QString& text, int minute)
{
    return ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(9, minute % 60), Qt::UTC),
        ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt, false,
        textFingerprint(text), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt)
        .toJson();
}

class InterfaceDriversE2ETest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        test::e2e::useQuietApp(platform());
    }
    void TearDown() override
    {
        test::e2e::endApp(app);
        PlatformTest::TearDown();
    }

    // Runs the app with the arguments until it quits; answers its report lines without the prefix.
    QStringList run(QStringList arguments, int timeoutMs)
    {
        arguments << "-QXPerfQuit" << "YES";
        app.setProgram(QStringLiteral(TOLVANE_BINARY));
        app.setArguments(arguments);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        if (!app.waitForStarted(10000))
            return {};
        e2e::waitUntil([&] {
            said += app.readAllStandardError();
            return app.state() == QProcess::NotRunning;
        }, timeoutMs);
        said += app.readAllStandardError();
        QStringList lines;
        for (const QString& line : QString::fromUtf8(said).split(u'\n'))
            if (line.startsWith(QStringLiteral("qxperf ")))
                lines << line.mid(7);
        return lines;
    }
    // The pages of the "tab <page> <ms>" lines, in order.
    static QStringList tabs(const QStringList& lines)
    {
        static const QRegularExpression tab(QStringLiteral("^tab (\\w+) \\d+\\.\\d$"));
        QStringList pages;
        for (const QString& line : lines)
            if (const auto m = tab.match(line); m.hasMatch())
                pages << m.captured(1);
        return pages;
    }
    static QStringList matching(const QStringList& lines, const QString& pattern)
    {
        return lines.filter(QRegularExpression(pattern));
    }

    QProcess app;
    QByteArray said;
};

} // namespace

TEST_F(InterfaceDriversE2ETest, TheTabCycleVisitsEveryPageInSidebarOrderThenFinishes)
{
    const QStringList lines = run({ "-QXPerfTabCycle", "2", "-QXPerfDelayMs", "300" }, 60000);
    ASSERT_EQ(app.state(), QProcess::NotRunning) << said.toStdString();
    QStringList order;
    for (const SettingsPage page : SettingsPages::sidebarOrder())
        order << rawValue(page);
    // The window opens on the first page, so selecting it first switches nothing.
    EXPECT_EQ(tabs(lines), order.mid(1) + order) << said.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "done");
    EXPECT_EQ(lines.count("done"), 1);
}

TEST_F(InterfaceDriversE2ETest, TheTabCycleTakesTheNamedPagesAndSkipsUnknownOnes)
{
    const QStringList lines = run({ "-QXPerfTabCycle", "1", "-QXPerfTabs", "model,x,home", "-QXPerfDelayMs", "300" }, 40000);
    EXPECT_EQ(tabs(lines), (QStringList { "model", "home" })) << said.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "done");
}

TEST_F(InterfaceDriversE2ETest, ThePanelSequenceOpensMovesTypesAndScrollsOnEachPass)
{
    // A list longer than the panel, so that it scrolls.
    const QString folder = ClipboardHistoryStore::defaultFolder();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/images");
    QJsonArray items;
    for (int i = 0; i < 40; ++i)
        items.append(storedText(QStringLiteral("item %1").arg(i), i));
    QFile index(folder + "/index.json");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(QJsonDocument(items).toJson());
    index.close();

    const QStringList lines = run({ "-QXPerfPanel", "2", "-QXPerfPanelMoves", "3", "-QXPerfPanelType", "abc",
                                      "-QXPerfPanelScroll", "20", "-QXPerfDelayMs", "300" },
        60000);
    ASSERT_EQ(app.state(), QProcess::NotRunning) << said.toStdString();
    const QString ms = QStringLiteral(" \\d+\\.\\d$");
    EXPECT_EQ(matching(lines, "^panel open" + ms).size(), 2) << said.toStdString();
    EXPECT_EQ(matching(lines, "^move down" + ms).size(), 6) << said.toStdString();
    // Every typed character narrows the search once; the backspaces time nothing.
    const QStringList typed = matching(lines, "^type \\d" + ms);
    ASSERT_EQ(typed.size(), 6) << said.toStdString();
    for (int i = 0; i < typed.size(); ++i)
        EXPECT_TRUE(typed[i].startsWith(QStringLiteral("type %1 ").arg(i % 3 + 1))) << typed[i].toStdString();
    const QStringList scrolls = matching(lines,
        "^scroll n=20 p50=[\\d.]+ p95=[\\d.]+ max=[\\d.]+ over16=\\d+ railUpdates=\\d+ railOffset=\\d+ railContent=\\d+$");
    EXPECT_EQ(scrolls.size(), 2) << said.toStdString();
    // The rail figures are the design system's counters: the list last measured, taller than the panel.
    for (const QString& scroll : scrolls)
        EXPECT_GT(QRegularExpression("railContent=(\\d+)").match(scroll).captured(1).toInt(), 500) << scroll.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "done");
}

TEST_F(InterfaceDriversE2ETest, TheIdleRunMeasuresItsWindowAfterTheSettlingWait)
{
    const QStringList lines = run({ "-QXPerfIdle", "1" }, 60000);
    ASSERT_EQ(app.state(), QProcess::NotRunning) << said.toStdString();
    // The window is the one measured: a second asked for, longer when the machine is slow to wake it.
    const QStringList idle = matching(lines, "^idle cpu=\\d+\\.\\d\\d% footprint=\\d+\\.\\dMB window=\\d+s$");
    ASSERT_EQ(idle.size(), 1) << said.toStdString();
    EXPECT_GE(QRegularExpression("window=(\\d+)s").match(idle.first()).captured(1).toInt(), 1) << idle.first().toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "done");
}
