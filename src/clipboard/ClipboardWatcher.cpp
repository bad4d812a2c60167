/*
 * Watches the pasteboard's change count and turns new copies into history items. The timer, a
 * pasteboard notice or a change of the front application leads to tick(), which on a new count
 * hands a reader and a snapshot of the settings to capture(). readClipboardCopy() then runs on the
 * pool's single thread without touching the watcher's members. Its result comes back to the
 * watcher's own thread in finishRead(), which checks the ignore list again, ingests the copy and
 * starts the waiting read, if any. m_reading and m_pending are used on that thread alone and so
 * need no lock.
 */
#include "clipboard/ClipboardWatcher.h"

#include "app/AppSettings.h"
#include "app/Logger.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/PasteboardReading.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QImageReader>
#include <QtConcurrent>
#include <algorithm>

namespace tolvane {

namespace {

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

ClipboardRead readClipboardCopy(PasteboardReader& reader, const ClipboardReadSettings& settings)
{
    ClipboardRead read;
    // Checked before the owner and the content are asked for, so a marked copy ends here with its
    // content unread.
    if (settings.ignoreConcealed && pasteboardHasPrivacyMarker(reader.types())) {
        read.outcome = ClipboardRead::Outcome::marked;
        return read;
    }
    // The owner decides; only when it is unknown do the applications in front stand in for it.
    const std::optional<PasteboardOwner> owner = reader.owner();
    // A known owner settles the matter alone: the applications in front are not consulted, even if
    // one of them is ignored.
    if (owner && !owner->identifier.isEmpty()) {
        read.judgedBy = { owner->identifier };
        if (settings.ignoredApps.contains(owner->identifier)) {
            read.outcome = ClipboardRead::Outcome::ignoredApp;
            return read;
        }
        read.applicationName = nonEmpty(owner->name.isEmpty() ? owner->identifier : owner->name);
    } else {
        // An owner that exited leaves the applications that may have kept its connection.
        if (owner)
            read.judgedBy = owner->candidates;
        // Both may be the same application; listing it twice does not change the match below.
        for (const auto& front : { settings.frontAtNotice, settings.frontAtTick })
            if (front && !front->identifier.isEmpty())
                read.judgedBy << front->identifier;
        if (std::any_of(read.judgedBy.cbegin(), read.judgedBy.cend(),
                [&](const QString& app) { return settings.ignoredApps.contains(app); })) {
            read.outcome = ClipboardRead::Outcome::ignoredApp;
            return read;
        }
        read.ownerUndetermined = owner && owner->undetermined;
        // With an empty ignore list the copy goes on, and the flag travels with the result so that
        // finishRead can still drop it if the list has gained an entry by then.
        if (read.ownerUndetermined && !settings.ignoredApps.isEmpty()) {
            const QString why = owner->why.isEmpty() ? QStringLiteral("its owner could not be found out") : owner->why;
            logs::clipboard.info(QStringLiteral("A copy was left out of the history while the ignore list names "
                                                "applications: %1, so it may be an ignored application's")
                                     .arg(why));
            read.outcome = ClipboardRead::Outcome::ignoredApp;
            return read;
        }
        if (settings.frontAtTick)
            read.applicationName = nonEmpty(settings.frontAtTick->name);
    }

    auto capture = readPasteboardCapture(reader, settings.saveFiles, settings.saveImages, settings.saveText);
    // The outcome is still "nothing" at this point, which is what the caller gets when no content
    // was taken.
    if (!capture)
        return read;
    // The copy was judged by the owner at the read's start; what was read must be that owner's.
    if (!reader.ownerHeld()) {
        logs::clipboard.info(QStringLiteral("A copy was left out of the history: the clipboard changed hands while it "
                                            "was read"));
        // A fresh result, so the name and judgedBy of the first owner do not go along. This
        // happens before a picture is written, so there is no file to remove.
        ClipboardRead dropped;
        dropped.outcome = ClipboardRead::Outcome::changedHands;
        return dropped;
    }
    switch (capture->kind) {
    case PasteboardCapture::Kind::files:
        read.fingerprint = filesFingerprint(capture->paths);
        break;
    case PasteboardCapture::Kind::image:
        read.fingerprint = imageFingerprint(capture->png);
        break;
    case PasteboardCapture::Kind::text:
        read.fingerprint = textFingerprint(capture->text);
        break;
    case PasteboardCapture::Kind::textWithImage:
        read.fingerprint = mixedFingerprint(capture->text, capture->png);
        break;
    }
    if (!capture->png.isEmpty()) {
        QBuffer buffer;
        buffer.setData(capture->png);
        QImageReader image(&buffer, "png");
        // The size comes from the image header without decoding the pixels. When it cannot be
        // read, width and height both stay absent.
        const QSize size = image.size();
        if (size.isValid()) {
            read.imageWidth = size.width();
            read.imageHeight = size.height();
        }
        // Writing tens of megabytes (and syncing them) would hold up the GUI thread's ingest.
        if (!settings.imagesFolder.isEmpty())
            read.imageFileName = ClipboardHistoryStore::writePicture(settings.imagesFolder, capture->png);
    }
    read.capture = std::move(capture);
    read.outcome = ClipboardRead::Outcome::captured;
    return read;
}

ClipboardWatcher::ClipboardWatcher(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    qRegisterMetaType<ClipboardRead>();
    // One read at a time, on a thread of its own: a slow owner holds up nothing else.
    m_pool.setMaxThreadCount(1);
    // A negative timeout keeps the thread from expiring, so later reads reuse it.
    m_pool.setExpiryTimeout(-1);
}

ClipboardWatcher::~ClipboardWatcher()
{
    *m_alive = false;
    // Stopping first ends the timer and the notices, so nothing starts another read while the pool
    // is waited for.
    stop();
    m_pool.waitForDone();
}

void ClipboardWatcher::start()
{
    if (m_timer)
        return;
    // Taken before the timer and the observer exist, so the content already on the pasteboard
    // counts as seen.
    m_lastChangeCount = m_deps.pasteboard->changeCount();
    // Also schedules the first tick, which sets m_timer and makes the watcher count as running.
    setFastMode(false);
    m_noticeToken = m_deps.pasteboard->observeChanges([this] { onPasteboardNotice(); });
    if (m_deps.workspace)
        m_frontConnection = connect(m_deps.workspace.get(), &Workspace::frontApplicationChanged, this, [this] {
            if (m_timer)
                tick();
        });
}

void ClipboardWatcher::stop()
{
    if (m_timer) {
        m_deps.scheduler->cancel(*m_timer);
        m_timer.reset();
    }
    // A timer callback carrying the old generation returns without doing anything, even if it
    // still runs after the cancel.
    ++m_timerGeneration;
    if (m_noticeToken) {
        m_deps.pasteboard->removeChangeObserver(*m_noticeToken);
        m_noticeToken.reset();
    }
    disconnect(m_frontConnection);
}

// Restarts the wait at the new interval: a switch to fast 0.2 s after a slow tick polls 0.5 s from
// now, not 1.3 s. It schedules a tick even on a stopped watcher, which is why tick() tests m_timer
// before calling it.
void ClipboardWatcher::setFastMode(bool fast)
{
    if (m_timer)
        m_deps.scheduler->cancel(*m_timer);
    m_fast = fast;
    ++m_timerGeneration;
    scheduleTick();
}

void ClipboardWatcher::scheduleTick()
{
    const int generation = m_timerGeneration;
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_deps.scheduler->after(m_fast ? fastInterval : slowInterval, [this, alive, generation] {
        // The expiry test must come first: once the watcher is gone, m_timerGeneration can no
        // longer be read.
        if (alive.expired() || generation != m_timerGeneration)
            return;
        scheduleTick(); // repeats; a tick that changes the cadence replaces it
        tick();
    });
}

void ClipboardWatcher::onPasteboardNotice()
{
    if (!m_timer)
        return;
    // Noted at once, since another application may be in front by a later tick; readSettings()
    // uses it up.
    m_frontAtNotice = m_deps.workspace ? m_deps.workspace->frontApplication() : std::nullopt;
    tick();
}

void ClipboardWatcher::tick()
{
    // The count is left alone here, so a change made while disabled is still noticed by the first
    // tick after enabling.
    if (!isEnabled())
        return;
    const int now = m_deps.pasteboard->changeCount();
    // Here the count is taken over, so what was copied during a pause or an own write is not
    // recorded afterwards.
    if (m_deps.settings->clipboardCapturePaused() || m_deps.store->ownWrites().suppressWatcher != 0) {
        m_lastChangeCount = now;
        m_frontAtNotice.reset();
        return;
    }
    const double time = m_deps.clock->monotonicSeconds();
    if (now != m_lastChangeCount) {
        m_lastChangeCount = now;
        if (m_timer) {
            // Each change moves the end of the window: changes at 100 s and 110 s keep the fast
            // cadence until 130 s. The timer is replaced only when the cadence really changes.
            m_fastUntil = time + fastWindow;
            if (!m_fast)
                setFastMode(true);
        }
        capture(m_deps.pasteboard->reader());
    } else if (m_timer && m_fast && time > m_fastUntil) {
        setFastMode(false);
    }
}

ClipboardReadSettings ClipboardWatcher::readSettings()
{
    const AppSettings& s = *m_deps.settings;
    ClipboardReadSettings settings;
    settings.ignoreConcealed = s.clipboardIgnoreConcealed();
    settings.ignoredApps = s.clipboardIgnoredApps();
    settings.saveFiles = s.clipboardSaveFiles();
    settings.saveImages = s.clipboardSaveImages();
    settings.saveText = s.clipboardSaveText();
    // Emptied as it is taken, so the application noted for one change is not held against a later
    // one.
    settings.frontAtNotice = std::exchange(m_frontAtNotice, std::nullopt);
    settings.frontAtTick = m_deps.workspace ? m_deps.workspace->frontApplication() : std::nullopt;
    settings.imagesFolder = m_deps.store->imagesFolder();
    return settings;
}

void ClipboardWatcher::capture(std::shared_ptr<PasteboardReader> reader)
{
    // The settings are taken when the change is seen, not when its read starts, so a waiting read
    // keeps the front applications of its own moment.
    PendingRead read { std::move(reader), readSettings() };
    if (m_reading) {
        m_pending = std::move(read); // the latest change replaces one still waiting
        return;
    }
    startRead(std::move(read));
}

void ClipboardWatcher::startRead(PendingRead read)
{
    m_reading = true;
    // Reader and settings move into the task, so the worker shares no member with the watcher.
    QFuture<ClipboardRead> future = QtConcurrent::run(&m_pool,
        [reader = std::move(read.reader), settings = std::move(read.settings)] {
            return readClipboardCopy(*reader, settings);
        });
    // Passing this as context runs finishRead on the watcher's thread, where the store may be
    // written.
    future.then(this, [this](const ClipboardRead& result) { finishRead(result); });
}

void ClipboardWatcher::finishRead(const ClipboardRead& finished)
{
    ClipboardRead read = finished;
    // The read was judged by the ignore list of its start: one changed meanwhile holds too.
    const QStringList ignored = m_deps.settings->clipboardIgnoredApps();
    if (read.capture
        && (std::any_of(read.judgedBy.begin(), read.judgedBy.end(), [&](const QString& app) { return ignored.contains(app); })
            || (read.ownerUndetermined && !ignored.isEmpty()))) {
        // The worker has already written the picture, so dropping the copy must remove the file
        // too, unless a stored item shows that same file.
        if (read.imageFileName && !isPictureKept(*read.imageFileName))
            QFile::remove(QDir(m_deps.store->imagesFolder()).filePath(*read.imageFileName));
        read = ClipboardRead();
        read.outcome = ClipboardRead::Outcome::ignoredApp;
    }
    if (read.capture) {
        const PasteboardCapture& c = *read.capture;
        const auto source = ClipboardItemSource::pasteboard;
        switch (c.kind) {
        case PasteboardCapture::Kind::files:
            // The item's text is the paths, one to a line, beside the list itself.
            m_deps.store->ingest(ClipboardPayloadKind::fileURL, source, c.paths.join(QLatin1Char('\n')), std::nullopt,
                c.paths, read.fingerprint, read.applicationName);
            break;
        case PasteboardCapture::Kind::image:
            m_deps.store->ingest(ClipboardPayloadKind::image, source, std::nullopt, c.png, std::nullopt,
                read.fingerprint, read.applicationName, read.imageWidth, read.imageHeight, read.imageFileName);
            break;
        case PasteboardCapture::Kind::text:
            m_deps.store->ingest(ClipboardPayloadKind::text, source, c.text, std::nullopt, std::nullopt,
                read.fingerprint, read.applicationName);
            break;
        case PasteboardCapture::Kind::textWithImage:
            // Stored as a text item that carries a picture, not as an image item.
            m_deps.store->ingest(ClipboardPayloadKind::text, source, c.text, c.png, std::nullopt, read.fingerprint,
                read.applicationName, read.imageWidth, read.imageHeight, read.imageFileName);
            break;
        }
    }
    // m_reading stays true from one read to the next, so a capture() in between waits its turn
    // instead of starting a second read.
    if (m_pending) {
        PendingRead next = std::move(*m_pending);
        m_pending.reset();
        startRead(std::move(next));
    } else {
        m_reading = false;
    }
    // Emitted last, when the item is stored and m_reading is settled, so a slot may call capture()
    // again.
    Q_EMIT readFinished(read);
}

bool ClipboardWatcher::isPictureKept(const QString& fileName) const
{
    const QList<ClipboardItem>& items = m_deps.store->items();
    // An item without a picture has no value here and so never equals a name.
    return std::any_of(items.begin(), items.end(), [&](const ClipboardItem& item) { return item.imageFileName == fileName; });
}

} // namespace tolvane
