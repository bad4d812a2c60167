#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QMutex>
#include <QString>
#include <QTimeZone>
#include <array>
#include <functional>
#include <optional>

namespace tolvane {

// What the session lists show of one saved session.
struct SessionSummary {
    QString id; // the folder's name
    QString url; // the session folder
    std::optional<QDateTime> started;
    std::optional<QDateTime> ended;
    qint64 tiles = 0;
    qint64 words = 0;
    std::optional<QString> model;
    QString transcript;
    QString preview;

    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;

    // The first non-empty line, cut to 89 characters and "..." when longer than 90.
    static QString previewLine(const QString& transcript);
    // sheet.png, else frames/01.png, when the session has captures and the file is a regular one.
    std::optional<QString> thumbnailURL() const;
    // Seconds from start to end; 0 when either is missing or the end is earlier.
    double duration() const;
};

// Reads stored session folders back.
namespace SessionLibrary {

// The content modification date and size of a folder's session.json; both absent when it
// cannot be read.
struct FileStamp {
    std::optional<QDateTime> modified;
    std::optional<qint64> size;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Keeps each summary until its folder's session.json changes. Shared by every caller; the lock
// guards only the dictionary.
class SummaryCache {
public:
    struct Entry {
        FileStamp stamp;
        SessionSummary summary;
    };

    static SummaryCache& shared();
    static FileStamp fileStamp(const QString& folder);

    QHash<QString, Entry> entries() const;
    // The entries become these, and any put in since `readFrom` was taken (by another thread).
    void replaceEntries(QHash<QString, Entry> entries, const QHash<QString, Entry>& readFrom = {});
    void insert(const QString& folder, Entry entry);
    // How a folder is known in the cache.
    static QString key(const QString& folder);

private:
    mutable QMutex m_lock;
    QHash<QString, Entry> m_entries;
};

// How a long read hands out what it has so far, on the reading thread (a list filled by a worker).
struct SummaryBatches {
    // The summaries read since the last call, once the first interval has passed and then at most
    // once per interval, and before each large document is begun however soon: the first call
    // brings those the cache holds with the ones decoded so far. Documents are read last folder
    // first (the sessions root lists the oldest first), the large ones after all the others. What
    // the last call leaves out, the result has: a read of small documents done within the first
    // interval calls nothing.
    std::function<void(QList<SessionSummary>)> batch;
    double firstInterval = 0.1; // seconds from the start to the first call
    double interval = 0.5; // seconds between later calls
    // A document larger than this (hours of speech) takes a tenth of a second and more to decode.
    qint64 largeDocumentBytes = 1024 * 1024;
    // Asked between folders and while a document is read, decoded and cleaned: true ends the read;
    // the result is then empty and the cache keeps what it held and what was read whole.
    std::function<bool()> stop;
};

// One summary per folder, in order; any thread. The cache ends up holding these folders, and
// those read ahead into it during the read.
QList<SessionSummary> summaries(const QList<QString>& folders, SummaryCache& cache = SummaryCache::shared());
// The same, telling the batches as it reads.
QList<SessionSummary> summaries(const QList<QString>& folders, SummaryCache& cache, const SummaryBatches& batches);
// From session.json, else from the folder's name. Never fails. `stop`, asked while the document
// is read, decoded and its words cleaned, cuts the work short (the summary is then the folder's
// name's).
SessionSummary loadSummary(const QString& folder, const std::function<bool()>& stop = {});
// Reads a folder's summary into the cache ahead of the list that will hold it (a session just
// written), so that the list finds it there. Any thread. A read that `stop` ends (a quit)
// leaves the cache as it was.
void readAhead(const QString& folder, SummaryCache& cache = SummaryCache::shared(), const std::function<bool()>& stop = {});
// The words in one kept entry's text: its runs of non-space characters.
qint64 spokenWordCount(const QString& text);

struct Totals {
    qint64 sessions = 0;
    qint64 tiles = 0;
    qint64 words = 0;
    qint64 minutes = 0;

    friend bool operator==(const Totals&, const Totals&) = default;
};
Totals totals(const QList<SessionSummary>& summaries);

// Words of the last seven days in zone: slot 0 is six days ago, slot 6 is today.
std::array<qint64, 7> wordsPerDay(const QList<SessionSummary>& summaries, const QDateTime& now, const QTimeZone& zone);

// "H:mm" for today, the short weekday within the last week (and for later days), else "MMM d";
// "—" without a date.
QString dayLabel(const std::optional<QDateTime>& started, const QDateTime& now, const QTimeZone& zone,
    const QLocale& locale = QLocale());

} // namespace SessionLibrary

} // namespace tolvane
