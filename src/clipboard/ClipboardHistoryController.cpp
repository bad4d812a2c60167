/*
 * Runs the clipboard history: it watches the pasteboard, answers the history hot key, writes
 * picked items back and records the results of sessions. A pick is written at once when it is
 * small, or prepared on a worker by pickPrepared when it holds a picture or long text;
 * pasteAfterProbe then decides how to paste. Session results pass through a queue that keeps them
 * in the order they arrived. The app's own writes are bracketed so that the watcher can be brought
 * up to date afterwards. Delayed work checks m_alive before it touches the controller again.
 */
#include "clipboard/ClipboardHistoryController.h"

#include "app/Async.h"
#include "app/Logger.h"
#include "app/MainThread.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "clipboard/HistoryPanel.h"
#include "clipboard/PasteboardReading.h"
#include "input/ClipboardHistoryHooks.h"
#include "input/FocusedEditableProbe.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "speech/TranscriptCleanup.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

namespace tolvane {

namespace {

// The app's own write to the pasteboard, from construction to destruction.
class OwnWriteGuard {
public:
    explicit OwnWriteGuard(OwnWriteBracket& bracket) : m_bracket(bracket) { m_bracket.begin(); }
    ~OwnWriteGuard() { m_bracket.end(); }
    // A copied guard would end the same bracket twice.
    OwnWriteGuard(const OwnWriteGuard&) = delete;
    OwnWriteGuard& operator=(const OwnWriteGuard&) = delete;

private:
    OwnWriteBracket& m_bracket;
};

// What the session clipboard sees of the history: the store's bracket, the setting, the record.
class ControllerHooks final : public ClipboardHistoryHooks {
public:
    explicit ControllerHooks(ClipboardHistoryController& controller) : m_controller(controller) { }
    OwnWriteBracket& ownWrites() override { return m_controller.store().ownWrites(); }
    bool historyEnabled() const override { return m_settings().clipboardHistoryEnabled(); }
    void recordSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png) override
    {
        m_controller.recordSessionResult(text, png);
    }
    // Has to be set before the hooks are installed, because calling an empty std::function throws.
    // start() does it in that order.
    std::function<const AppSettings&()> m_settings;

private:
    ClipboardHistoryController& m_controller;
};

} // namespace

ClipboardHistoryController::ClipboardHistoryController(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    // The watcher shares this controller's dependencies but stays idle until start() is called.
    m_watcher = std::make_unique<ClipboardWatcher>(ClipboardWatcher::Dependencies {
        m_deps.store, m_deps.pasteboard, m_deps.settings, m_deps.workspace, m_deps.scheduler, m_deps.clock });
}

// Callbacks and coroutines hold weak pointers to m_alive and give up once it has expired. The hot
// key and its handler are withdrawn here as well, so destruction without a prior stop() leaves
// nothing registered.
ClipboardHistoryController::~ClipboardHistoryController()
{
    *m_alive = false;
    // Hooks installed since by someone else are left alone; only this controller's own are taken
    // out.
    if (m_hooks && ClipboardHistoryHooks::installed() == m_hooks.get())
        ClipboardHistoryHooks::install(nullptr);
    if (m_hotKey && m_deps.hotKeys)
        m_deps.hotKeys->unregisterHotKey(*m_hotKey);
    if (m_eventHandler && m_deps.hotKeys)
        m_deps.hotKeys->removeHandler(*m_eventHandler);
}

ClipboardHistoryController& ClipboardHistoryController::shared()
{
    // Lives as long as the process, as the store it writes into does.
    static ClipboardHistoryController* const controller = [] {
        // The controller keeps plain pointers to these two, so they are static and last as long as
        // it does. The logging panel serves until setPanel puts another in its place.
        static LoggingHistoryPanel panel;
        static SystemFocusedEditableProbe focusProbe;
        const Platform& platform = Platform::current();
        return new ClipboardHistoryController(Dependencies { &ClipboardHistoryStore::shared(), &AppSettings::shared(),
            platform.pasteboard, platform.hotKeys, platform.workspace, &Scheduler::main(), platform.clock, &panel,
            &PasteFollowUp::shared(), &focusProbe });
    }();
    return *controller;
}

// Does nothing in an automated test run or when already running, so it can be called repeatedly.
// The watcher's enabled check, the own-write callback and the hooks are set before the watcher
// starts, so its first look at the clipboard already follows the setting.
void ClipboardHistoryController::start()
{
    if (isAutomatedTestRun() || m_running)
        return;
    m_running = true;
    AppSettings* settings = m_deps.settings;
    m_watcher->isEnabled = [settings] { return settings->clipboardHistoryEnabled(); };
    std::weak_ptr<bool> alive = m_alive;
    // When an own write ends, the watcher's change count is moved up to the present one, so the
    // app's write is not taken for a new copy by the user.
    store().ownWrites().onOwnWriteEnded = [this, alive] {
        if (!alive.expired())
            resyncWatcher();
    };
    auto hooks = std::make_shared<ControllerHooks>(*this);
    hooks->m_settings = [settings]() -> const AppSettings& { return *settings; };
    m_hooks = hooks;
    ClipboardHistoryHooks::install(hooks);
    if (m_deps.pasteboard) // a process without a pasteboard has nothing to watch
        m_watcher->start();
    // A refused shortcut is logged and nothing more: the watcher keeps running and the history
    // still fills.
    if (settings->clipboardHistoryEnabled() && !registerHotKey(settings->clipboardChord()))
        logs::clipboard.info(QStringLiteral("The clipboard history shortcut %1 could not be registered")
                                 .arg(settings->clipboardChord().displayString()));
}

// Clears the tokens after giving them back, so a second stop() or the destructor does not release
// them again. A token exists only if the registry did, which is why hotKeys is used without a null
// check here.
void ClipboardHistoryController::stop()
{
    m_watcher->stop();
    store().ownWrites().onOwnWriteEnded = nullptr;
    if (m_hotKey) {
        m_deps.hotKeys->unregisterHotKey(*m_hotKey);
        m_hotKey.reset();
    }
    if (m_eventHandler) {
        m_deps.hotKeys->removeHandler(*m_eventHandler);
        m_eventHandler.reset();
    }
    m_deps.panel->hide(true);
    m_running = false;
}

// Turning the history off releases the shortcut and hides the panel but leaves the watcher object
// and the key handler in place. The watcher reads the setting through isEnabled, and the handler
// tests it on each press.
void ClipboardHistoryController::setHistoryEnabled(bool on)
{
    if (on) {
        registerHotKey(m_deps.settings->clipboardChord());
        return;
    }
    if (m_hotKey) {
        m_deps.hotKeys->unregisterHotKey(*m_hotKey);
        m_hotKey.reset();
    }
    m_deps.panel->hide(true);
}

bool ClipboardHistoryController::registerHotKey(const HotkeyChord& chord)
{
    // The solo key is watched, never grabbed: a grab would take Right Ctrl from every application.
    if (!chord.isRegistrable())
        return false;
    // A test run reports success without grabbing a key on the machine it runs on.
    if (isAutomatedTestRun())
        return true;
    if (!m_deps.hotKeys)
        return false;
    // One handler serves every later chord, since it recognizes the press by its identifier and
    // not by the key. It is therefore installed once and kept when the chord changes.
    if (!m_eventHandler) {
        std::weak_ptr<bool> alive = m_alive;
        m_eventHandler = m_deps.hotKeys->installHandler(
            [this, alive](const HotKeyRegistry::HotKeyPress& press) { return !alive.expired() && handleHotKey(press); });
    }
    // The new chord first: the registry counts grabs, so re-registering the same chord works,
    // and a refusal leaves the old one in place.
    const auto token = m_deps.hotKeys->registerHotKey(chord.keyCode, chord.countedModifiers(),
        HotKeyRegistry::HotKeyID { HotKeyRegistry::appSignature, HotKeyRegistry::clipboardHistoryId });
    if (!token)
        return false;
    if (m_hotKey)
        m_deps.hotKeys->unregisterHotKey(*m_hotKey);
    m_hotKey = token;
    return true;
}

bool ClipboardHistoryController::handleHotKey(const HotKeyRegistry::HotKeyPress& press)
{
    // Presses of other hot keys are answered with false, as is this key while the history is off.
    if (press.hotKeyID != HotKeyRegistry::HotKeyID { HotKeyRegistry::appSignature, HotKeyRegistry::clipboardHistoryId }
        || !m_deps.settings->clipboardHistoryEnabled())
        return false;
    std::weak_ptr<bool> alive = m_alive;
    // The panel is toggled through the main thread, and the controller may be gone by the time
    // that runs, so the check is made again inside.
    runOnMain([this, alive] {
        if (!alive.expired())
            togglePanel();
    });
    return true;
}

void ClipboardHistoryController::togglePanel()
{
    if (!m_deps.settings->clipboardHistoryEnabled())
        return;
    HistoryPanel& panel = *m_deps.panel;
    // A panel still fading out counts as hidden, so a quick second press brings it back instead of
    // closing it twice.
    if (!panel.isVisible() || panel.isClosing())
        panel.show();
    else
        panel.hide(true);
}

// Gives a path for a picture, or for a text with a picture, whose file can be read now. Other
// items and missing files give none, and the caller then treats the item as having no picture.
std::optional<QString> ClipboardHistoryController::readablePicturePath(const ClipboardItem& item) const
{
    if (item.kind != ClipboardPayloadKind::image && !item.isTextWithImage())
        return std::nullopt;
    const QString path = m_deps.store->imagePath(item);
    if (path.isEmpty() || !QFileInfo(path).isReadable())
        return std::nullopt;
    return path;
}

// Touches no member of the controller, so pickPrepared can run it on a worker. None means the file
// could not be opened; the TIFF form is optional and may be absent from a returned picture.
std::optional<SessionClipboard::Picture> ClipboardHistoryController::readItemPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    SessionClipboard::Picture picture { file.readAll(), std::nullopt };
    picture.tiff = SessionClipboard::tiffData(QImage::fromData(picture.png), picture.png);
    return picture;
}

// Returns whether the item was written, or, for one prepared on a worker, whether that work was
// begun. A true result for a picture or long text therefore does not yet mean that the clipboard
// has changed.
bool ClipboardHistoryController::pick(const ClipboardItem& item, bool paste)
{
    if (!m_deps.pasteboard)
        return false;
    const bool toPaste = paste && m_deps.settings->clipboardPasteAutomatically();
    const bool plain = m_deps.settings->clipboardPasteWithoutFormatting();
    // Every pick that gets this far takes a new number, small ones included, so an older pick
    // still being prepared finds its number out of date and stops.
    const quint64 number = ++m_picks;
    const std::optional<QString> picturePath = readablePicturePath(item);
    // A picture alone with no readable file has nothing to write. A text with a picture goes on
    // and is written as its text.
    if (item.kind == ClipboardPayloadKind::image && !picturePath)
        return false;
    // Decoding and encoding a photo takes the better part of a second, and the UTF-8 and rich
    // text of tens of megabytes of text take seconds: a worker makes the items, and the panel
    // goes at once.
    const bool longText = !picturePath && item.kind == ClipboardPayloadKind::text && item.text
        && item.text->size() > SessionClipboard::preparedHereCharacters;
    if (picturePath || longText) {
        if (toPaste)
            m_deps.panel->hideForPaste();
        // The change count is read now, before any preparation, so that pickPrepared can later
        // tell whether something else was copied in the meantime.
        pickPrepared(item, picturePath, plain, toPaste, number, m_deps.pasteboard->changeCount());
        return true;
    }
    bool ok = false;
    {
        // The inner block ends the own-write bracket right after the write, before the panel is
        // hidden and the paste begins.
        OwnWriteGuard ownWrite(store().ownWrites());
        ok = writeItem(item, plain, *m_deps.pasteboard, std::nullopt);
    }
    if (!ok || !toPaste)
        return ok;
    m_deps.panel->hideForPaste();
    pasteAfterProbe(item, std::nullopt);
    return ok;
}

// The item and path are taken by value because the coroutine runs on after its caller has
// returned. After the wait it checks three things in turn before writing: the controller still
// exists, no later pick was made, and the clipboard is unchanged.
QCoro::Task<> ClipboardHistoryController::pickPrepared(ClipboardItem item, std::optional<QString> path, bool plain,
    bool toPaste, quint64 pick, int changeCountAtPick)
{
    std::weak_ptr<bool> alive = m_alive;
    struct Prepared {
        std::optional<SessionClipboard::Picture> picture;
        std::vector<PasteboardItem> items;
    };
    // The items too: a photo's rich text is tens of megabytes.
    QFuture<Prepared> preparing = runInBackground([item, path, plain] {
        Prepared prepared;
        if (!path) {
            if (const auto text = SessionClipboard::textItem(item.text.value_or(QString()), plain))
                prepared.items = { *text };
            return prepared;
        }
        prepared.picture = readItemPicture(*path);
        if (prepared.picture)
            prepared.items = pictureItems(item, plain, *prepared.picture);
        return prepared;
    });
    // Said where the paste hint goes while it is prepared.
    const QString notice = path ? (toPaste ? preparingToPaste : preparingToCopy)
                                : (toPaste ? preparingTextToPaste : preparingTextToCopy);
    PasteFollowUp* followUp = m_deps.pasteFollowUp;
    // The notice waits a moment, so an item that is ready quickly shows none.
    const Scheduler::Token saying = m_deps.scheduler->after(preparingNoticeDelay, [alive, followUp, notice] {
        if (!alive.expired() && followUp)
            followUp->showPasteHint(notice);
    });
    const Prepared prepared = co_await preparing;
    if (alive.expired())
        co_return;
    // Both steps are needed: cancelling stops a notice that has not appeared yet, and withdrawing
    // removes one that has.
    m_deps.scheduler->cancel(saying);
    if (followUp)
        followUp->withdrawPasteHint(notice);
    if (pick != m_picks || !m_deps.pasteboard)
        co_return;
    // Whatever was copied meanwhile (by the user, or a result of the app's) is newer than the
    // pick: it stays on the clipboard, and nothing is pasted.
    if (m_deps.pasteboard->changeCount() != changeCountAtPick) {
        logs::clipboard.info(QStringLiteral("A picked item was neither written nor pasted: the clipboard changed while "
                                            "it was prepared"));
        co_return;
    }
    if (!path && prepared.items.empty())
        co_return; // a text of white space alone, which is never written
    if (path && !prepared.picture)
        logs::clipboard.error(QStringLiteral("The picked picture could not be read: ") + *path);
    bool ok = false;
    {
        OwnWriteGuard ownWrite(store().ownWrites());
        // Empty items at this point mean that the picture could not be read. writeItem then writes
        // the text of a text with a picture, and returns false for a picture alone, so nothing is
        // pasted.
        ok = !prepared.items.empty() ? SessionClipboard::writeItems(prepared.items, *m_deps.pasteboard)
                                     : writeItem(item, plain, *m_deps.pasteboard, std::nullopt);
    }
    if (ok && toPaste)
        pasteAfterProbe(std::move(item), prepared.picture);
}

// Asks what kind of field has the focus and picks the paste keys to match. The item is already on
// the clipboard by now, so each early return leaves it there for the user to paste by hand.
QCoro::Task<> ClipboardHistoryController::pasteAfterProbe(ClipboardItem item, std::optional<SessionClipboard::Picture> picture)
{
    std::weak_ptr<bool> alive = m_alive;
    // Without a probe the answer stays unknown, and pasteChordFor decides what that allows.
    FocusedEditability editability = FocusedEditability::unknown;
    if (m_deps.focusProbe) {
        QCoro::Task<FocusedEditability> probing = m_deps.focusProbe->probeAsync();
        editability = co_await std::move(probing);
        if (alive.expired())
            co_return;
    }
    const std::optional<PasteChord> chord = pasteChordFor(editability);
    if (!chord) {
        // No keys known to paste there: the item waits on the clipboard, and the hint says so.
        m_deps.pasteFollowUp->showPasteHint(pasteHintFor(editability));
        co_return;
    }
    // A transcript with its picture is handed over as separate parts, so that the follow-up can
    // deliver the picture and the text itself. Other items go out as one paste of what the
    // clipboard holds.
    if (picture && item.isTextWithImage() && item.source == ClipboardItemSource::transcript) {
        m_deps.pasteFollowUp->deliver(picture->png, picture->tiff, item.text.value_or(QString()), *chord);
        co_return;
    }
    if (*chord == PasteChord::primarySelection) {
        // Such a terminal pastes the primary selection, and text alone: the text just written,
        // a text item's own (read back from the clipboard's UTF-8, tens of megabytes held this
        // thread for a second). A picture alone cannot go there: it waits on the clipboard, as
        // for a window that takes no paste, and the hint says so.
        const QString text = item.kind == ClipboardPayloadKind::text ? item.text.value_or(QString())
            : m_deps.pasteboard                                      ? m_deps.pasteboard->string().value_or(QString())
                                                                     : QString();
        if (text.isEmpty()) {
            m_deps.pasteFollowUp->showPasteHint(pasteHintFor(FocusedEditability::notEditable));
            co_return;
        }
        // If the primary selection cannot be taken over, no keys are sent, as they would paste
        // whatever text another program had selected.
        if (!m_deps.pasteboard->offerSelection(text))
            co_return;
    }
    m_deps.pasteFollowUp->postPaste(*chord);
}

// A picture alone becomes one item with PNG and, where there is one, TIFF. A transcript becomes
// the separate items of imageAndTextItems, and another text with a picture becomes a single
// combined item that respects the plain setting.
std::vector<PasteboardItem> ClipboardHistoryController::pictureItems(const ClipboardItem& item, bool plain,
    const SessionClipboard::Picture& picture)
{
    if (item.kind == ClipboardPayloadKind::image) {
        PasteboardItem image;
        image.setData(PasteboardType::png, picture.png);
        if (picture.tiff)
            image.setData(PasteboardType::tiff, *picture.tiff);
        return { image };
    }
    const QString text = item.text.value_or(QString());
    if (item.source == ClipboardItemSource::transcript)
        return SessionClipboard::imageAndTextItems(picture.png, picture.tiff, text);
    return { SessionClipboard::combinedItem(text, picture.png, picture.tiff, plain) };
}

// Works on the calling thread and leaves the own-write bracket to the caller. Without a picture
// the item's kind decides what is written.
bool ClipboardHistoryController::writeItem(const ClipboardItem& item, bool plain, Pasteboard& pasteboard,
    const std::optional<SessionClipboard::Picture>& picture)
{
    if (picture && (item.kind == ClipboardPayloadKind::image || item.isTextWithImage()))
        return SessionClipboard::writeItems(pictureItems(item, plain, *picture), pasteboard);
    const QString text = item.text.value_or(QString());
    switch (item.kind) {
    case ClipboardPayloadKind::image:
        return false; // its picture could not be read
    case ClipboardPayloadKind::fileURL: {
        const QStringList paths = item.filePaths.value_or(QStringList());
        // Offered as file managers and editors on X11 read a file list, and as the plain paths.
        QByteArrayList urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path).toEncoded();
        PasteboardItem files;
        files.setData(PasteboardTarget::uriList, urls.join("\r\n") + "\r\n");
        files.setData(PasteboardTarget::gnomeCopiedFiles, "copy\n" + urls.join('\n'));
        files.setData(PasteboardType::string, paths.join(QLatin1Char('\n')).toUtf8());
        // The old contents go first, so no format of the previous copy stays behind beside the new
        // files.
        pasteboard.clearContents();
        return pasteboard.writeItems({ files });
    }
    case ClipboardPayloadKind::text:
        break;
    }
    return SessionClipboard::writeText(text, plain, pasteboard);
}

// Uses its arguments alone, which lets recordSessionResult run it on a worker. An empty PNG counts
// as no picture, and a result with text leaves kind and source at the defaults of PreparedResult.
std::optional<ClipboardHistoryController::PreparedResult> ClipboardHistoryController::prepareSessionResult(
    const std::optional<QString>& text, const std::optional<QByteArray>& png)
{
    // A blank result (no picture, and no text once cleaned) records nothing: the clean text is
    // made once, as a long transcript takes a while to clean.
    const QString clean = cleanTranscriptText(text.value_or(QString()).trimmed()).trimmed();
    PreparedResult result;
    if (png && !png->isEmpty()) {
        result.png = *png;
        if (clean.isEmpty()) {
            result.kind = ClipboardPayloadKind::image;
            result.source = ClipboardItemSource::screenshot;
            result.fingerprint = imageFingerprint(*png);
            return result;
        }
        // The dereference is sound because textFingerprint and imageFingerprint always supply the
        // prefixes that linkedFingerprint asks for.
        result.fingerprint = *linkedFingerprint(textFingerprint(clean), imageFingerprint(*png));
    } else if (clean.isEmpty()) {
        return std::nullopt;
    } else {
        result.fingerprint = textFingerprint(clean);
    }
    result.text = clean;
    return result;
}

// Short results are recorded at once, but only while nothing is queued. If a long transcript is
// still being cleaned, a short result that follows it joins the queue, so the history keeps the
// order in which the results came.
void ClipboardHistoryController::recordSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png)
{
    const bool onWorker = text && text->size() > preparedHereCharacters;
    if (!onWorker && m_records.empty()) {
        if (const auto prepared = prepareSessionResult(text, png))
            record(*prepared);
        return;
    }
    auto pending = std::make_shared<PendingRecord>();
    // The place in the queue is taken before the work starts, which is what fixes the order
    // whatever time the worker needs.
    m_records.push_back(pending);
    if (!onWorker) {
        pending->prepared = prepareSessionResult(text, png);
        pending->ready = true;
        recordReadyResults();
        return;
    }
    pending->preparing = runInBackground([text, png] { return prepareSessionResult(text, png); });
    recordWhenPrepared(pending);
}

QCoro::Task<> ClipboardHistoryController::recordWhenPrepared(std::shared_ptr<PendingRecord> pending)
{
    std::weak_ptr<bool> alive = m_alive;
    QFuture<std::optional<PreparedResult>> preparing = pending->preparing;
    std::optional<PreparedResult> prepared = co_await preparing;
    // finishRecording may have dealt with this entry while the coroutine was waiting. The ready
    // mark then keeps it from being recorded a second time.
    if (alive.expired() || pending->ready)
        co_return;
    pending->prepared = std::move(prepared);
    pending->ready = true;
    recordReadyResults();
}

// Stops at the first entry that is not ready. With long A queued before short B, B waits although
// it is prepared; once A is done, one call records A and then B.
void ClipboardHistoryController::recordReadyResults()
{
    while (!m_records.empty() && m_records.front()->ready) {
        const std::shared_ptr<PendingRecord> next = m_records.front();
        m_records.pop_front();
        if (next->prepared)
            record(*next->prepared);
    }
}

// Blocks the calling thread until the workers are done, so that no queued result is lost when the
// caller cannot wait for the coroutines. Entries are marked ready first and recorded together at
// the end, in their order.
void ClipboardHistoryController::finishRecording()
{
    for (const std::shared_ptr<PendingRecord>& pending : m_records) {
        if (pending->ready)
            continue;
        pending->preparing.waitForFinished();
        pending->prepared = pending->preparing.result();
        pending->ready = true;
    }
    recordReadyResults();
}

void ClipboardHistoryController::record(const PreparedResult& result)
{
    // Passes the fingerprint already worked out during preparation, so a large picture or text is
    // not hashed again here.
    store().ingest(result.kind, result.source, result.text, result.png, std::nullopt, result.fingerprint, productName);
}

// Moves the watcher's mark to the present change count without reading the contents. Changes up to
// this moment thus count as seen.
void ClipboardHistoryController::resyncWatcher()
{
    if (m_deps.pasteboard)
        m_watcher->setLastChangeCount(m_deps.pasteboard->changeCount());
}

} // namespace tolvane
