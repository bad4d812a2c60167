#include "documents/SessionLibrary.h"

#include "app/Formatters.h"
#include "documents/SessionDocument.h"
#include "documents/StoredDocumentRead.h"
#include "platform/Cancellation.h"
#include "speech/TimedWord.h"
#include "speech/TranscriptCleanup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cmath>

namespace tolvane {

QString SessionSummary::previewLine(const QString& transcript)
{
    // The first piece between line breaks that is not empty, found without splitting the whole
    // transcript (a long one took a second), and only its beginning counted.
    const auto isBreak = [](QChar c) {
        switch (c.unicode()) {
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
        }
    };
    qsizetype begin = 0;
    while (begin < transcript.size() && isBreak(transcript[begin]))
        ++begin;
    QStringView line = transcript; // nothing but breaks: the transcript itself
    if (begin < transcript.size()) {
        qsizetype end = begin;
        while (end < transcript.size() && !isBreak(transcript[end]))
            ++end;
        line = QStringView(transcript).mid(begin, end - begin);
    }
    // User-perceived characters (grapheme clusters).
    if (endOfCharacters(line, 91) < 0)
        return line.toString();
    return line.left(endOfCharacters(line, 89)).toString() + QStringLiteral("...");
}

std::optional<QString> SessionSummary::thumbnailURL() const
{
    if (tiles < 1)
        return std::nullopt;
    const QDir folder(url);
    // A pipe or a device in a picture's place would hold the worker that decodes it for good.
    for (const char* name : { "sheet.png", "frames/01.png" }) {
        const QString path = folder.filePath(QLatin1String(name));
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

double SessionSummary::duration() const
{
    if (!started || !ended)
        return 0;
    return std::max(0.0, started->msecsTo(*ended) / 1000.0);
}

namespace SessionLibrary {

SummaryCache& SummaryCache::shared()
{
    static SummaryCache cache;
    return cache;
}

FileStamp SummaryCache::fileStamp(const QString& folder)
{
    const QFileInfo info(QDir(folder).filePath(QStringLiteral("session.json")));
    if (!info.exists())
        return {};
    return FileStamp { info.lastModified(), info.size() };
}

QHash<QString, SummaryCache::Entry> SummaryCache::entries() const
{
    QMutexLocker lock(&m_lock);
    return m_entries;
}

void SummaryCache::insert(const QString& folder, Entry entry)
{
    const QString k = key(folder);
    QMutexLocker lock(&m_lock);
    m_entries.insert(k, std::move(entry));
}

QString SummaryCache::key(const QString& folder)
{
    return QDir::cleanPath(QDir(folder).absolutePath());
}

void SummaryCache::replaceEntries(QHash<QString, Entry> entries, const QHash<QString, Entry>& readFrom)
{
    QMutexLocker lock(&m_lock);
    // What another thread put in while the read ran (a session read ahead) stays: the read
    // listed the folders before it came.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (entries.contains(it.key()))
            continue;
        const auto before = readFrom.constFind(it.key());
        if (before == readFrom.constEnd() || !(before->stamp == it->stamp))
            entries.insert(it.key(), it.value());
    }
    m_entries = std::move(entries);
}

QList<SessionSummary> summaries(const QList<QString>& folders, SummaryCache& cache)
{
    return summaries(folders, cache, SummaryBatches {});
}

QList<SessionSummary> summaries(const QList<QString>& folders, SummaryCache& cache, const SummaryBatches& batches)
{
    QList<FileStamp> stamps;
    stamps.reserve(folders.size());
    for (const QString& folder : folders)
        stamps.append(SummaryCache::fileStamp(folder));

    const QHash<QString, SummaryCache::Entry> previous = cache.entries();
    QHash<QString, SummaryCache::Entry> fresh;
    fresh.reserve(folders.size());
    QList<SessionSummary> result(folders.size());
    QList<qsizetype> missing;
    QList<SessionSummary> pending;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString key = SummaryCache::key(folders[i]);
        const auto it = previous.constFind(key);
        if (it != previous.constEnd() && it->stamp == stamps[i] && stamps[i].modified) {
            fresh.insert(key, *it);
            result[i] = it->summary;
            if (batches.batch)
                pending.append(it->summary);
            continue;
        }
        missing.append(i);
    }

    // The last folder first, and the large documents after all the others: one of them takes
    // seconds to decode, and the sessions read before it are handed out before it is begun.
    const auto isLarge = [&](qsizetype i) { return stamps[i].size.value_or(0) > batches.largeDocumentBytes; };
    QList<qsizetype> order;
    order.reserve(missing.size());
    for (auto it = missing.crbegin(); it != missing.crend(); ++it)
        if (!isLarge(*it))
            order.append(*it);
    for (auto it = missing.crbegin(); it != missing.crend(); ++it)
        if (isLarge(*it))
            order.append(*it);

    QElapsedTimer clock;
    clock.start();
    double nextBatch = batches.firstInterval;
    // A read that ends within the first interval hands out nothing: its result is the list.
    const auto handOut = [&] {
        batches.batch(std::exchange(pending, {}));
        nextBatch = clock.elapsed() / 1000.0 + batches.interval;
    };
    const auto stopped = [&] { return batches.stop && batches.stop(); };
    for (qsizetype n = 0; n < order.size(); ++n) {
        const qsizetype i = order[n];
        if (batches.batch && !pending.isEmpty() && isLarge(i))
            handOut();
        SessionSummary summary;
        if (!stopped())
            summary = loadSummary(folders[i], batches.stop);
        if (stopped()) {
            // Nothing read whole is lost: the next read finds it.
            for (auto entry = fresh.cbegin(); entry != fresh.cend(); ++entry)
                cache.insert(entry.key(), entry.value());
            return {};
        }
        fresh.insert(SummaryCache::key(folders[i]), SummaryCache::Entry { stamps[i], summary });
        result[i] = summary;
        if (batches.batch) {
            pending.append(summary);
            if (n + 1 < order.size() && clock.elapsed() / 1000.0 >= nextBatch)
                handOut();
        }
    }
    cache.replaceEntries(std::move(fresh), previous);
    return result;
}

void readAhead(const QString& folder, SummaryCache& cache, const std::function<bool()>& stop)
{
    const FileStamp stamp = SummaryCache::fileStamp(folder);
    if (!stamp.modified)
        return;
    SessionSummary summary = loadSummary(folder, stop);
    // A stopped read gives the folder's own summary: not what the document holds.
    if (stop && stop())
        return;
    cache.insert(folder, SummaryCache::Entry { stamp, std::move(summary) });
}

qint64 spokenWordCount(const QString& text)
{
    // An engine without word timings keeps a whole segment, or the whole text, as one entry.
    qint64 count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

SessionSummary loadSummary(const QString& folder, const std::function<bool()>& stop)
{
    SessionSummary summary;
    summary.id = QFileInfo(QDir::cleanPath(folder)).fileName();
    summary.url = folder;

    // A pipe, a device or an outsize file in the document's place is listed as a folder without one.
    const StoredDocumentRead read = readStoredDocument(QDir(folder).filePath(QStringLiteral("session.json")),
        storedDocumentMaxBytes, stop);
    if (read.isRead()) {
        // A document of hours decodes and cleans for seconds: the stop is asked all along, not only
        // while the file is read, since the quit waits for this worker.
        try {
            const SessionDocument document = SessionDocument::decode(read.bytes, stop);
            QList<TimedWord> kept;
            for (const TimedWord& word : document.words) {
                if (!QStringView(word.text).trimmed().isEmpty())
                    kept.append(word);
            }
            const QString transcript = TimedWord::joinedText(kept, stop);
            qint64 words = 0;
            for (const TimedWord& word : kept) {
                throwIfStopped(stop);
                words += spokenWordCount(word.text);
            }
            // Nothing is taken into the summary before the work is whole.
            summary.transcript = transcript;
            summary.words = words;
            summary.tiles = document.groups.size();
            summary.started = isoTimestampFormatter().date(document.startedAt);
            summary.ended = isoTimestampFormatter().date(document.endedAt);
            summary.model = document.model;
            summary.preview = SessionSummary::previewLine(summary.transcript);
            return summary;
        } catch (const std::exception&) {
            // An unreadable document is listed like a folder without one.
        }
    }
    summary.started = folderTimestampFormatter().date(summary.id);
    return summary;
}

Totals totals(const QList<SessionSummary>& summaries)
{
    Totals t;
    double seconds = 0;
    for (const SessionSummary& s : summaries) {
        ++t.sessions;
        t.tiles += s.tiles;
        t.words += s.words;
        seconds += s.duration();
    }
    t.minutes = std::llround(seconds / 60);
    return t;
}

namespace {

QDate dayIn(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).date();
}

} // namespace

std::array<qint64, 7> wordsPerDay(const QList<SessionSummary>& summaries, const QDateTime& now, const QTimeZone& zone)
{
    std::array<qint64, 7> counts {};
    const QDate today = dayIn(now, zone);
    const QDate first = today.addDays(-6);
    if (!today.isValid() || !first.isValid())
        return counts;
    for (const SessionSummary& s : summaries) {
        if (!s.started)
            continue;
        const QDate day = dayIn(*s.started, zone);
        if (day < first || day > today)
            continue;
        const qint64 i = first.daysTo(day);
        if (i >= 0 && i < 7)
            counts[size_t(i)] += s.words;
    }
    return counts;
}

QString dayLabel(const std::optional<QDateTime>& started, const QDateTime& now, const QTimeZone& zone,
    const QLocale& locale)
{
    if (!started)
        return QStringLiteral("\u2014");
    const QDateTime local = started->toTimeZone(zone);
    const QDate today = dayIn(now, zone);
    if (local.date() == today)
        return locale.toString(local.time(), QStringLiteral("H:mm"));
    const QDate weekStart = today.addDays(-6);
    if (!weekStart.isValid() || local.date() < weekStart)
        return locale.toString(local.date(), QStringLiteral("MMM d"));
    return locale.toString(local.date(), QStringLiteral("ddd"));
}

} // namespace SessionLibrary

} // namespace tolvane
