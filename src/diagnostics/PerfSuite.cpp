/*
 * Keeps the state and measuring helpers that the perf runs share: switches read from the user
 * defaults, named in-memory pasteboards, frame gaps, render counts, and figures for the process's
 * CPU time, memory and start. paceTick and countRender gather only while isMeasuring holds;
 * flushPace writes what they gathered and empties it, so each flush covers the stretch since the
 * one before. Lines go out through writeLine, which adds the "qxperf " prefix, and finish closes a
 * run.
 */
#include "diagnostics/PerfSuite.h"

#include "diagnostics/SnapshotReport.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace tolvane::PerfSuite {

namespace {

// Monotonic seconds of the last tick per name; the distance to the next tick becomes a sample.
QHash<QString, double> g_lastPaceTick;
QHash<QString, std::vector<double>> g_paceSamples;
QHash<QString, int> g_renderCounts;

UserDefaults& defaults() { return *Platform::current().defaults; }

double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

QHash<QString, std::shared_ptr<Pasteboard>>& namedBoards()
{
    static QHash<QString, std::shared_ptr<Pasteboard>> boards;
    return boards;
}

} // namespace

bool isSpeechOrRecStartRun()
{
    // A list of commas names no file: an ordinary session must keep its tones and its paste.
    if (!speechRunList().isEmpty())
        return true;
    return defaults().integerValue(QStringLiteral("QXPerfRecStart")) > 0;
}

QStringList speechRunList()
{
    const auto value = defaults().object(QStringLiteral("QXPerfSpeech"));
    if (!value.isValid())
        return {};
    // A value such as ",,a.wav," yields the single entry "a.wav".
    return defaults().stringValue(QStringLiteral("QXPerfSpeech")).split(u',', Qt::SkipEmptyParts);
}

bool isMeasuring()
{
    auto& d = defaults();
    // Launch and idle runs measure too but do not count in isSpeechOrRecStartRun, so on their own
    // they leave outputPasteboard on the general pasteboard.
    return d.boolValue(QStringLiteral("QXPerfLaunch")) || !speechRunList().isEmpty()
        || d.integerValue(QStringLiteral("QXPerfRecStart")) > 0 || d.integerValue(QStringLiteral("QXPerfIdle")) > 0;
}

bool liveDecodeDisabled()
{
    // Presence is checked first so that an absent key counts as "not disabled", whatever boolValue
    // returns for it.
    if (!defaults().contains(QStringLiteral("QXPerfLive")))
        return false;
    return !defaults().boolValue(QStringLiteral("QXPerfLive"));
}

std::shared_ptr<Pasteboard> namedPasteboard(const QString& name)
{
    auto& boards = namedBoards();
    auto it = boards.find(name);
    if (it == boards.end())
        it = boards.insert(name, std::make_shared<MemoryPasteboard>());
    return *it;
}

// Drops only the table's reference; a caller that still holds the shared pointer keeps the old
// board alive.
void releaseNamedPasteboard(const QString& name) { namedBoards().remove(name); }

std::shared_ptr<Pasteboard> outputPasteboard()
{
    if (isSpeechOrRecStartRun() && !defaults().boolValue(QStringLiteral("QXPerfPaste")))
        return namedPasteboard(QString::fromLatin1(kBundleIdentifier) + QStringLiteral(".perf"));
    return Platform::current().pasteboard;
}

void writeLine(const QString& text) { SnapshotReport::writeLine(QStringLiteral("qxperf ") + text); }

void logLaunchMark(const QString& label)
{
    if (!defaults().boolValue(QStringLiteral("QXPerfLaunch")))
        return;
    // Wall time, because processStartTime is wall time as well; the monotonic clock has another
    // origin and could not be subtracted from it.
    const double nowWall = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    writeLine(QStringLiteral("launch %1 %2").arg(label).arg((nowWall - processStartTime()) * 1000.0, 0, 'f', 1));
}

void paceTick(const QString& name)
{
    if (!isMeasuring())
        return;
    const double now = mediaNow();
    const auto previous = g_lastPaceTick.constFind(name);
    if (previous != g_lastPaceTick.constEnd()) {
        const double gap = now - *previous;
        // A gap of half a second or more gives no sample, yet its tick still becomes the new base.
        // Ticks at 1.000, 1.016 and 2.000 s leave one sample of about 16 ms.
        if (gap < 0.5)
            g_paceSamples[name].push_back(gap * 1000.0);
    }
    g_lastPaceTick.insert(name, now);
}

void countRender(const QString& name)
{
    if (!isMeasuring())
        return;
    g_renderCounts[name] += 1;
}

QString paceSummary(const QString& name, std::vector<double> samples)
{
    if (samples.empty())
        return {};
    // Sorts the by-value parameter, so the caller's samples keep their order.
    std::sort(samples.begin(), samples.end());
    const auto n = samples.size();
    // For an even count this is the upper of the two middle values: with 4 samples, index 2, the
    // third smallest.
    const double p50 = samples[n / 2];
    // With 100 samples this is index 95; with 10 it is floor(9.5) = 9, the same sample as the
    // maximum. The min keeps the index inside the vector.
    const double p95 = samples[std::min(n - 1, size_t(std::floor(0.95 * double(n))))];
    const double max = samples[n - 1];
    const auto over25 = std::count_if(samples.begin(), samples.end(), [](double s) { return s > 25.0; });
    return QStringLiteral("pace %1 n=%2 p50=%3 p95=%4 max=%5 over25=%6")
        .arg(name)
        .arg(n)
        .arg(p50, 0, 'f', 1)
        .arg(p95, 0, 'f', 1)
        .arg(max, 0, 'f', 1)
        .arg(over25);
}

void flushPace()
{
    // Copied into an ordered map so that the lines come out sorted by name; a QHash has no
    // dependable order.
    QMap<QString, std::vector<double>> sorted;
    for (auto it = g_paceSamples.cbegin(); it != g_paceSamples.cend(); ++it)
        sorted.insert(it.key(), it.value());
    for (auto it = sorted.cbegin(); it != sorted.cend(); ++it) {
        const QString line = paceSummary(it.key(), it.value());
        if (!line.isEmpty())
            writeLine(line);
    }
    g_paceSamples.clear();
    // With the last ticks gone too, the first tick after a flush only sets a base, and no gap
    // spans two stretches.
    g_lastPaceTick.clear();
    if (!g_renderCounts.isEmpty()) {
        QMap<QString, int> counts;
        for (auto it = g_renderCounts.cbegin(); it != g_renderCounts.cend(); ++it)
            counts.insert(it.key(), it.value());
        QStringList parts;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            parts << it.key() + u'=' + QString::number(it.value());
        // Two names counted 3 and 12 times give a line like "counts a=3 b=12".
        writeLine(QStringLiteral("counts ") + parts.join(u' '));
        g_renderCounts.clear();
    }
}

void finish()
{
    writeLine(QStringLiteral("done"));
    // The instance check lets the function run where no application object exists, with nothing to
    // quit.
    if (defaults().boolValue(QStringLiteral("QXPerfQuit")) && QCoreApplication::instance())
        QCoreApplication::quit();
}

QCoro::Task<> sleepMs(double ms)
{
    // Negative waits become 0 and fractions are cut, so 2.9 waits 2 ms.
    co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(std::max(ms, 0.0))));
}

double processStartTime()
{
    // Evaluated at the first call and kept for the life of the process, even when it ended in the
    // fallback.
    static const double start = [] {
        // Taken before the files are read and returned on each failure below; times since start
        // then count from the first call of this function.
        const double fallback = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Field 22 of /proc/self/stat counts clock ticks from boot; "btime" of /proc/stat is the boot.
        QFile statFile(QStringLiteral("/proc/self/stat"));
        QFile bootFile(QStringLiteral("/proc/stat"));
        if (!statFile.open(QIODevice::ReadOnly) || !bootFile.open(QIODevice::ReadOnly))
            return fallback;
        const QByteArray stat = statFile.readAll();
        // The process name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last ")".
        const auto close = stat.lastIndexOf(')');
        if (close < 0)
            return fallback;
        // Skips the ")" and the space after it, which puts the state field at index 0.
        const auto fields = stat.mid(close + 2).split(' ');
        // After the name, field 3 (state) is index 0, so field 22 is index 19.
        if (fields.size() < 20)
            return fallback;
        bool ok = false;
        const double ticks = fields[19].toDouble(&ok);
        const long hz = sysconf(_SC_CLK_TCK);
        if (!ok || hz <= 0)
            return fallback;
        for (const QByteArray& line : bootFile.readAll().split('\n')) {
            if (line.startsWith("btime ")) {
                // With a boot second of 1700000000 and 250000 ticks at 100 per second, the start
                // is 1700002500.
                const double boot = line.mid(6).trimmed().toDouble(&ok);
                return ok ? boot + ticks / double(hz) : fallback;
            }
        }
        return fallback;
    }();
    return start;
}

double cpuSeconds()
{
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // User plus system time over all threads of the process, so a caller that divides by elapsed
    // time can get more than 100 percent.
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
        + double(usage.ru_stime.tv_usec) / 1e6;
}

double footprintMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            // "VmRSS:   204800 kB" leaves "204800" as the first part, which gives 200 MB.
            const double kb = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
            return ok ? kb / 1024.0 : -1;
        }
    }
    return -1;
}

std::vector<PasteboardItem> snapshotPasteboard()
{
    std::vector<PasteboardItem> copies;
    const auto& board = Platform::current().pasteboard;
    if (!board)
        return copies;
    // New items are built entry by entry instead of handing out the board's own, because the
    // snapshot is written back after that board has been cleared.
    for (const PasteboardItem& item : board->items()) {
        PasteboardItem copy;
        for (const auto& [type, data] : item.entries())
            copy.setData(type, data);
        copies.push_back(std::move(copy));
    }
    return copies;
}

double readLandingTime(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Searched from the end, so the newest landing counts: with "landed 10.5" followed by "landed
    // 20.25" the result is 20.25. A last landing line without a readable number gives 0 and does
    // not fall back to an earlier one.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->startsWith(QStringLiteral("landed ")))
            continue;
        const QStringList parts = it->split(u' ', Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return 0;
        bool ok = false;
        const double value = parts[1].toDouble(&ok);
        return ok ? value : 0;
    }
    return 0;
}

const QHash<QString, std::vector<double>>& paceSamples() { return g_paceSamples; }
const QHash<QString, int>& renderCounts() { return g_renderCounts; }

void resetForTesting()
{
    g_lastPaceTick.clear();
    g_paceSamples.clear();
    g_renderCounts.clear();
    // The stop markers live in the header as inline variables, so they are reset here along with
    // this file's own tables.
    stopOrigin = 0;
    stopPhases.clear();
    clipboardCopiedAt = 0;
    namedBoards().clear();
}

} // namespace tolvane::PerfSuite
