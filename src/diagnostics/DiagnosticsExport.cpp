/*
 * Gathers system facts, settings, logs and crash reports in a staging folder and zips them into
 * one archive. exportDiagnostics asks the chooser for a destination and makes the report on the
 * calling thread, then runs buildArchive on the thread pool and either reveals the file or shows a
 * warning. buildArchive stages the texts, logs and chosen crash reports before zipping, and throws
 * Error when a required step fails. The settings functions redact by key name and URL shape, and
 * replace long values with their size.
 */
#include "diagnostics/DiagnosticsExport.h"

#include "app/AppLog.h"
#include "app/AppPaths.h"
#include "app/AppVersion.h"
#include "app/Formatters.h"
#include "app/Logger.h"
#include "app/Permissions.h"
#include "app/SerialQueue.h"
#include "diagnostics/LaunchHarnesses.h"
#include "platform/Alerts.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsJson.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace tolvane::DiagnosticsExport {

namespace {

// Sixty days (60 × 86,400 s); recentCrashReports multiplies it by 1000 to compare in milliseconds.
constexpr qint64 maxCrashAgeSeconds = 5184000;
constexpr int maxCrashReports = 25;
// Counted in graphemes by settingLine: a text of 120 is still printed, one of 121 becomes "<121
// chars>".
constexpr int maxTextCharacters = 120;
constexpr int maxListElements = 20;
// Applied once to starting journalctl and once to its finishing, so the two waits can add up to 20
// seconds, plus up to one more after a kill.
constexpr int journalTimeoutMs = 10000;
const char* const coredumpMessageId = "fc2e22bc6ee647b6b90729ab34a250b1";

// A function-local static is built on first use, so setRunner works whatever the order of static
// initialisation; run() reads the same object through the reference.
std::function<void()>& installedRunner()
{
    static std::function<void()> runner;
    return runner;
}

// A file that can't be opened and a blank first line both give nothing, so the report prints the
// same "?" for either.
std::optional<QString> readFirstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

} // namespace

// Takes the first "model name" line that has a value, since /proc/cpuinfo repeats the line for
// each logical processor.
std::optional<QString> cpuModelName(const QString& cpuinfoPath)
{
    QFile file(cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A /proc file reports no size, so atEnd() holds before the first read: readAll reads until a
    // read returns nothing.
    const QByteArray text = file.readAll();
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(QStringLiteral("model name")))
            continue;
        const int colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = line.mid(colon + 1).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Counts grapheme clusters, not UTF-16 units, so an emoji made of several units counts as one
// character.
int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The word starts a word of the key (at its start, after a non-letter, or as a capital), so
// "screenshotKey" holds no "hotkey" while "hotkey.keyCode" and "globalHotKey" do.
bool beginsAWord(const QString& key, const QString& word)
{
    // The search runs on the lower-cased key, so word must be lower case, while capitals are
    // judged in the original at the same index. In "globalHotKey" the match is at 6, where the key
    // has a capital H, so it counts; in "screenshotKey" it is at 7, a small h after a letter, so
    // it doesn't.
    const QString lower = key.toLower();
    for (qsizetype at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
        if (at == 0 || !key.at(at - 1).isLetter() || key.at(at).isUpper())
            return true;
    }
    return false;
}

// A key whose name says it holds a secret; "hotkey" and "chord" keys hold key codes.
bool isSecretKey(const QString& key, const QStringList& sensitiveWords)
{
    // Sensitive words match anywhere in the key, the two exemptions only at the start of a word:
    // "screenshotKey" is redacted for its "key", "hotkey.keyCode" is not.
    const QString lower = key.toLower();
    const bool exempt = beginsAWord(key, QStringLiteral("hotkey")) || beginsAWord(key, QStringLiteral("chord"));
    const bool sensitive = std::any_of(sensitiveWords.begin(), sensitiveWords.end(),
        [&lower](const QString& word) { return lower.contains(word); });
    return sensitive && !exempt;
}

// A URL whose user info or query could carry a secret.
std::optional<QString> redactedUrl(const QString& text)
{
    if (!text.contains(QStringLiteral("://")))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    if (url.userInfo().isEmpty() && !url.hasQuery())
        return std::nullopt;
    // Built up from the parts to keep, so user info, query and fragment are all absent from the
    // result. A URL without a port reports -1, which setPort takes as no port.
    QUrl kept;
    kept.setScheme(url.scheme());
    kept.setHost(url.host());
    kept.setPort(url.port());
    kept.setPath(url.path());
    return kept.toString() + QStringLiteral(" <redacted>");
}

bool writeText(const QString& path, const QString& text, QString* error)
{
    // QSaveFile writes to a temporary file that commit() renames into place, so a failure leaves
    // no partial file at the path. An error in write() makes commit() fail, which is why only
    // commit() is checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(text.toUtf8());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QString libzipError(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Throws, so the line after a call may count on the step before it having succeeded.
[[noreturn]] void zippingFailed(const QString& why)
{
    throw Error(QStringLiteral("Zipping failed (%1). The disk may be full.").arg(why));
}

// Zips the root folder under its own name; the archive holds regular files and folders only.
void zipFolder(const QString& root, const QString& destination)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(destination).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        // Without an archive there is no handle to ask for the error, so one is built from the
        // code. Its text is copied before zip_error_fini frees it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = libzipError(&error);
        zip_error_fini(&error);
        zippingFailed(text);
    }
    const QString rootName = QFileInfo(root).fileName();
    const QDir rootDir(root);
    auto fail = [archive] {
        // The message belongs to the archive, so it is copied before zip_discard frees the handle
        // and drops the pending changes.
        const QString text = libzipError(zip_get_error(archive));
        zip_discard(archive);
        zippingFailed(text);
    };
    // Unzipped, the entries are the user's alone as the archive is: folders 0700, files 0600
    // (libzip stores folders 0777 and files with their staging mode).
    const auto privateEntry = [&](zip_int64_t index, bool folder) {
        const zip_uint32_t mode = folder ? (S_IFDIR | 0700) : (S_IFREG | 0600);
        // A Unix mode sits in the upper 16 bits of the external attributes, hence the shift. The
        // index comes straight from an add call, so a negative one means that the add failed.
        if (index < 0 || zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) < 0)
            fail();
    };
    // The root's own entry is added by hand, as the iterator below yields only what lies beneath
    // it.
    privateEntry(zip_dir_add(archive, (rootName + u'/').toUtf8().constData(), ZIP_FL_ENC_UTF_8), true);

    QStringList folders;
    QStringList files;
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Tested first because isDir() and isFile() follow links, and a link would otherwise bring
        // its target into the archive.
        if (info.isSymLink())
            continue;
        if (info.isDir())
            folders << rootDir.relativeFilePath(info.filePath());
        else if (info.isFile())
            files << rootDir.relativeFilePath(info.filePath());
    }
    // Sorting makes the entry order independent of the file system, and puts a parent folder
    // before its children, whose paths it begins.
    folders.sort();
    files.sort();
    for (const QString& folder : folders)
        privateEntry(zip_dir_add(archive, (rootName + u'/' + folder + u'/').toUtf8().constData(), ZIP_FL_ENC_UTF_8), true);
    for (const QString& file : files) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(rootDir.filePath(file)).constData(), 0, -1);
        if (!source)
            fail();
        const zip_int64_t index = zip_file_add(archive, (rootName + u'/' + file).toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it is
            // still the caller's to free.
            zip_source_free(source);
            fail();
        }
        privateEntry(index, false);
    }
    // libzip reads the added files and writes the archive only now, so the staged files must stay
    // in place until this returns. A failed close leaves the handle allocated, and fail() discards
    // it.
    if (zip_close(archive) != 0)
        fail();
    if (!QFileInfo(destination).isFile())
        zippingFailed(QStringLiteral("no archive was written"));
}

} // namespace

// The words must be lower case, because isSecretKey looks for them in the lower-cased key.
const QStringList& sensitiveKeyWords()
{
    static const QStringList words { QStringLiteral("key"), QStringLiteral("token"), QStringLiteral("secret"),
        QStringLiteral("password"), QStringLiteral("auth"), QStringLiteral("credential") };
    return words;
}

// Matched case-sensitively against the start of a file name. "tolvane" has to stay as long as
// writeJournalCrashReports names its files that way, or recentCrashReports would drop them.
const QStringList& crashReportPrefixes()
{
    static const QStringList prefixes { QStringLiteral("tolvane"), QStringLiteral("Scrivolt") };
    return prefixes;
}

// Lower case and without the dot, as recentCrashReports compares them with a lower-cased suffix;
// the journal's reports depend on "crash".
const QStringList& crashReportExtensions()
{
    static const QStringList extensions { QStringLiteral("ips"), QStringLiteral("crash"), QStringLiteral("hang"),
        QStringLiteral("diag"), QStringLiteral("spin") };
    return extensions;
}

QString defaultArchiveName(const QDateTime& date)
{
    const QDateTime local = date.toTimeZone(QTimeZone::systemTimeZone());
    // The C locale keeps the digits plain whatever the user's language, and the pattern has no
    // colon: 14:07 is written 1407.
    return QStringLiteral("tolvane diagnostics ") + QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd-HHmm"))
        + QStringLiteral(".zip");
}

QString errorsLogPath() { return errorLogURL(); }

// Each fact can fail without harming the others: the optional ones stay unset and print as "?",
// while memory and cores fall back to 0 when sysconf returns -1.
SystemFacts currentSystemFacts()
{
    SystemFacts facts;
    facts.version = appShortVersion();
    facts.build = appBuildNumber();
    facts.executablePath = QCoreApplication::applicationFilePath();
    facts.osName = QSysInfo::prettyProductName();
    facts.kernel = QSysInfo::kernelVersion();
    facts.vendor = readFirstLine(QStringLiteral("/sys/class/dmi/id/sys_vendor"));
    facts.product = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    facts.cpu = cpuModelName(QStringLiteral("/proc/cpuinfo"));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Widened before multiplying, so the product doesn't overflow where long has 32 bits.
    // 4,194,304 pages of 4096 bytes make 17,179,869,184 bytes, which the report prints as 16 GB.
    facts.memoryBytes = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    facts.cores = int(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN)));
    // The file holds two numbers, such as "3512.74 9120.10"; the first is the uptime, cut here to
    // 3512 whole seconds.
    if (const auto uptime = readFirstLine(QStringLiteral("/proc/uptime"))) {
        bool ok = false;
        const double seconds = uptime->section(u' ', 0, 0).toDouble(&ok);
        if (ok)
            facts.systemUptime = qint64(seconds);
    }
    // One clock reading serves both the app uptime and the export stamp, so the two agree.
    const QDateTime now = QDateTime::currentDateTime();
    facts.appUptime = appLaunchDate().secsTo(now);
    const Permissions::Status status = Permissions::currentStatus();
    facts.accessibility = status.accessibility;
    facts.microphone = status.microphone;
    facts.screen = status.screen;
    facts.exported = now;
    return facts;
}

std::optional<QVariantMap> storedSettings(const QString& filePath)
{
    const QFileInfo info(filePath);
    // Only a regular file: a pipe in its place would block the read.
    if (!info.isFile())
        return std::nullopt;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Malformed JSON gives a null document, so it ends here just as a top level that isn't an
    // object does; the report then has an empty [settings] section.
    if (!document.isObject())
        return std::nullopt;
    return userDefaultsValueFromJson(document.object()).toMap();
}

QString systemReport(const SystemFacts& facts, const std::optional<QVariantMap>& settings)
{
    const QString unknown = QStringLiteral("?");
    QStringList lines;
    lines << QStringLiteral("tolvane %1 (%2)").arg(facts.version, facts.build);
    lines << QStringLiteral("bundle ") + facts.executablePath;
    lines << QStringLiteral("os %1, kernel %2").arg(facts.osName, facts.kernel);
    lines << QStringLiteral("model %1 %2 cpu %3")
                 .arg(facts.vendor.value_or(unknown), facts.product.value_or(unknown), facts.cpu.value_or(unknown));
    // Whole-number division by 2^30 rounds down, so 15.6 GB of usable memory prints as 15.
    lines << QStringLiteral("memory %1 GB, cores %2").arg(facts.memoryBytes / 1073741824).arg(facts.cores);
    // Linux has no standard thermal state or low-power switch to read.
    lines << QStringLiteral("thermal ?, low power ?");
    lines << QStringLiteral("uptime %1 s, app uptime %2 s")
                 .arg(facts.systemUptime ? QString::number(*facts.systemUptime) : unknown)
                 .arg(facts.appUptime);
    lines << QStringLiteral("permissions accessibility=%1 microphone=%2 screen=%3")
                 .arg(flag(facts.accessibility), flag(facts.microphone), flag(facts.screen));
    lines << QStringLiteral("exported ") + isoTimestampWithFraction(facts.exported);
    lines << QString();
    lines << QStringLiteral("[settings]");
    if (settings)
        lines << settingsLines(*settings);
    return lines.join(u'\n') + u'\n';
}

QString systemReport()
{
    return systemReport(currentSystemFacts(), storedSettings(UserDefaults::standardFilePath()));
}

QStringList settingsLines(const QVariantMap& domain)
{
    QStringList keys = domain.keys();
    // The map already orders keys by UTF-16 unit; comparing UTF-8 bytes orders them by code point,
    // which differs for characters beyond the basic plane.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    QStringList lines;
    for (const QString& key : keys)
        lines << settingLine(key, sensitiveKeyWords(), domain);
    return lines;
}

// The key's name is judged before the value is read, so a redacted setting doesn't show even its
// size or type.
QString settingLine(const QString& key, const QStringList& sensitiveWords, const QVariantMap& domain)
{
    if (isSecretKey(key, sensitiveWords))
        return key + QStringLiteral(" = <redacted>");
    const QVariant value = domain.value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return key + QStringLiteral(" = <%1 bytes>").arg(value.toByteArray().size());
    if (value.typeId() == QMetaType::QString) {
        const int characters = characterCount(value.toString());
        if (characters > maxTextCharacters)
            return key + QStringLiteral(" = <%1 chars>").arg(characters);
    }
    // Only a setting that is itself a list is cut by length; describeValue prints lists nested
    // inside a value in full.
    if (value.typeId() == QMetaType::QVariantList && value.toList().size() > maxListElements)
        return key + QStringLiteral(" = <%1 items>").arg(value.toList().size());
    return key + QStringLiteral(" = ") + describeValue(value);
}

// Calls itself for the elements of lists and maps, so a URL or byte array deep inside a value is
// treated as one at the top is.
QString describeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return flag(value.toBool());
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Double:
        // The shortest digits that read back as the same double: 0.1 prints as 0.1, not
        // 0.10000000000000001.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString: {
        const QString text = value.toString();
        return redactedUrl(text).value_or(text);
    }
    case QMetaType::QByteArray:
        return QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& element : value.toList())
            parts << describeValue(element);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList parts;
        // A nested map is redacted by the same rule as the settings' own keys.
        for (auto it = map.begin(); it != map.end(); ++it)
            parts << it.key() + QStringLiteral(": ")
                    + (isSecretKey(it.key(), sensitiveKeyWords()) ? QStringLiteral("<redacted>") : describeValue(it.value()));
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
        return value.isValid() ? value.toString() : QStringLiteral("null");
    }
}

QString unifiedLogText()
{
    const QStringList lines = processLogRing().lines();
    if (lines.isEmpty())
        return QStringLiteral("(no entries this launch)\n");
    return lines.join(u'\n') + u'\n';
}

// Matches on different fields must both hold, so only core dump entries for this executable come
// back. The json format puts one object on each line, which parseJournalCrashes relies on. The
// path is one list element and passes through no shell, so spaces in it need no quoting.
QStringList journalArguments(const QString& executablePath)
{
    return { QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("json"),
        QStringLiteral("--output-fields=MESSAGE,COREDUMP_PID,COREDUMP_TIMESTAMP"),
        QStringLiteral("MESSAGE_ID=") + QLatin1String(coredumpMessageId),
        QStringLiteral("COREDUMP_EXE=") + executablePath };
}

// Each line is parsed by itself, so an entry that is malformed or lacks a message or time is
// skipped without losing the rest.
std::vector<JournalCrash> parseJournalCrashes(const QByteArray& json)
{
    std::vector<JournalCrash> crashes;
    for (const QByteArray& line : json.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const QJsonObject entry = document.object();
        // journalctl writes a field that is not valid UTF-8 as an array of its bytes.
        const QJsonValue messageValue = entry.value(QStringLiteral("MESSAGE"));
        QString message;
        if (messageValue.isString()) {
            message = messageValue.toString();
        } else if (messageValue.isArray()) {
            // The bytes are collected first and decoded together, since a character may span
            // several of them.
            QByteArray bytes;
            for (const QJsonValue& byte : messageValue.toArray())
                bytes.append(char(byte.toInt()));
            message = QString::fromUtf8(bytes);
        } else {
            continue;
        }
        JournalCrash crash;
        crash.message = message;
        // journalctl writes numbers as JSON strings, hence the way through text. A missing or
        // malformed pid becomes 0 and the crash is kept.
        crash.pid = entry.value(QStringLiteral("COREDUMP_PID")).toString().toLongLong();
        bool ok = false;
        qint64 micros = entry.value(QStringLiteral("COREDUMP_TIMESTAMP")).toString().toLongLong(&ok);
        // Falls back to the time the journal received the entry, a field journalctl writes even
        // though --output-fields doesn't name it. With neither time the entry is dropped, as both
        // the file name and the age test need one.
        if (!ok || micros <= 0)
            micros = entry.value(QStringLiteral("__REALTIME_TIMESTAMP")).toString().toLongLong(&ok);
        if (!ok || micros <= 0)
            continue;
        // The journal counts microseconds and Qt milliseconds: 1,500,000 becomes 1500.
        crash.time = QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc());
        crashes.push_back(std::move(crash));
    }
    return crashes;
}

// Blocks until journalctl ends or times out, so it belongs on a worker thread. A missing program,
// a failed start and a timeout all give an empty list, and the export goes on without these
// reports.
std::vector<JournalCrash> journalCrashes()
{
    const QString journalctl = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    if (journalctl.isEmpty())
        return {};
    QProcess process;
    process.setProgram(journalctl);
    process.setArguments(journalArguments(QCoreApplication::applicationFilePath()));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(journalTimeoutMs))
        return {};
    if (!process.waitForFinished(journalTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return parseJournalCrashes(process.readAllStandardOutput());
}

void writeJournalCrashReports(const std::vector<JournalCrash>& crashes, const QString& folder)
{
    for (const JournalCrash& crash : crashes) {
        // Converted to UTC so that the literal Z in the name is true.
        const QString name = QStringLiteral("tolvane-%1-%2.crash")
                                 .arg(crash.pid)
                                 .arg(crash.time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
        QFile file(QDir(folder).filePath(name));
        // Two crashes with the same pid and second share a name; NewOnly keeps the first file and
        // skips the later one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        file.write(crash.message.toUtf8());
        if (!crash.message.endsWith(u'\n'))
            file.write("\n");
        // Flushed first: a later write would date the file now.
        file.flush();
        // recentCrashReports judges age and order by modification time, so without this every
        // journal crash would look as new as the export.
        file.setFileTime(crash.time, QFileDevice::FileModificationTime);
        file.close();
    }
}

// Matches from all the folders are pooled before sorting and cutting, so the limit of 25 holds for
// them together and the newest win whichever folder they are in.
QStringList recentCrashReports(const QStringList& folders, const QDateTime& now)
{
    struct Found {
        QString path;
        qint64 modified;
    };
    std::vector<Found> found;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const bool prefixed = std::any_of(crashReportPrefixes().begin(), crashReportPrefixes().end(),
                [&name](const QString& prefix) { return name.startsWith(prefix, Qt::CaseSensitive); });
            if (!prefixed || !crashReportExtensions().contains(QFileInfo(name).suffix().toLower()))
                continue;
            const QFileInfo info(dir.filePath(name));
            const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
            const qint64 modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            // A file gone since the listing, or a link to nothing, has no valid time and is left
            // out. An age of exactly 60 days still passes, as does a time in the future, whose age
            // is negative.
            if (!modified.isValid() || now.toMSecsSinceEpoch() - modifiedMs > maxCrashAgeSeconds * 1000)
                continue;
            found.push_back({ info.filePath(), modifiedMs });
        }
    }
    // Stable, so reports with equal times keep the order of the folders, then of the names.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
    QStringList paths;
    for (size_t i = 0; i < found.size() && i < size_t(maxCrashReports); ++i)
        paths << found[i].path;
    return paths;
}

Sources defaultSources()
{
    Sources sources;
    const QString appLog = AppLog::fileURL();
    sources.logFiles = { appLog, appLog + QStringLiteral(".1"), errorsLogPath(), errorsLogPath() + QStringLiteral(".1") };
    // The functions are stored, not called: journalctl runs only when buildArchive gets to it, on
    // the thread that builds the archive.
    sources.unifiedLog = unifiedLogText;
    sources.journalCrashes = journalCrashes;
    return sources;
}

void buildArchive(const QString& destination, const QString& report, const Sources& sources)
{
    // The empty job waits for log writes already queued, so that they are in the files before
    // these are copied.
    AppLog::queue().sync([] { });

    // Private to the user (0700) and removed when this returns or throws: the report and the
    // logs are nobody else's business.
    QTemporaryDir staging(QDir::tempPath() + QStringLiteral("/qx-diagnostics-XXXXXX"));
    if (!staging.isValid())
        throw Error(QStringLiteral("Couldn't create a staging folder: %1").arg(staging.errorString()));
    // The top folder takes the archive's name without its last suffix: "notes.v2.zip" unzips to
    // "notes.v2".
    const QString root = staging.filePath(QFileInfo(destination).completeBaseName());
    const QString crashFolder = root + QStringLiteral("/crash-reports");
    if (!QDir().mkpath(crashFolder))
        throw Error(QStringLiteral("Couldn't create the folder “%1”.").arg(crashFolder));

    QString error;
    if (!writeText(root + QStringLiteral("/system.txt"), report, &error))
        throw Error(QStringLiteral("Couldn't write system.txt: %1").arg(error));

    for (const QString& path : sources.logFiles) {
        const QFileInfo info(path);
        // Logs are optional: one that is absent or can't be copied is left out, whereas a failure
        // to write system.txt or unified-log.txt ends the export.
        if (info.isFile())
            QFile::copy(path, QDir(root).filePath(info.fileName()));
    }

    const QString unified = sources.unifiedLog ? sources.unifiedLog() : QStringLiteral("(no entries this launch)\n");
    if (!writeText(root + QStringLiteral("/unified-log.txt"), unified, &error))
        throw Error(QStringLiteral("Couldn't write unified-log.txt: %1").arg(error));

    QStringList crashFolders;
    if (sources.journalCrashes) {
        // Placed beside the root, not in it: zipFolder takes in what lies under the root, and
        // these reports have yet to pass recentCrashReports.
        const QString journalFolder = staging.filePath(QStringLiteral("journal"));
        if (QDir().mkpath(journalFolder)) {
            writeJournalCrashReports(sources.journalCrashes(), journalFolder);
            crashFolders << journalFolder;
        }
    }
    crashFolders << sources.crashReportFolders;
    // QFile::copy doesn't overwrite, so when two reports share a name the newer, which comes first
    // in the list, is the one kept.
    for (const QString& path : recentCrashReports(crashFolders, QDateTime::currentDateTime()))
        QFile::copy(path, QDir(crashFolder).filePath(QFileInfo(path).fileName()));

    // Zipped where only the user can reach it and made owner-only there: a copy keeps the mode it
    // is made with from the first byte, where the zip library would leave a new file readable by
    // all until its mode was changed.
    const QString zipped = staging.filePath(QStringLiteral("archive.zip"));
    zipFolder(root, zipped);
    if (!QFile::setPermissions(zipped, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(QStringLiteral("Couldn't make the archive private."));

    // A file only: a folder of that name is never removed.
    const QFileInfo existing(destination);
    // QFile::copy refuses an existing destination, so the old file goes first. isFile() follows
    // links and is false for a dangling one, hence the second test; remove() deletes the link
    // itself, not its target.
    if (existing.isFile() || existing.isSymLink())
        QFile::remove(destination);

    QFile archive(zipped);
    if (!archive.copy(destination))
        zippingFailed(archive.errorString());
}

QCoro::Task<> exportDiagnostics(LocationChooser chooser, std::function<Sources()> sources)
{
    const QString suggestedFolder = [] {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        return !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    }();
    const QString suggested = QDir(suggestedFolder).filePath(defaultArchiveName(QDateTime::currentDateTime()));
    const QString destination = chooser ? chooser(suggested) : QString();
    // No chooser and an empty answer both count as cancelling: nothing is logged, written or
    // shown.
    if (destination.isEmpty())
        co_return;

    const QString report = systemReport();
    AppLog::info(QStringLiteral("diagnostics export started"));

    // Holds its own copies, as it runs on another thread. An empty result means success, anything
    // else is the text for the alert; sources() is called inside the try, so an exception from it
    // is reported the same way.
    auto work = [destination, report, sources]() -> QString {
        try {
            buildArchive(destination, report, sources ? sources() : Sources {});
            return {};
        } catch (const Error& error) {
            return error.message();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    };
    QFuture<QString> future = QtConcurrent::run(work);
    // QCoro resumes through the awaiting thread's event loop, so the reveal and the alert run
    // there and not on the pool.
    const QString failure = co_await future;
    if (failure.isEmpty())
        Platform::current().workspace->revealFile(destination);
    else
        Platform::current().alerts->warning(QStringLiteral("Couldn't export diagnostics"), failure);
}

// Does nothing until setRunner has installed a function, or after it was given an empty one.
void run()
{
    if (installedRunner())
        installedRunner()();
}

void setRunner(std::function<void()> runner) { installedRunner() = std::move(runner); }

} // namespace tolvane::DiagnosticsExport
