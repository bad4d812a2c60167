#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QException>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane {

// "Export diagnostics…": the system facts, the settings (secrets redacted), this run's log lines,
// the log files and recent crash reports, zipped into one archive the user saves. Nothing is
// uploaded.
namespace DiagnosticsExport {

// A failed export step; what() is the sentence shown to the user. A QException, so it crosses
// from the worker to the awaiting coroutine intact.
class Error : public QException {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    Error* clone() const override { return new Error(*this); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// One crash of this program as systemd-coredump logged it in the journal.
struct JournalCrash {
    qint64 pid = 0;
    QDateTime time;
    QString message; // the stack trace
};

// What the archive builder copies besides the report.
struct Sources {
    // app.log, app.log.1, errors.log, errors.log.1: copied when present.
    QStringList logFiles;
    // Folders of crash-report files, filtered by name and age.
    QStringList crashReportFolders;
    // The text of unified-log.txt.
    std::function<QString()> unifiedLog;
    // The journal's crash entries, written as report files beside the folders above before the
    // filter runs; none when unset.
    std::function<std::vector<JournalCrash>()> journalCrashes;
};

const QStringList& sensitiveKeyWords();
const QStringList& crashReportPrefixes();
const QStringList& crashReportExtensions();

// "tolvane diagnostics 2026-03-01-0930.zip", in the local time zone.
QString defaultArchiveName(const QDateTime& date);

QString errorsLogPath();

// The facts of the report's first lines, gathered on the calling thread.
struct SystemFacts {
    QString version;
    QString build;
    QString executablePath;
    QString osName;
    QString kernel;
    std::optional<QString> vendor;
    std::optional<QString> product;
    std::optional<QString> cpu;
    qint64 memoryBytes = 0;
    int cores = 0;
    std::optional<qint64> systemUptime;
    qint64 appUptime = 0;
    bool accessibility = false;
    bool microphone = false;
    bool screen = false;
    QDateTime exported;
};
SystemFacts currentSystemFacts();
// The first "model name" of a cpuinfo file (/proc/cpuinfo), or none.
std::optional<QString> cpuModelName(const QString& cpuinfoPath);

// The settings as stored in the user-defaults file (launch arguments are not in it); none when
// there is no such file or it holds no JSON object.
std::optional<QVariantMap> storedSettings(const QString& filePath);

QString systemReport(const SystemFacts& facts, const std::optional<QVariantMap>& settings);
// The real report: this machine, the standard settings file. GUI thread.
QString systemReport();

QStringList settingsLines(const QVariantMap& domain);
QString settingLine(const QString& key, const QStringList& sensitiveWords, const QVariantMap& domain);

// A value's text as the report writes it: true/false, decimal, shortest round-trip, the text
// itself, "[a, b]", "{k: v}". A URL carrying user info or a query keeps only its scheme, host,
// port and path, then " <redacted>".
QString describeValue(const QVariant& value);

// The lines this process logged, newest last, as unified-log.txt holds them.
QString unifiedLogText();

// journalctl's arguments for this executable's crash entries: never through a shell.
QStringList journalArguments(const QString& executablePath);
// The crash entries of journalctl's JSON output (one object per line); unreadable lines are skipped.
std::vector<JournalCrash> parseJournalCrashes(const QByteArray& json);
// Runs journalctl (10 s at most) for this executable; none when it cannot run.
std::vector<JournalCrash> journalCrashes();
// Writes each crash as "tolvane-<pid>-<time>.crash" in the folder, dated at the crash.
void writeJournalCrashReports(const std::vector<JournalCrash>& crashes, const QString& folder);

QStringList recentCrashReports(const QStringList& folders, const QDateTime& now);

// The sources of a real export. Any thread.
Sources defaultSources();

// Builds the zip at destination. Throws Error; when it returns, the archive exists. Never on
// the GUI thread: it waits for the app log's queue.
void buildArchive(const QString& destination, const QString& report, const Sources& sources);

// Asks where to save: the suggested path in, the chosen path out; empty when cancelled.
using LocationChooser = std::function<QString(const QString& suggestedPath)>;

// The whole export: chooser, report, the archive on a worker, then reveal or alert. GUI thread.
QCoro::Task<> exportDiagnostics(LocationChooser chooser, std::function<Sources()> sources = defaultSources);

// What the General page's button calls: the exporter the application installed (which knows
// the window to ask from), else nothing.
void run();
void setRunner(std::function<void()> runner);

} // namespace DiagnosticsExport

} // namespace tolvane
