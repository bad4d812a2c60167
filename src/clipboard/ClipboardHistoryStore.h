#pragma once

#include "app/SerialQueue.h"
#include "clipboard/ClipboardItem.h"
#include "clipboard/OwnWriteBracket.h"
#include "clipboard/PasteboardCapture.h"

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

class AppSettings;
class Clock;

// The clipboard history: the items in memory and their copy on disk, a folder with "index.json"
// and an "images" folder of PNG files. GUI thread only; index writes run on the shared
// "clipboard.persist" queue with a copy of the list (a save that a newer one covers never runs,
// and an item encoded for an earlier write is not encoded again), pictures decode on worker
// threads, and an index too large to read at once is read on a worker (the list arrives later).
// File-system failures are absorbed: the history stays usable in memory.
class ClipboardHistoryStore : public QObject {
    Q_OBJECT
public:
    // Builds the store on the folder (the default folder when none is given), makes the folder
    // and its "images" folder (private to the user) and loads the index: at once, unless it is
    // larger than readHereBytes; then a worker reads it (from readDelayMs on) while the history
    // starts with what is copied meanwhile, and the stored items join them when they arrive
    // (loaded). Without a clock
    // the platform's wall clock is used, without settings the shared settings store.
    explicit ClipboardHistoryStore(std::optional<QString> folder = std::nullopt,
        std::shared_ptr<const Clock> clock = nullptr, const AppSettings* settings = nullptr, QObject* parent = nullptr);
    ~ClipboardHistoryStore() override;

    // The app's store, on the default folder, made on first use and never destroyed.
    static ClipboardHistoryStore& shared();
    // "QXClipboardRoot" when it holds a non-empty absolute path, else "ClipboardHistory" in the
    // app's support folder.
    static QString defaultFolder();
    static constexpr const char* rootOverrideKey = "QXClipboardRoot";
    // One serial queue for every store's index writes; drain it before the process exits.
    static SerialQueue& persistQueue();
    // An index up to this size is read on the GUI thread as the store is made (a few
    // milliseconds); a larger one on a worker, readDelayMs later.
    static constexpr qint64 readHereBytes = 1024 * 1024;
    static constexpr int readDelayMs = 500;

    // The index is still being read on a worker: items() holds only what was copied since.
    bool isLoading() const { return m_loading; }
    // The read is handed to the workers (readDelayMs after the store was made) and not yet taken in.
    bool isReadHandedOn() const { return m_loadRead.isValid(); }
    // Waits for an index read under way and takes its items in (at quit, and for harnesses that
    // need the whole list at once); nothing when none runs.
    void finishLoading();

    // Normally in stored order: pinned first, then the latest copy first.
    const QList<ClipboardItem>& items() const { return m_items; }
    const QString& folder() const { return m_folder; }
    const QString& indexPath() const { return m_indexPath; }
    const QString& imagesFolder() const { return m_imagesFolder; }
    // The item's PNG in the images folder; empty when it has none.
    QString imagePath(const ClipboardItem& item) const;

    // Marks the app's own pasteboard writes so that the watcher records none of them.
    OwnWriteBracket& ownWrites() { return m_ownWrites; }

    // An index found damaged at load: where the file was set aside (empty when it could not be
    // moved and stays in place), how many items were read from it, and whether it could not be
    // read at all (else some items could not).
    struct DamagedIndex {
        QString keptAt;
        qint64 keptItems = 0;
        bool unreadable = false;
    };
    const std::optional<DamagedIndex>& damagedIndex() const { return m_damagedIndex; }

    // Replaces the history-limit setting in pruning; developer harnesses only.
    std::optional<qint64> historyLimitOverride() const { return m_historyLimitOverride; }
    void setHistoryLimitOverride(std::optional<qint64> limit) { m_historyLimitOverride = limit; }

    // Queues a write of the current list and returns at once. While a write waits in the queue,
    // a newer save hands it its list instead of queueing another. While the index is still being
    // read, the list is written ahead of the stored index as it stands (its items are never left
    // out), and once they are in, the whole list.
    void save();
    // Wraps each index write on the persist queue (a slower one in tests, a timed one in
    // benchmarks): it is handed the list and the store's own write, which it calls.
    using IndexWriter = std::function<void(const QList<ClipboardItem>& items, const std::function<void()>& write)>;
    void setIndexWriter(IndexWriter writer);
    // The index's bytes for a list, pretty-printed with sorted keys: each item's object is
    // taken from the cache when an equal item was encoded before, else encoded and kept there.
    // The cache then holds the list's items only. Any thread.
    struct EncodedItem {
        ClipboardItem item;
        QByteArray bytes;
    };
    using EncodedItems = QHash<QUuid, EncodedItem>;
    static QByteArray encodeIndex(const QList<ClipboardItem>& items, EncodedItems& cache);
    // Removes every item (or only the unpinned ones) and their picture files, then saves.
    void clear(bool keepPinned);
    // Removes the first item with the id and its picture file, then saves; an unknown id does nothing.
    void remove(const QUuid& id);
    // Flips the pin, puts the list back into stored order and saves.
    void togglePin(const QUuid& id);
    // Sets the trimmed title (blank removes it) and the upper-cased first character of the key
    // (blank removes it), then saves. The pin itself and the order do not change.
    void setPin(const QUuid& id, const std::optional<QString>& title, const std::optional<QString>& key);

    // Adds new content at the front (writing its picture first), or refreshes a repeat of the same
    // fingerprint and moves it to the front. Answers the item as stored, or none when the picture
    // could not be written. A new item is followed by pruning; either way the index is saved.
    // A picture already written with writePicture is passed by its file name (its bytes too, or
    // instead); a repeat removes that file again, unless the repeated item's own file is missing
    // or differs from the fresh bytes, which then replace it. A text is kept whole; a repeat of
    // one that an earlier version stored cut takes the whole text again.
    std::optional<ClipboardItem> ingest(ClipboardPayloadKind kind, ClipboardItemSource source,
        const std::optional<QString>& text, const std::optional<QByteArray>& png,
        const std::optional<QStringList>& filePaths, const QString& fingerprint,
        const std::optional<QString>& applicationName = std::nullopt, std::optional<qint64> imageWidth = std::nullopt,
        std::optional<qint64> imageHeight = std::nullopt, const std::optional<QString>& writtenImageFileName = std::nullopt);
    // Writes a picture into an images folder under a fresh name, so that a large one is written off
    // the GUI thread before it is ingested. Any thread; none when it could not be written.
    static std::optional<QString> writePicture(const QString& imagesFolder, const QByteArray& png);
    std::optional<ClipboardItem> ingestCapture(const PasteboardCapture& capture, ClipboardItemSource source,
        const std::optional<QString>& applicationName);
    // Brings the list down to the limit, dropping the unpinned items copied longest ago; pinned
    // items always stay. Writes nothing.
    void prune();
    // Fills the history with synthetic items up to the count (every third a picture).
    void seedPerfItems(qint64 count);

    // The panel's list: filtered by the search text (trimmed, any case) and sorted by the pin
    // edge and sort mode settings.
    QList<ClipboardItem> visibleItems(const QString& search) const;

    // The full picture, decoded here and now from a cache of 6; null when there is none.
    QImage image(const ClipboardItem& item);
    // The picture decoded on a worker into the same cache, for the hover preview: within the box
    // of pixels when one is given (never enlarged), else at full size.
    QFuture<QImage> loadImage(const ClipboardItem& item, QSize box = {});
    // A thumbnail at most maxHeight points high (device pixel ratio 2, never enlarged), rendered
    // on a worker and cached by file name and whole height; null when there is no picture.
    QFuture<QImage> thumbnail(const ClipboardItem& item, double maxHeight);
    // What thumbnail() has cached under a key; null when nothing is.
    QImage cachedThumbnail(const QString& key) const;

    // The file name, "@", the height truncated to a whole number.
    static QString thumbnailKey(const QString& fileName, double maxHeight);
    struct ThumbnailRequest {
        QString path;
        double maxHeight = 0;
        QString key;
    };
    // Pure; any thread.
    static QImage renderThumbnail(const ThumbnailRequest& request);

    // What the bytes of an index file hold: the items that could be read, transcripts joined to
    // their screenshots, in stored order. Item by item: one bad record costs only itself. Pure;
    // any thread.
    struct IndexRead {
        QList<ClipboardItem> items;
        bool unreadable = false; // not a JSON array at all
        qint64 skipped = 0; // records that could not be read
        qint64 merged = 0; // screenshot records joined to their transcripts
        // The items as the next write encodes them, made by the read of a large index: the first
        // write after it then encodes only what changed.
        EncodedItems encoded;
    };
    static IndexRead readIndex(const QByteArray& bytes);
    // Reads the index file and what it holds; unreadable when it is no regular file or cannot be
    // read. Any thread.
    static IndexRead readIndexFile(const QString& path);

Q_SIGNALS:
    void itemsChanged();
    // The index read on a worker has arrived (items() holds the stored items now).
    void loaded();

private:
    void load();
    void startReading();
    // Takes in what the index held: joined with what was copied while it was read on a worker.
    void finishLoad(IndexRead read);
    // Copies made while the index was read join the stored items: a repeat of a stored item
    // refreshes it, as a copy after the load would have.
    void joinCopiesMadeWhileLoading(QList<ClipboardItem>& stored);
    void pruneItems();
    QDateTime now() const;
    const AppSettings& settings() const;
    qint64 currentLimit() const;
    void deleteImageFile(const ClipboardItem& item) const;
    // A repeat brings the picture's bytes again (as bytes, or as a file written for it): a kept
    // file that is missing or differs is replaced by them; otherwise the written file goes.
    void repairPicture(const ClipboardItem& item, const std::optional<QByteArray>& png, const QString& fresh);
    // A repeat of a text stored cut by an earlier version brings its whole text.
    static void restoreWholeText(ClipboardItem& item, const std::optional<QString>& text);
    // Drops the decoded pictures and thumbnails of a file whose bytes changed.
    void forgetPicture(const QString& fileName);
    qsizetype indexOf(const QUuid& id) const;
    // Before a change that is saved: the list still waiting for its write is dropped when it
    // shares the store's, so the change does not copy it (the save after it writes the newer one).
    void takeBackPendingList();
    // Moves a damaged index aside, then queues the write of what was kept.
    void setAsideDamagedIndex(const QDateTime& at, qint64 kept, bool unreadable);
    void changed();
    // The searchable texts of an item, lower-cased once and kept while the item's strings stay
    // the same, so a keystroke does not lower-case the whole history again.
    struct SearchText {
        bool made = false;
        // What the lower-cased copies were made from, sharing the item's string data.
        ClipboardPayloadKind kind = ClipboardPayloadKind::text;
        std::optional<QString> text;
        std::optional<QStringList> filePaths;
        std::optional<QString> applicationName;
        std::optional<QString> pinTitle;
        bool titleIsUtf8 = true;
        QByteArray titleUtf8;
        QString title; // only for a title that UTF-8 cannot hold
        bool titleFromText = false; // then loweredText is not kept
        std::optional<QString> loweredText;
        std::optional<QString> loweredApplicationName;
        std::optional<QString> loweredPinTitle;
    };
    const SearchText& searchText(const ClipboardItem& item) const;
    struct Search {
        QString text; // trimmed and lower-cased
        QByteArray utf8;
        bool utf8Valid = true;
    };
    bool matchesSearch(const ClipboardItem& item, const Search& search) const;

    // What a list written while the index is still read leaves of the stored items.
    enum class StoredPart {
        none, // the list is the whole history
        follows, // the list is what was copied meanwhile: the stored items follow it as they are
        cleared, // the list is what was copied since everything was cleared
    };
    // The newest list not yet taken by a queued write, shared with that write.
    struct PendingIndex {
        std::mutex mutex;
        std::optional<QList<ClipboardItem>> items;
        StoredPart storedPart = StoredPart::none;
        bool queued = false; // a write is in the queue and has not started
        IndexWriter writer;
        // The items of the last write as encoded (or of the index as read).
        EncodedItems encoded;
        // The index as it stood when this store was made, read once, by whichever comes first:
        // the load's read or a write while the load is under way. Dropped once the load is in.
        std::mutex storedMutex;
        bool storedTaken = false;
        std::optional<QByteArray> stored;
    };
    // The stored index's bytes (none when they cannot be read). Any thread.
    static std::optional<QByteArray> storedIndexBytes(PendingIndex& pending, const QString& path);
    // readIndex of those bytes, with the items encoded for the next write. Any thread.
    static IndexRead readStoredIndex(PendingIndex& pending, const QString& path);

    QList<ClipboardItem> m_items;
    std::shared_ptr<PendingIndex> m_pendingIndex = std::make_shared<PendingIndex>();
    bool m_loading = false;
    bool m_readOnAWorker = false; // the items arrive after the store was made
    QFuture<IndexRead> m_loadRead;
    bool m_saveAfterLoad = false;
    // A clear while the index was read applies to the stored items too: true keeps the pinned ones.
    std::optional<bool> m_clearedWhileLoading;
    OwnWriteBracket m_ownWrites;
    std::optional<qint64> m_historyLimitOverride;
    std::optional<DamagedIndex> m_damagedIndex;
    QString m_folder;
    QString m_indexPath;
    QString m_imagesFolder;
    std::shared_ptr<const Clock> m_clock;
    const AppSettings* m_settings = nullptr;
    QCache<QString, QImage> m_imageCache { 6 };
    QCache<QString, QImage> m_thumbnailCache { 200 };
    mutable QHash<QUuid, SearchText> m_searchTexts;
};

// Bytes in the folder's visible files and in the visible files of its visible subfolders (one
// level down). Any thread; a folder that cannot be listed counts 0.
qint64 directoryByteSize(const QString& folder);

} // namespace tolvane
