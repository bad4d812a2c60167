#include "clipboard/ClipboardHistoryStore.h"

#include "app/AppPaths.h"
#include "app/AppSettings.h"
#include "app/Logger.h"
#include "app/DecodingError.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardOrder.h"
#include "diagnostics/PerfSuite.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tolvane {

namespace {

const Logger clipboardLog { "clipboard" };

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// One item's object as it stands inside the index's array, indented one level: what
// QJsonDocument writes for it there. Object keys come out sorted: QJsonObject keeps them in order.
QByteArray encodeItem(const ClipboardItem& item)
{
    QByteArray array = QJsonDocument(QJsonArray { item.toJson() }).toJson(QJsonDocument::Indented);
    // "[\n" + the object + "\n]\n", cut in place: a copy of a long text's object is another block
    // of tens of megabytes.
    array.chop(3);
    array.remove(0, 2);
    return array;
}

// The index's bytes in pieces: the array's opening, each item's object and what follows it.
// Written one after another, a large index needs no buffer of its whole size (a fresh block of
// tens of megabytes, and its page faults, at every save).
QByteArrayList indexPieces(const QList<ClipboardItem>& items, ClipboardHistoryStore::EncodedItems& cache)
{
    ClipboardHistoryStore::EncodedItems encoded;
    encoded.reserve(items.size());
    QByteArrayList pieces { QByteArrayLiteral("[\n") };
    pieces.reserve(2 * items.size() + 2);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ClipboardItem& item = items.at(i);
        const auto before = cache.constFind(item.id);
        const QByteArray bytes = before != cache.cend() && before->item == item ? before->bytes : encodeItem(item);
        encoded.insert(item.id, ClipboardHistoryStore::EncodedItem { item, bytes });
        if (i > 0)
            pieces.append(QByteArrayLiteral(",\n"));
        pieces.append(bytes);
    }
    pieces.append(items.isEmpty() ? QByteArrayLiteral("]\n") : QByteArrayLiteral("\n]\n"));
    cache = std::move(encoded);
    return pieces;
}

// Replaces the file in one step with the pieces one after another, readable by the user only.
bool writePrivateFile(const QString& path, const QByteArrayList& pieces)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kPrivateFile);
    for (const QByteArray& piece : pieces)
        if (file.write(piece) != piece.size())
            return false;
    return file.commit();
}

bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    return writePrivateFile(path, QByteArrayList { bytes });
}

// Where the elements of a stored index begin (just after its "["), when the bytes have the shape
// of a JSON array: "[" first and "]" last, white space aside. Its contents are not checked (that
// is the read's work); nothing is put before bytes of any other shape.
std::optional<qsizetype> storedArrayRest(const QByteArray& bytes)
{
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    qsizetype first = 0;
    while (first < bytes.size() && space(bytes.at(first)))
        ++first;
    qsizetype last = bytes.size() - 1;
    while (last > first && space(bytes.at(last)))
        --last;
    if (first >= last || bytes.at(first) != '[' || bytes.at(last) != ']')
        return std::nullopt;
    return first + 1;
}

// Whether the stored index holds an item of this fingerprint: a fingerprint is written as a plain
// JSON string (letters, digits and colons), so its quoted form is found as it is.
bool storedHolds(const QByteArray& stored, const QString& fingerprint)
{
    const QByteArray quoted = '"' + fingerprint.toUtf8() + '"';
    return memmem(stored.constData(), size_t(stored.size()), quoted.constData(), size_t(quoted.size())) != nullptr;
}

// The index's pieces for the copies made while the stored index is read, followed by the stored
// elements as they are. A copy of content the stored index holds is left to the write after the
// read, which refreshes that item: here it would stand twice. Empty when nothing is to be added.
QByteArrayList piecesBeforeStoredIndex(QList<ClipboardItem> copies, const QByteArray& stored,
    ClipboardHistoryStore::EncodedItems& cache)
{
    copies.removeIf([&](const ClipboardItem& copy) { return storedHolds(stored, copy.fingerprint); });
    // No copies left (removed or cleared since they were written ahead): the stored index as it
    // was, without them.
    if (copies.isEmpty())
        return { QByteArray::fromRawData(stored.constData(), stored.size()) };
    QByteArrayList pieces = indexPieces(copies, cache);
    const qsizetype rest = *storedArrayRest(stored);
    // Nothing but white space between the brackets: the copies are the whole list.
    if (QByteArrayView(stored).sliced(rest).trimmed() == "]")
        return pieces;
    pieces.removeLast(); // the array's end
    pieces.append(QByteArrayLiteral(","));
    // The stored bytes are held until the write is done.
    pieces.append(QByteArray::fromRawData(stored.constData() + rest, stored.size() - rest));
    return pieces;
}

// The first name free of "index.json.corrupt-<stamp>", "…-2", "…-3" …
QString asideName(const QString& indexPath, const QString& stamp)
{
    const QString base = indexPath + QStringLiteral(".corrupt-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

qint64 saturatedIncrement(qint64 value)
{
    return value == std::numeric_limits<qint64>::max() ? value : value + 1;
}

QString firstGraphemeUpper(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

} // namespace

ClipboardHistoryStore::ClipboardHistoryStore(std::optional<QString> folder, std::shared_ptr<const Clock> clock,
    const AppSettings* settings, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_settings(settings)
{
    if (!m_clock && Platform::isInstalled())
        m_clock = Platform::current().clock;
    m_folder = QDir::cleanPath(folder ? *folder : defaultFolder());
    m_indexPath = m_folder + QStringLiteral("/index.json");
    m_imagesFolder = m_folder + QStringLiteral("/images");
    makePrivateDirectory(m_imagesFolder);
    load();
}

ClipboardHistoryStore::~ClipboardHistoryStore() = default;

ClipboardHistoryStore& ClipboardHistoryStore::shared()
{
    // Lives as long as the process: the quit path still clears and drains it.
    static ClipboardHistoryStore* const store = new ClipboardHistoryStore;
    return *store;
}

QString ClipboardHistoryStore::defaultFolder()
{
    if (Platform::isInstalled() && Platform::current().defaults) {
        if (const auto root = UserDefaults::standard().typedString(QLatin1String(rootOverrideKey))) {
            if (!root->isEmpty() && QDir::isAbsolutePath(*root))
                return QDir::cleanPath(*root);
            static std::atomic_bool logged = false;
            if (!logged.exchange(true))
                clipboardLog.error(QStringLiteral("Ignoring QXClipboardRoot: \"%1\" is not an absolute path.").arg(*root));
        }
    }
    return scrivoltSupportDirectory() + QStringLiteral("/ClipboardHistory");
}

SerialQueue& ClipboardHistoryStore::persistQueue()
{
    // Never destroyed: writes queued at quit are drained by the delegate, not by a destructor.
    static SerialQueue* const queue = new SerialQueue(QStringLiteral("clipboard.persist"));
    return *queue;
}

QString ClipboardHistoryStore::imagePath(const ClipboardItem& item) const
{
    if (!item.imageFileName || !isBareFileName(*item.imageFileName))
        return {};
    return m_imagesFolder + QLatin1Char('/') + *item.imageFileName;
}

QDateTime ClipboardHistoryStore::now() const
{
    return (m_clock ? m_clock->now() : QDateTime::currentDateTimeUtc()).toUTC();
}

const AppSettings& ClipboardHistoryStore::settings() const
{
    return m_settings ? *m_settings : AppSettings::shared();
}

void ClipboardHistoryStore::changed()
{
    Q_EMIT itemsChanged();
}

// MARK: - Loading and saving

void ClipboardHistoryStore::load()
{
    // A write of this folder still queued would otherwise land after the read.
    persistQueue().drain();

    const QFileInfo info(m_indexPath);
    if (!info.exists()) {
        m_items.clear();
        return;
    }
    // Tens of megabytes take seconds to read and decode: the launch goes on without them. Read
    // beside the launch, the read's page faults and the launch's wait on the same memory map (the
    // launch's longest stall doubled), so the worker starts once the windows are up.
    m_loading = true;
    if (info.isFile() && info.size() > readHereBytes) {
        m_readOnAWorker = true;
        QTimer::singleShot(std::chrono::milliseconds(readDelayMs), this, [this] { startReading(); });
        return;
    }
    finishLoad(readIndexFile(m_indexPath));
}

void ClipboardHistoryStore::startReading()
{
    if (!m_loading || m_loadRead.isValid())
        return;
    m_loadRead = QtConcurrent::run([pending = m_pendingIndex, path = m_indexPath] { return readStoredIndex(*pending, path); });
    m_loadRead.then(this, [this](const IndexRead& read) { finishLoad(read); });
}

ClipboardHistoryStore::IndexRead ClipboardHistoryStore::readIndexFile(const QString& path)
{
    IndexRead read;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        read.unreadable = true;
        return read;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        read.unreadable = true;
        return read;
    }
    return readIndex(bytes);
}

std::optional<QByteArray> ClipboardHistoryStore::storedIndexBytes(PendingIndex& pending, const QString& path)
{
    std::lock_guard lock(pending.storedMutex);
    if (!pending.storedTaken) {
        pending.storedTaken = true;
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError)
                pending.stored = std::move(bytes);
        }
    }
    return pending.stored;
}

ClipboardHistoryStore::IndexRead ClipboardHistoryStore::readStoredIndex(PendingIndex& pending, const QString& path)
{
    const std::optional<QByteArray> bytes = storedIndexBytes(pending, path);
    if (!bytes) {
        IndexRead read;
        read.unreadable = true;
        return read;
    }
    IndexRead read = readIndex(*bytes);
    indexPieces(read.items, read.encoded);
    return read;
}

void ClipboardHistoryStore::finishLoading()
{
    if (!m_loading)
        return;
    if (!m_loadRead.isValid()) {
        finishLoad(readStoredIndex(*m_pendingIndex, m_indexPath)); // not begun yet
        return;
    }
    // A read no worker has taken yet runs here, in the wait, and its continuation with it (the
    // store lives on this thread): then the items are in already, and m_loadRead is reset.
    QFuture<IndexRead> read = m_loadRead;
    read.waitForFinished();
    if (m_loading)
        finishLoad(read.result());
}

void ClipboardHistoryStore::finishLoad(IndexRead read)
{
    // Waited for already (finishLoading), or the store's read was taken in at once.
    if (!m_loading)
        return;
    m_loading = false;
    const bool async = std::exchange(m_readOnAWorker, false);
    m_loadRead = {};
    const bool copiedMeanwhile = !m_items.isEmpty() || m_saveAfterLoad || m_clearedWhileLoading;
    {
        // Writes while the index was read encoded only the copies made meanwhile: the stored
        // items join them.
        std::lock_guard lock(m_pendingIndex->mutex);
        for (auto it = read.encoded.cbegin(); it != read.encoded.cend(); ++it)
            m_pendingIndex->encoded.insert(it.key(), it.value());
    }
    {
        // Let go of on the queue: unmapping tens of megabytes waits on the memory map.
        std::lock_guard lock(m_pendingIndex->storedMutex);
        if (auto stored = std::exchange(m_pendingIndex->stored, std::nullopt))
            persistQueue().async([stored = std::move(stored)] { });
    }
    joinCopiesMadeWhileLoading(read.items);
    m_items = std::move(read.items);

    // Room at the front for the copies to come, made now: growing a list of thousands during a
    // copy costs the GUI thread a fresh allocation and its page faults.
    m_items.prepend(ClipboardItem());
    m_items.removeFirst();

    if (copiedMeanwhile)
        pruneItems();
    m_saveAfterLoad = false;
    if (read.unreadable || read.skipped > 0) {
        if (read.unreadable)
            clipboardLog.error(QStringLiteral("The clipboard history index could not be read; it is set aside."));
        else
            clipboardLog.error(QStringLiteral("The clipboard history index had %1 unreadable item(s); %2 kept, "
                                              "the file is set aside.")
                                   .arg(read.skipped)
                                   .arg(m_items.size()));
        setAsideDamagedIndex(now(), m_items.size(), read.unreadable);
    } else if (read.merged > 0 || copiedMeanwhile) {
        save();
    }
    if (async) {
        changed();
        Q_EMIT loaded();
    }
}

void ClipboardHistoryStore::joinCopiesMadeWhileLoading(QList<ClipboardItem>& stored)
{
    if (m_clearedWhileLoading) {
        const bool keepPinned = *m_clearedWhileLoading;
        m_clearedWhileLoading.reset();
        stored.removeIf([&](const ClipboardItem& item) {
            if (keepPinned && item.pinned)
                return false;
            deleteImageFile(item);
            return true;
        });
    }
    if (m_items.isEmpty())
        return;
    for (const ClipboardItem& copy : std::as_const(m_items)) {
        const auto repeat = std::find_if(stored.begin(), stored.end(),
            [&](const ClipboardItem& item) { return item.fingerprint == copy.fingerprint; });
        if (repeat == stored.end()) {
            stored.append(copy);
            continue;
        }
        // The stored item, refreshed by the copies: under the id the panel has shown.
        ClipboardItem& kept = *repeat;
        if (copy.imageFileName != kept.imageFileName) {
            if (kept.imageFileName && QFileInfo::exists(imagePath(kept))) {
                deleteImageFile(copy);
            } else {
                deleteImageFile(kept);
                kept.imageFileName = copy.imageFileName;
                kept.imageWidth = copy.imageWidth;
                kept.imageHeight = copy.imageHeight;
            }
        }
        kept.id = copy.id;
        kept.createdAt = copy.createdAt;
        kept.lastCopiedAt = copy.lastCopiedAt;
        kept.copyCount = kept.copyCount > std::numeric_limits<qint64>::max() - copy.copyCount
            ? std::numeric_limits<qint64>::max()
            : kept.copyCount + copy.copyCount;
        if (copy.applicationName && !copy.applicationName->isEmpty())
            kept.applicationName = copy.applicationName;
        kept.pinned = kept.pinned || copy.pinned;
        if (copy.pinTitle)
            kept.pinTitle = copy.pinTitle;
        if (copy.pinKey)
            kept.pinKey = copy.pinKey;
        restoreWholeText(kept, copy.text);
    }
    sortClipboardItems(stored, ClipboardItemOrder::stored);
}

ClipboardHistoryStore::IndexRead ClipboardHistoryStore::readIndex(const QByteArray& bytes)
{
    IndexRead read;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        read.unreadable = true;
        return read;
    }
    const QJsonArray array = document.array();
    QList<ClipboardItem> decoded;
    decoded.reserve(array.size());
    for (const QJsonValue& value : array) {
        try {
            decoded.append(ClipboardItem::fromJson(value));
        } catch (const DecodingError&) {
            ++read.skipped;
        }
    }
    ClipboardMerge merge = mergeTranscriptScreenshots(decoded);
    read.items = std::move(merge.items);
    read.merged = merge.removed;
    sortClipboardItems(read.items, ClipboardItemOrder::stored);
    return read;
}

void ClipboardHistoryStore::setAsideDamagedIndex(const QDateTime& at, qint64 kept, bool unreadable)
{
    // Made here, so the launch can tell the user where the file went. Load drained the queue; a
    // write while a large index was read puts copies before the stored bytes and keeps them
    // whole, so whichever file the move takes holds all of the original.
    const QString stamp = at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QString aside = asideName(m_indexPath, stamp);
    m_damagedIndex = DamagedIndex { QString(), kept, unreadable };
    // Without the move, writing the kept items would destroy the original: keep it instead.
    if (!QDir().rename(m_indexPath, aside)) {
        clipboardLog.error(QStringLiteral("Couldn't set the damaged clipboard history index aside."));
        return;
    }
    m_damagedIndex->keptAt = aside;
    save();
}

QByteArray ClipboardHistoryStore::encodeIndex(const QList<ClipboardItem>& items, EncodedItems& cache)
{
    return indexPieces(items, cache).join();
}

void ClipboardHistoryStore::takeBackPendingList()
{
    // The list waiting for a write shares m_items: a change would copy all of it here, on the GUI
    // thread. The save that follows the change hands the write the newer list instead.
    std::optional<QList<ClipboardItem>> taken;
    std::lock_guard lock(m_pendingIndex->mutex);
    if (m_pendingIndex->items && m_pendingIndex->items->constData() == m_items.constData())
        taken = std::exchange(m_pendingIndex->items, std::nullopt);
}

void ClipboardHistoryStore::setIndexWriter(IndexWriter writer)
{
    std::lock_guard lock(m_pendingIndex->mutex);
    m_pendingIndex->writer = std::move(writer);
}

void ClipboardHistoryStore::save()
{
    StoredPart stored = StoredPart::none;
    if (m_loading) {
        // The whole list is written once the stored items are in: a list without them would
        // replace them on disk. Until then the copies made meanwhile go ahead of the stored index
        // as it stands, so that a crash while a large index is read loses none of them.
        m_saveAfterLoad = true;
        // Which stored items a clear keeping pins leaves is known only once they are read: until
        // then they all stay on disk, with the copies it kept ahead of them.
        const bool clearedAll = m_clearedWhileLoading && !*m_clearedWhileLoading;
        stored = clearedAll ? StoredPart::cleared : StoredPart::follows;
    }
    // With a large history one encode takes a while: five quick copies must not queue five
    // encodes, or the newest waits behind all of them and a crash loses it.
    std::optional<QList<ClipboardItem>> replaced;
    bool queued = false;
    {
        std::lock_guard lock(m_pendingIndex->mutex);
        queued = std::exchange(m_pendingIndex->queued, true);
        replaced = std::exchange(m_pendingIndex->items, m_items);
        m_pendingIndex->storedPart = stored;
    }
    if (queued)
        return; // the write still in the queue takes this list
    persistQueue().async([pending = m_pendingIndex, folder = m_folder, indexPath = m_indexPath] {
        QList<ClipboardItem> items;
        IndexWriter writer;
        StoredPart part = StoredPart::none;
        {
            std::lock_guard lock(pending->mutex);
            pending->queued = false;
            if (!pending->items)
                return;
            items = std::move(*pending->items);
            pending->items.reset();
            part = pending->storedPart;
            writer = pending->writer;
        }
        // A copy of its own, made here: while the list is shared, the GUI thread's next change
        // would copy it there instead.
        items.detach();
        const auto write = [&] {
            QByteArray stored;
            if (part != StoredPart::none) {
                // The index as it was before this store wrote it, taken once: the read under way
                // takes the same bytes, so it never sees these copies as stored items.
                const std::optional<QByteArray> bytes = storedIndexBytes(*pending, indexPath);
                if (!bytes || !storedArrayRest(*bytes))
                    return; // the write after the load has everything
                if (part == StoredPart::follows)
                    stored = *bytes;
            }
            EncodedItems encoded;
            {
                std::lock_guard lock(pending->mutex);
                encoded = part == StoredPart::none ? std::move(pending->encoded) : pending->encoded;
            }
            const QByteArrayList pieces = stored.isEmpty() ? indexPieces(items, encoded)
                                                           : piecesBeforeStoredIndex(items, stored, encoded);
            {
                std::lock_guard lock(pending->mutex);
                if (part == StoredPart::none) {
                    pending->encoded = std::move(encoded);
                } else {
                    // The stored items' bytes arrive with the read: keep what is there.
                    for (auto it = encoded.cbegin(); it != encoded.cend(); ++it)
                        pending->encoded.insert(it.key(), it.value());
                }
            }
            if (pieces.isEmpty())
                return;
            makePrivateDirectory(folder);
            writePrivateFile(indexPath, pieces);
        };
        if (writer)
            writer(items, write);
        else
            write();
    });
}

// MARK: - Editing

qsizetype ClipboardHistoryStore::indexOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == id)
            return i;
    return -1;
}

void ClipboardHistoryStore::deleteImageFile(const ClipboardItem& item) const
{
    const QString path = imagePath(item);
    if (!path.isEmpty())
        QFile::remove(path);
}

void ClipboardHistoryStore::clear(bool keepPinned)
{
    // The items still being read go too when they arrive; clearing everything outweighs keeping pins.
    if (m_loading)
        m_clearedWhileLoading = m_clearedWhileLoading.value_or(true) && keepPinned;
    QList<ClipboardItem> kept;
    for (const ClipboardItem& item : std::as_const(m_items)) {
        if (keepPinned && item.pinned)
            kept.append(item);
        else
            deleteImageFile(item);
    }
    m_items = std::move(kept);
    save();
    changed();
}

void ClipboardHistoryStore::remove(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    takeBackPendingList();
    const ClipboardItem item = m_items.takeAt(index);
    deleteImageFile(item);
    save();
    changed();
}

void ClipboardHistoryStore::togglePin(const QUuid& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    takeBackPendingList();
    m_items[index].pinned = !m_items[index].pinned;
    sortClipboardItems(m_items, ClipboardItemOrder::stored);
    save();
    changed();
}

void ClipboardHistoryStore::setPin(const QUuid& id, const std::optional<QString>& title, const std::optional<QString>& key)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    takeBackPendingList();
    ClipboardItem& item = m_items[index];
    const QString trimmedTitle = title ? title->trimmed() : QString();
    item.pinTitle = trimmedTitle.isEmpty() ? std::nullopt : std::optional<QString>(trimmedTitle);
    const QString trimmedKey = key ? key->trimmed() : QString();
    item.pinKey = trimmedKey.isEmpty() ? std::nullopt : std::optional<QString>(firstGraphemeUpper(trimmedKey));
    save();
    changed();
}

// MARK: - Ingest and pruning

std::optional<ClipboardItem> ClipboardHistoryStore::ingest(ClipboardPayloadKind kind, ClipboardItemSource source,
    const std::optional<QString>& text, const std::optional<QByteArray>& png, const std::optional<QStringList>& filePaths,
    const QString& fingerprint, const std::optional<QString>& applicationName, std::optional<qint64> imageWidth,
    std::optional<qint64> imageHeight, const std::optional<QString>& writtenImageFileName)
{
    const QDateTime at = now();

    const auto repeat = std::find_if(m_items.cbegin(), m_items.cend(),
        [&](const ClipboardItem& item) { return item.fingerprint == fingerprint; });
    if (repeat != m_items.cend()) {
        ClipboardItem refreshed = *repeat;
        refreshed.lastCopiedAt = at;
        refreshed.createdAt = at;
        refreshed.copyCount = saturatedIncrement(refreshed.copyCount);
        const QString fresh = writtenImageFileName && isBareFileName(*writtenImageFileName)
            ? m_imagesFolder + QLatin1Char('/') + *writtenImageFileName
            : QString();
        repairPicture(refreshed, png, fresh);
        if (applicationName && !applicationName->isEmpty())
            refreshed.applicationName = applicationName;
        restoreWholeText(refreshed, text);
        takeBackPendingList();
        m_items.removeIf([&](const ClipboardItem& item) { return item.id == refreshed.id; });
        m_items.prepend(refreshed);
        save();
        changed();
        return refreshed;
    }

    std::optional<QString> fileName;
    if (writtenImageFileName) {
        if (!isBareFileName(*writtenImageFileName))
            return std::nullopt;
        fileName = writtenImageFileName;
    } else if (png) {
        fileName = writePicture(m_imagesFolder, *png);
        if (!fileName)
            return std::nullopt;
    }
    if (png) {
        if (!imageWidth || !imageHeight) {
            QBuffer buffer;
            buffer.setData(*png);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            if (reader.canRead() && size.isValid()) {
                imageWidth = size.width();
                imageHeight = size.height();
            }
        }
    }

    ClipboardItem item = ClipboardItem::make(QUuid::createUuid(), at, kind, source, text, fileName, filePaths, false,
        fingerprint, applicationName, at, at, 1, imageWidth, imageHeight, std::nullopt, std::nullopt);
    takeBackPendingList();
    m_items.prepend(item);
    pruneItems();
    save();
    changed();
    return item;
}

namespace {

// Puts the fresh picture where the kept one was: the written file moved over it in one step, or
// the bytes written there.
bool replacePicture(const QString& kept, const QString& fresh, const std::optional<QByteArray>& png)
{
    if (!fresh.isEmpty())
        return ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(kept).constData()) == 0;
    return png && writePrivateFile(kept, *png);
}

// Pictures up to this size are compared on the GUI thread (well under a millisecond).
constexpr qint64 kComparedHere = 1024 * 1024;

bool sameBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

} // namespace

void ClipboardHistoryStore::repairPicture(const ClipboardItem& item, const std::optional<QByteArray>& png,
    const QString& fresh)
{
    const QString kept = imagePath(item);
    if (kept.isEmpty() || (fresh.isEmpty() && !png)) {
        if (!fresh.isEmpty())
            QFile::remove(fresh);
        return;
    }
    const QFileInfo keptInfo(kept);
    const qint64 freshSize = png ? png->size() : QFileInfo(fresh).size();
    // A kept file gone or of another size cannot hold the same bytes: the fresh ones replace it.
    if (!keptInfo.exists() || keptInfo.size() != freshSize) {
        clipboardLog.info(QStringLiteral("A copy repeats an item whose picture file is missing or damaged: replaced."));
        if (replacePicture(kept, fresh, png))
            forgetPicture(*item.imageFileName);
        else if (!fresh.isEmpty())
            QFile::remove(fresh);
        return;
    }
    // Of the same size: compared byte for byte, off the GUI thread when it is large (a picture
    // may be tens of megabytes).
    const auto compare = [kept, fresh, png] {
        const QByteArray bytes = png ? *png : [&] {
            QFile file(fresh);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Gone meanwhile: the item was removed, and its picture must not come back.
        if (!QFileInfo::exists(kept) || sameBytes(kept, bytes)) {
            if (!fresh.isEmpty())
                QFile::remove(fresh);
            return false;
        }
        clipboardLog.info(QStringLiteral("A copy repeats an item whose picture file is damaged: replaced."));
        const bool replaced = replacePicture(kept, fresh, png);
        if (!replaced && !fresh.isEmpty())
            QFile::remove(fresh);
        return replaced;
    };
    if (freshSize <= kComparedHere) {
        if (compare())
            forgetPicture(*item.imageFileName);
        return;
    }
    QtConcurrent::run(compare).then(this, [this, name = *item.imageFileName](bool replaced) {
        if (replaced)
            forgetPicture(name);
    });
}

void ClipboardHistoryStore::forgetPicture(const QString& fileName)
{
    const QString prefix = fileName + QLatin1Char('@');
    for (QCache<QString, QImage>* cache : { &m_imageCache, &m_thumbnailCache }) {
        for (const QString& key : cache->keys()) {
            if (key == fileName || key.startsWith(prefix))
                cache->remove(key);
        }
    }
}

void ClipboardHistoryStore::restoreWholeText(ClipboardItem& item, const std::optional<QString>& text)
{
    // An earlier version kept only the beginning of a long text; the same copy again (its
    // fingerprint is the whole copy's) brings the rest back.
    if (item.isCutText() && text && text->size() == *item.fullTextLength && text->startsWith(*item.text)) {
        item.text = text;
        item.fullTextLength.reset();
    }
}

std::optional<QString> ClipboardHistoryStore::writePicture(const QString& imagesFolder, const QByteArray& png)
{
    const QString name = clipboardIdString(QUuid::createUuid()) + QStringLiteral(".png");
    // The folder may have been removed since launch.
    makePrivateDirectory(imagesFolder);
    if (!writePrivateFile(imagesFolder + QLatin1Char('/') + name, png))
        return std::nullopt;
    return name;
}

std::optional<ClipboardItem> ClipboardHistoryStore::ingestCapture(
    const PasteboardCapture& capture, ClipboardItemSource source, const std::optional<QString>& applicationName)
{
    switch (capture.kind) {
    case PasteboardCapture::Kind::files:
        return ingest(ClipboardPayloadKind::fileURL, source, capture.paths.join(QLatin1Char('\n')), std::nullopt,
            capture.paths, filesFingerprint(capture.paths), applicationName);
    case PasteboardCapture::Kind::image:
        return ingest(ClipboardPayloadKind::image, source, std::nullopt, capture.png, std::nullopt,
            imageFingerprint(capture.png), applicationName);
    case PasteboardCapture::Kind::text:
        return ingest(ClipboardPayloadKind::text, source, capture.text, std::nullopt, std::nullopt,
            textFingerprint(capture.text), applicationName);
    case PasteboardCapture::Kind::textWithImage:
        return ingest(ClipboardPayloadKind::text, source, capture.text, capture.png, std::nullopt,
            mixedFingerprint(capture.text, capture.png), applicationName);
    }
    return std::nullopt;
}

qint64 ClipboardHistoryStore::currentLimit() const
{
    return m_historyLimitOverride ? *m_historyLimitOverride : qint64(settings().clipboardHistoryLimit());
}

void ClipboardHistoryStore::pruneItems()
{
    const qint64 limit = std::max<qint64>(currentLimit(), 1);
    // Ingest prepends to a list in stored order: then the unpinned items pruning drops are its
    // last ones, and nothing needs sorting.
    if (placeFirstInStoredOrder(m_items)) {
        while (m_items.size() > limit && !m_items.isEmpty() && !m_items.constLast().pinned)
            deleteImageFile(m_items.takeLast());
        return;
    }
    QList<ClipboardItem> pinned;
    QList<ClipboardItem> unpinned;
    for (const ClipboardItem& item : std::as_const(m_items))
        (item.pinned ? pinned : unpinned).append(item);
    sortClipboardItems(unpinned, ClipboardItemOrder::prune);
    while (pinned.size() + unpinned.size() > limit && !unpinned.isEmpty())
        deleteImageFile(unpinned.takeLast());
    m_items = pinned + unpinned;
    sortClipboardItems(m_items, ClipboardItemOrder::stored);
}

void ClipboardHistoryStore::prune()
{
    pruneItems();
    changed();
}

void ClipboardHistoryStore::seedPerfItems(qint64 count)
{
    m_historyLimitOverride = std::max(count, currentLimit());
    qint64 n = m_items.size();
    while (m_items.size() < count) {
        ++n;
        const QString app = QStringLiteral("Perf");
        if (n % 3 == 0) {
            const QByteArray png = PerfSuite::syntheticImagePNG(1200, 760, int(n));
            ingest(ClipboardPayloadKind::image, ClipboardItemSource::pasteboard, std::nullopt, png, std::nullopt,
                imageFingerprint(png), app);
        } else {
            const QString piece = QStringLiteral("the quick brown fox %1 ").arg(n % 17);
            const QString text = QStringLiteral("item %1 ").arg(n) + piece.repeated(n % 40 + 1);
            ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, text, std::nullopt, std::nullopt,
                textFingerprint(text), app);
        }
    }
}

// MARK: - The panel's list

namespace {

// The same string data: the cached copy shares the item's buffer, so equal pointers mean equal text.
bool sameData(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->constData() == b->constData() && a->size() == b->size());
}

bool sameData(const std::optional<QStringList>& a, const std::optional<QStringList>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->constData() == b->constData() && a->size() == b->size());
}

std::optional<QString> lowered(const std::optional<QString>& text)
{
    return text ? std::optional<QString>(text->toLower()) : std::nullopt;
}

} // namespace

const ClipboardHistoryStore::SearchText& ClipboardHistoryStore::searchText(const ClipboardItem& item) const
{
    SearchText& entry = m_searchTexts[item.id];
    if (entry.made && entry.kind == item.kind && sameData(entry.text, item.text)
        && sameData(entry.filePaths, item.filePaths) && sameData(entry.applicationName, item.applicationName)
        && sameData(entry.pinTitle, item.pinTitle))
        return entry;
    entry.made = true;
    entry.kind = item.kind;
    entry.text = item.text;
    entry.filePaths = item.filePaths;
    entry.applicationName = item.applicationName;
    entry.pinTitle = item.pinTitle;
    // A long text is searched in its beginning only.
    const QString title = item.searchedTitle().toLower();
    // UTF-8 is half the size to scan for most texts, and a substring of valid UTF-16 is exactly
    // a substring of its UTF-8. Lone surrogates keep the UTF-16 form.
    entry.titleIsUtf8 = title.isValidUtf16();
    entry.titleUtf8 = entry.titleIsUtf8 ? title.toUtf8() : QByteArray();
    entry.title = entry.titleIsUtf8 ? QString() : title;
    // A text item's title is its text with line feeds as spaces. Lower-casing neither makes nor
    // takes a line feed or a space, so for a search without a line feed the text matches only
    // where the title does, and its own copy is not needed. (Qt lower-cases a text with a lone
    // surrogate differently depending on how it is held, so such a text keeps its copy.)
    entry.titleFromText = item.kind == ClipboardPayloadKind::text && !(item.pinTitle && !item.pinTitle->isEmpty())
        && item.text && !item.text->isEmpty() && ClipboardItem::searchedPart(*item.text).isValidUtf16();
    entry.loweredText = entry.titleFromText || !item.text
        ? std::nullopt
        : std::optional<QString>(ClipboardItem::searchedPart(*item.text).toString().toLower());
    entry.loweredApplicationName = lowered(item.applicationName);
    entry.loweredPinTitle = lowered(item.pinTitle);
    return entry;
}

bool ClipboardHistoryStore::matchesSearch(const ClipboardItem& item, const Search& search) const
{
    // What clipboardItemMatches answers, from the kept lower-cased copies.
    const QString& loweredSearch = search.text;
    const SearchText& t = searchText(item);
    if (!t.titleIsUtf8) {
        if (t.title.contains(loweredSearch))
            return true;
    } else if (search.utf8Valid) {
        if (memmem(t.titleUtf8.constData(), size_t(t.titleUtf8.size()), search.utf8.constData(), size_t(search.utf8.size())))
            return true;
    } else if (QString::fromUtf8(t.titleUtf8).contains(loweredSearch)) {
        return true; // a search with a lone surrogate, which UTF-8 cannot hold
    }
    if (t.titleFromText) {
        if (loweredSearch.contains(QLatin1Char('\n'))
            && ClipboardItem::searchedPart(*item.text).toString().toLower().contains(loweredSearch))
            return true;
    } else if (t.loweredText && t.loweredText->contains(loweredSearch)) {
        return true;
    }
    return (t.loweredApplicationName && t.loweredApplicationName->contains(loweredSearch))
        || (t.loweredPinTitle && t.loweredPinTitle->contains(loweredSearch));
}

QList<ClipboardItem> ClipboardHistoryStore::visibleItems(const QString& search) const
{
    const QString query = normalizedClipboardSearch(search);
    QList<ClipboardItem> list;
    if (query.isEmpty()) {
        list = m_items;
    } else {
        const Search prepared { query, query.toUtf8(), query.isValidUtf16() };
        for (const ClipboardItem& item : m_items)
            if (matchesSearch(item, prepared))
                list.append(item);
        // Forget the texts of items that are gone.
        if (m_searchTexts.size() > 2 * m_items.size() + 64) {
            QHash<QUuid, SearchText> kept;
            for (const ClipboardItem& item : m_items)
                if (const auto it = m_searchTexts.constFind(item.id); it != m_searchTexts.cend())
                    kept.insert(item.id, *it);
            m_searchTexts = std::move(kept);
        }
    }
    const AppSettings& s = settings();
    sortForPanel(list, s.clipboardPinEdge() != ClipboardPinEdge::bottom, s.clipboardSortMode());
    return list;
}

// MARK: - Folder size

namespace {

QFileInfoList visibleEntries(const QString& folder)
{
    // Without QDir::Hidden, names that begin with a dot are skipped.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
}

} // namespace

qint64 directoryByteSize(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& entry : visibleEntries(folder)) {
        if (entry.isDir()) {
            // One level down; a linked folder is not followed out of the store.
            if (entry.isSymLink())
                continue;
            for (const QFileInfo& inner : visibleEntries(entry.filePath()))
                if (inner.isFile())
                    total += inner.size();
        } else if (entry.isFile()) {
            total += entry.size();
        }
    }
    return total;
}

} // namespace tolvane
