#include "diagnostics/DiagnosticsExport.h"

#include "app/AppLog.h"
#include "app/Logger.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "support/Await.h"
#include "support/FakePermissionProbes.h"
#include "support/FakeWorkspace.h"
#include "support/QtPrinters.h"
#include "support/RecordingAlerts.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fstream>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace DiagnosticsExport;

QString runUnzip(const QStringList& arguments)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), arguments);
    unzip.waitForFinished(30000);
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// The entry names of an archive, as unzip lists them.
QStringList entries(const QString& archive)
{
    QStringList names;
    for (const QString& line : runUnzip({ QStringLiteral("-Z1"), archive }).split(u'\n', Qt::SkipEmptyParts))
        names << line;
    names.sort();
    return names;
}

void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.flush();
    if (modified.isValid())
        file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QStringList stagingFolders()
{
    return QDir(QDir::tempPath()).entryList({ QStringLiteral("qx-diagnostics-*") }, QDir::AllEntries | QDir::Hidden);
}

TEST(DiagnosticsSettingLines, ValuesAndRedaction)
{
    const QString longText(121, u'x');
    QVariantList twenty, twentyOne;
    for (int i = 0; i < 20; ++i)
        twenty << qint64(i);
    twentyOne = twenty;
    twentyOne << qint64(20);
    struct Row {
        QString key;
        QVariant value;
        QString expected;
    };
    const std::vector<Row> rows {
        { "session.screenshotKey", QString("a"), "session.screenshotKey = <redacted>" },
        { "session.annotateKey", qint64(3), "session.annotateKey = <redacted>" },
        { "globalHotKey.secret", qint64(5), "globalHotKey.secret = 5" },
        { "hotkey.keyCode", qint64(49), "hotkey.keyCode = 49" },
        { "hotkey.cancel.modifiers", qint64(256), "hotkey.cancel.modifiers = 256" },
        { "clipboard.hotkey.keyCode", qint64(9), "clipboard.hotkey.keyCode = 9" },
        { "speech.TOKEN", QString("t"), "speech.TOKEN = <redacted>" },
        { "speech.ApiToKen", QString("t"), "speech.ApiToKen = <redacted>" },
        { "chord.password", QString("shown"), "chord.password = shown" },
        { "server.credentials", QVariantList {}, "server.credentials = <redacted>" },
        { "text.exact", QString(120, u'y'), "text.exact = " + QString(120, u'y') },
        { "text.long", longText, "text.long = <121 chars>" },
        // One user-perceived character made of two code points.
        { "text.combined", QString(120, u'e').replace(0, 1, QStringLiteral("e\u0301")), "text.combined = e\u0301" + QString(119, u'e') },
        { "list.twenty", twenty, "list.twenty = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]" },
        { "list.long", twentyOne, "list.long = <21 items>" },
        { "data.empty", QByteArray(), "data.empty = <0 bytes>" },
        { "data.some", QByteArray("abc"), "data.some = <3 bytes>" },
        { "flag", true, "flag = true" },
        { "ratio", 0.1, "ratio = 0.1" },
        { "map", QVariantMap { { "b", false }, { "a", qint64(1) } }, "map = {a: 1, b: false}" },
        // Secret-named keys are redacted at every depth, in maps and in maps inside lists.
        { "custom.nested", QVariantMap { { "apiToken", QString("sk-deep") }, { "name", QString("n") },
                                { "inner", QVariantMap { { "password", qint64(7) }, { "hotkeyCode", qint64(3) } } } },
            "custom.nested = {apiToken: <redacted>, inner: {hotkeyCode: 3, password: <redacted>}, name: n}" },
        { "custom.list", QVariantList { QVariantMap { { "secret", QString("s") } } }, "custom.list = [{secret: <redacted>}]" },
        { "server.url", QString("http://localhost:8080/v1"), "server.url = http://localhost:8080/v1" },
        { "server.baseURL", QString("https://alice:hunter2@api.example.com:8443/v1/audio"),
            "server.baseURL = https://api.example.com:8443/v1/audio <redacted>" },
        { "server.endpoint", QString("https://api.example.com/v1?api_key=sk-123&x=1"),
            "server.endpoint = https://api.example.com/v1 <redacted>" },
        { "server.mirrors", QVariantList { QString("https://h/p?k=sk-9") }, "server.mirrors = [https://h/p <redacted>]" },
    };
    for (const Row& row : rows) {
        const QVariantMap domain { { row.key, row.value } };
        EXPECT_EQ(settingLine(row.key, sensitiveKeyWords(), domain), row.expected) << row.key.toStdString();
    }
}

TEST(DiagnosticsSettingLines, KeysInByteOrder)
{
    const QVariantMap domain { { "b", qint64(1) }, { "Zed", qint64(2) }, { "\u00e9t\u00e9", qint64(3) }, { "a", qint64(4) } };
    EXPECT_EQ(settingsLines(domain),
        (QStringList { "Zed = 2", "a = 4", "b = 1", "\u00e9t\u00e9 = 3" }));
}

TEST(DiagnosticsSystemReport, LinesAndSettingsSection)
{
    SystemFacts facts;
    facts.version = "1.2";
    facts.build = "34";
    facts.executablePath = "/opt/tolvane/bin/tolvane";
    facts.osName = "Debian GNU/Linux 12 (bookworm)";
    facts.kernel = "6.1.0";
    facts.product = "ThinkPad";
    facts.memoryBytes = 17179869184LL + 1000;
    facts.cores = 8;
    facts.systemUptime = 3600;
    facts.appUptime = 12;
    facts.microphone = true;
    facts.exported = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 12, 345), QTimeZone::utc());

    const QString withoutSettings = systemReport(facts, std::nullopt);
    const QStringList lines = withoutSettings.split(u'\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "tolvane 1.2 (34)");
    EXPECT_EQ(lines[1], "bundle /opt/tolvane/bin/tolvane");
    EXPECT_EQ(lines[2], "os Debian GNU/Linux 12 (bookworm), kernel 6.1.0");
    EXPECT_EQ(lines[3], "model ? ThinkPad cpu ?");
    EXPECT_EQ(lines[4], "memory 16 GB, cores 8");
    EXPECT_EQ(lines[5], "thermal ?, low power ?");
    EXPECT_EQ(lines[6], "uptime 3600 s, app uptime 12 s");
    EXPECT_EQ(lines[7], "permissions accessibility=false microphone=true screen=false");
    EXPECT_TRUE(lines[8].startsWith("exported 2026-03-01T")) << lines[8].toStdString();
    EXPECT_EQ(lines[9], "");
    EXPECT_TRUE(withoutSettings.endsWith("\n\n[settings]\n"));

    const QString withSettings = systemReport(facts, QVariantMap { { "a", true } });
    EXPECT_TRUE(withSettings.endsWith("[settings]\na = true\n"));
}

TEST(DiagnosticsSystemReport, TheProcessorIsNamedFromProcCpuinfo)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo)
        GTEST_SKIP() << "no /proc/cpuinfo here";
    QString expected;
    for (std::string line; expected.isEmpty() && std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            expected = QString::fromStdString(line.substr(line.find(':') + 1)).trimmed();
    }
    if (expected.isEmpty())
        GTEST_SKIP() << "this processor's cpuinfo has no model name";
    EXPECT_EQ(DiagnosticsExport::cpuModelName("/proc/cpuinfo"), expected);
}

TEST(DiagnosticsSystemReport, OnlyTheStoredFileCounts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    EXPECT_FALSE(storedSettings(path).has_value());
    writeFile(path, R"({"hotkey.keyCode": 49, "logo": {"$data": "AAEC"}, "ratio": 1.5})");
    const auto stored = storedSettings(path);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(settingsLines(*stored), (QStringList { "hotkey.keyCode = 49", "logo = <3 bytes>", "ratio = 1.5" }));
    writeFile(path, "[1, 2]");
    EXPECT_FALSE(storedSettings(path).has_value());
}

TEST(DiagnosticsUnifiedLog, RingKeepsTheNewestLines)
{
    LogRing ring;
    for (int i = 1; i <= 25000; ++i)
        ring.append(QString::number(i));
    const QStringList kept = ring.lines();
    ASSERT_EQ(kept.size(), 15000);
    EXPECT_EQ(kept.first(), "10001");
    EXPECT_EQ(kept.last(), "25000");

    LogRing under;
    for (int i = 1; i <= 19999; ++i)
        under.append(QString::number(i));
    EXPECT_EQ(under.lines().size(), 19999);
    EXPECT_EQ(under.lines().first(), "1");
}

TEST(DiagnosticsUnifiedLog, ProcessLinesAndTheEmptyText)
{
    processLogRing().clear();
    EXPECT_EQ(unifiedLogText(), "(no entries this launch)\n");
    logs::session.info("first words");
    logs::audio.error("no input");
    const QStringList lines = unifiedLogText().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" [session] first words")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" [audio] no input"));
    EXPECT_TRUE(lines[0].contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}")));
    EXPECT_EQ(lines[2], "");
}

TEST(DiagnosticsCrashReports, NewestMatchingReports)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("reports");
    const QString second = dir.filePath("reports/Retired");
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("%1/tolvane-%2.crash").arg(first).arg(i, 2, 10, QLatin1Char('0')), "x", now.addSecs(-3600 * (i + 1)));
    writeFile(second + "/Scrivolt-old.ips", "x", now.addDays(-61));
    writeFile(second + "/TOLVANE-case.crash", "x", now.addSecs(-10));
    writeFile(second + "/tolvane-notes.txt", "x", now.addSecs(-10));
    writeFile(second + "/Scrivolt-upper.HANG", "x", now.addSecs(-5));
    writeFile(second + "/other-app.crash", "x", now.addSecs(-5));

    const QStringList found = recentCrashReports({ first, second, dir.filePath("missing") }, now);
    ASSERT_EQ(found.size(), 25);
    EXPECT_EQ(QFileInfo(found[0]).fileName(), "Scrivolt-upper.HANG");
    EXPECT_EQ(QFileInfo(found[1]).fileName(), "tolvane-00.crash");
    EXPECT_EQ(QFileInfo(found[24]).fileName(), "tolvane-23.crash");

    // Only the upper-case extension is taken from the second folder.
    EXPECT_EQ(recentCrashReports({ second }, now), QStringList { second + "/Scrivolt-upper.HANG" });
    // 60 days is still in, a second more is out.
    writeFile(second + "/Scrivolt-edge.diag", "x", now.addSecs(-5184000));
    EXPECT_EQ(recentCrashReports({ second }, now).size(), 2);
    EXPECT_EQ(recentCrashReports({ second }, now.addSecs(1)).size(), 1);
    // Attributes that cannot be read: out.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), second + "/tolvane-dangling.crash"));
    EXPECT_EQ(recentCrashReports({ second }, now).size(), 2);
}

TEST(DiagnosticsJournal, ArgumentsAndRecordedEntries)
{
    const QStringList arguments = journalArguments("/opt/tolvane/bin/tolvane");
    EXPECT_TRUE(arguments.contains("json"));
    EXPECT_TRUE(arguments.contains("--output-fields=MESSAGE,COREDUMP_PID,COREDUMP_TIMESTAMP"));
    EXPECT_TRUE(arguments.contains("MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"));
    EXPECT_EQ(arguments.last(), "COREDUMP_EXE=/opt/tolvane/bin/tolvane");

    QFile fixture(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tests/diagnostics/fixtures/coredump-journal.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const auto crashes = parseJournalCrashes(fixture.readAll());
    ASSERT_EQ(crashes.size(), 2u);
    EXPECT_EQ(crashes[0].pid, 4242);
    EXPECT_EQ(crashes[0].time.toMSecsSinceEpoch(), 1764849599000LL);
    EXPECT_TRUE(crashes[0].message.contains("Stack trace of thread 4242:\n#0"));
    // No crash time: the entry's own; a message that is no UTF-8 comes as bytes.
    EXPECT_EQ(crashes[1].pid, 77);
    EXPECT_EQ(crashes[1].time.toMSecsSinceEpoch(), 1764936000654LL);
    EXPECT_TRUE(crashes[1].message.startsWith("Process 77 "));

    QTemporaryDir dir;
    writeJournalCrashReports(crashes, dir.path());
    const QFileInfo report(dir.filePath("tolvane-4242-20251204T115959Z.crash"));
    ASSERT_TRUE(report.isFile()) << QDir(dir.path()).entryList().join(' ').toStdString();
    EXPECT_EQ(report.lastModified().toSecsSinceEpoch(), 1764849599);
    // Written so that the filter takes them.
    EXPECT_EQ(recentCrashReports({ dir.path() }, QDateTime::fromSecsSinceEpoch(1764936000)).size(), 2);
}

class DiagnosticsArchiveTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        ASSERT_TRUE(m_temp.isValid());
        // A temporary folder of this test's own, so leftovers are ours to see.
        m_oldTmp = qgetenv("TMPDIR");
        QDir().mkpath(m_temp.filePath("tmp"));
        qputenv("TMPDIR", m_temp.filePath("tmp").toLocal8Bit());
        auto probes = std::make_shared<test::FakePermissionProbes>();
        platform().permissions = probes;
        platform().workspace = std::make_shared<test::FakeWorkspace>();
    }
    void TearDown() override
    {
        qputenv("TMPDIR", m_oldTmp);
        PlatformTest::TearDown();
    }
    QString path(const QString& name) const { return m_temp.filePath(name); }
    test::FakeWorkspace& workspace() { return static_cast<test::FakeWorkspace&>(*platform().workspace); }
    test::RecordingAlerts& alerts() { return static_cast<test::RecordingAlerts&>(*platform().alerts); }

    QTemporaryDir m_temp;
    QByteArray m_oldTmp;
};

TEST_F(DiagnosticsArchiveTest, OneRootFolderNamedLikeTheArchive)
{
    writeFile(path("logs/app.log"), "line one\nlast logged line\n");
    writeFile(path("logs/errors.log.1"), "older error\n");
    writeFile(path("crashes/tolvane-1.crash"), "trace", QDateTime::currentDateTime().addDays(-1));
    Sources sources;
    sources.logFiles = { path("logs/app.log"), path("logs/app.log.1"), path("logs/errors.log"), path("logs/errors.log.1") };
    sources.crashReportFolders = { path("crashes") };
    sources.unifiedLog = [] { return QStringLiteral("unified line\n"); };
    sources.journalCrashes = [] {
        return std::vector<JournalCrash> { { 9, QDateTime::currentDateTimeUtc().addSecs(-60), "journal trace" } };
    };

    const QString archive = path("out/report.zip");
    QDir().mkpath(path("out"));
    buildArchive(archive, "the report\n", sources);

    const QStringList names = entries(archive);
    ASSERT_EQ(names.size(), 8) << names.join(' ').toStdString();
    EXPECT_EQ(names[0], "report/");
    EXPECT_EQ(names[1], "report/app.log");
    EXPECT_EQ(names[2], "report/crash-reports/");
    EXPECT_EQ(names[3], "report/crash-reports/tolvane-1.crash");
    EXPECT_TRUE(names[4].startsWith("report/crash-reports/tolvane-9-"));
    EXPECT_EQ(names[5], "report/errors.log.1");
    EXPECT_EQ(names[6], "report/system.txt");
    EXPECT_EQ(names[7], "report/unified-log.txt");
    EXPECT_EQ(runUnzip({ "-p", archive, "report/system.txt" }), "the report\n");
    EXPECT_TRUE(runUnzip({ "-p", archive, "report/app.log" }).endsWith("last logged line\n"));
    EXPECT_EQ(runUnzip({ "-p", archive, "report/unified-log.txt" }), "unified line\n");
    EXPECT_TRUE(stagingFolders().isEmpty());

    // Again without the logs: the old archive is replaced, not added to.
    Sources bare;
    bare.unifiedLog = sources.unifiedLog;
    buildArchive(archive, "second\n", bare);
    EXPECT_EQ(entries(archive),
        (QStringList { "report/", "report/crash-reports/", "report/system.txt", "report/unified-log.txt" }));
    EXPECT_EQ(runUnzip({ "-p", archive, "report/system.txt" }), "second\n");
}

// The archive holds the logs, which are the user's alone: it is written for the owner only, also
// where it replaces an archive others could read.
TEST_F(DiagnosticsArchiveTest, TheArchiveIsReadableByItsOwnerOnly)
{
    Sources sources;
    sources.unifiedLog = [] { return QStringLiteral("unified line\n"); };
    const QString archive = path("report.zip");
    writeFile(archive, "an older archive");
    QFile::setPermissions(archive, QFileDevice::Permissions(0x6644));
    writeFile(path("logs/app.log"), "line\n");
    QFile::setPermissions(path("logs/app.log"), QFileDevice::Permissions(0x7755));
    sources.logFiles = { path("logs/app.log") };
    buildArchive(archive, "the report\n", sources);
    EXPECT_EQ(QFileInfo(archive).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(runUnzip({ "-p", archive, "report/system.txt" }), "the report\n");

    // Unzipped, it makes nothing others can read or write either: each entry's stored mode.
    QStringList modes;
    for (const QString& line : runUnzip({ "-Zs", archive }).split(u'\n', Qt::SkipEmptyParts))
        if (line.endsWith(u'/') || line.contains(" report/"))
            modes << line.section(u' ', 0, 0) + u' ' + line.section(u' ', -1);
    EXPECT_EQ(modes.join(", "),
        QStringLiteral("drwx------ report/, drwx------ report/crash-reports/, -rw------- report/app.log, "
                       "-rw------- report/system.txt, -rw------- report/unified-log.txt"));
}

TEST_F(DiagnosticsArchiveTest, StagingIsPrivateAndGoesOnEveryPath)
{
    QFileDevice::Permissions seen;
    int stagingCount = 0;
    Sources sources;
    sources.unifiedLog = [&] {
        const QStringList folders = stagingFolders();
        stagingCount = int(folders.size());
        if (!folders.isEmpty())
            seen = QFileInfo(QDir(QDir::tempPath()).filePath(folders.first())).permissions();
        return QStringLiteral("x\n");
    };
    buildArchive(path("fine.zip"), "r\n", sources);
    EXPECT_EQ(stagingCount, 1);
    EXPECT_EQ(seen & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther
                         | QFileDevice::WriteGroup | QFileDevice::WriteOther),
        QFileDevice::Permissions {});
    EXPECT_TRUE(stagingFolders().isEmpty());

    // A root folder name too long to make: the export fails before anything is written.
    const QString tooLong = path(QString(300, u'a') + ".zip");
    EXPECT_THROW(buildArchive(tooLong, "r\n", sources), Error);
    EXPECT_TRUE(stagingFolders().isEmpty()) << stagingFolders().join(' ').toStdString();

    // The destination's folder vanished before zipping.
    try {
        buildArchive(path("gone/away.zip"), "r\n", sources);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith("Zipping failed (")) << error.message().toStdString();
        EXPECT_TRUE(error.message().endsWith("). The disk may be full."));
    }
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("gone")));

    // A folder at the destination is never removed.
    QDir().mkpath(path("taken.zip/inside"));
    EXPECT_THROW(buildArchive(path("taken.zip"), "r\n", sources), Error);
    EXPECT_TRUE(QFileInfo(path("taken.zip/inside")).isDir());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(DiagnosticsArchiveTest, ExportRevealsOrAlertsAndLeaksNoKey)
{
    const QString secret = QStringLiteral("sk-live-7f3a9c");
    QJsonObject stored {
        { "speech.apiKey", secret },
        { "speech.serverURL", "https://me:" + secret + "@api.example.com/v1" },
        { "speech.endpoint", "https://api.example.com/v1?key=" + secret },
        { "hotkey.keyCode", 49 },
    };
    writeFile(UserDefaults::standardFilePath(), QJsonDocument(stored).toJson());
    processLogRing().clear();

    Sources sources;
    sources.unifiedLog = unifiedLogText;
    sources.logFiles = { AppLog::fileURL() };
    const auto makeSources = [&] { return sources; };

    // Cancelled: nothing happens.
    test::awaitTask(exportDiagnostics([](const QString&) { return QString(); }, makeSources));
    EXPECT_TRUE(workspace().revealed.isEmpty());
    EXPECT_EQ(unifiedLogText(), "(no entries this launch)\n");

    QString offered;
    const QString archive = path("chosen.zip");
    test::awaitTask(exportDiagnostics(
        [&](const QString& suggested) {
            offered = suggested;
            return archive;
        },
        makeSources));
    EXPECT_TRUE(QFileInfo(offered).fileName().startsWith("tolvane diagnostics 20"));
    EXPECT_TRUE(offered.endsWith(".zip"));
    EXPECT_EQ(workspace().revealed, QStringList { archive });
    EXPECT_TRUE(alerts().warnings.isEmpty());

    const QStringList names = entries(archive);
    EXPECT_TRUE(names.contains("chosen/app.log")) << names.join(' ').toStdString();
    QString everything;
    for (const QString& name : names)
        everything += runUnzip({ "-p", archive, name });
    EXPECT_TRUE(everything.contains("diagnostics export started"));
    EXPECT_TRUE(everything.contains("hotkey.keyCode = 49"));
    EXPECT_TRUE(everything.contains("speech.apiKey = <redacted>"));
    EXPECT_TRUE(everything.contains("speech.serverURL = https://api.example.com/v1 <redacted>"));
    EXPECT_FALSE(everything.contains(secret));
    EXPECT_FALSE(everything.contains("7f3a9c"));

    test::awaitTask(exportDiagnostics([&](const QString&) { return path("missing/x.zip"); }, makeSources));
    ASSERT_EQ(alerts().warnings.size(), 1);
    EXPECT_TRUE(alerts().warnings[0].startsWith("Couldn't export diagnostics|Zipping failed ("));
    EXPECT_EQ(workspace().revealed.size(), 1);
}

} // namespace
} // namespace tolvane
