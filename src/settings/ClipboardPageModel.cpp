/*
 * Carries out the Clipboard page's actions on the settings, the history store and the pasteboard,
 * and keeps the page's passing state. The private setters compare before they emit, so a signal
 * means a real change. The store's itemsChanged signal leads to two separate checks: whether the
 * pinned rows differ, and whether the folder has to be measured again. Measuring runs in the
 * background and reports through a future, with a generation number deciding which answer counts.
 * A captured key passes through chordRefusal() before the settings are asked to take it.
 */
#include "settings/ClipboardPageModel.h"

#include "app/AppSettings.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QtConcurrent>

namespace tolvane {

namespace {

constexpr std::uint32_t escapeKeyCode = 53;

// Strips blanks and tabs only, so a line break counts as content. For " \tab " start stops at 2
// and end at 4, which leaves "ab"; a text of blanks alone ends with start == end and comes out
// empty.
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// Keeps the stored order, so two pinned items trading places also compares as a change in
// itemsChanged().
QList<QUuid> pinnedIDs(const QList<ClipboardItem>& items)
{
    QList<QUuid> ids;
    for (const ClipboardItem& item : items)
        if (item.pinned)
            ids << item.id;
    return ids;
}

} // namespace

ClipboardPageModel::ClipboardPageModel(AppSettings& settings, Services services, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_store(services.store ? services.store : &ClipboardHistoryStore::shared())
    , m_pasteboard(services.pasteboard ? services.pasteboard : Platform::current().pasteboard)
    , m_measureFolder(std::move(services.measureFolder))
{
    if (!m_measureFolder)
        m_measureFolder = [](const QString& folder) { return QtConcurrent::run(directoryByteSize, folder); };
    // Taken before connecting, so the first itemsChanged() is compared with what the store held at
    // construction.
    m_pinnedIDs = pinnedIDs(m_store->items());
    connect(m_store, &ClipboardHistoryStore::itemsChanged, this, &ClipboardPageModel::itemsChanged);
}

ClipboardPageModel::~ClipboardPageModel() = default;

void ClipboardPageModel::setIgnoreDraft(const QString& text)
{
    // An equal text emits nothing, so a view that sets the draft in answer to the signal cannot
    // loop.
    if (text == m_ignoreDraft)
        return;
    m_ignoreDraft = text;
    Q_EMIT ignoreDraftChanged();
}

bool ClipboardPageModel::canSubmitIgnoreDraft() const { return !trimmedOfSpacesAndTabs(m_ignoreDraft).isEmpty(); }

// Uses powers of 1000 and one decimal in the default locale: 1500000 reads "1.5 MB" in English.
QString ClipboardPageModel::formattedBytes(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString ClipboardPageModel::diskText() const
{
    // Empty only before the first result: a later measurement leaves the old size showing until
    // its own arrives.
    if (!m_diskBytes)
        return QStringLiteral("On disk: measuring…");
    return QStringLiteral("On disk: ") + formattedBytes(*m_diskBytes);
}

QString ClipboardPageModel::enableDetail() const
{
    return m_settings.clipboardChord().displayString() + QStringLiteral(" opens the panel.");
}

QString ClipboardPageModel::clearButtonTitle() const
{
    return m_confirmClear ? QStringLiteral("Click again to confirm") : QStringLiteral("Clear history");
}

QList<ClipboardItem> ClipboardPageModel::pinnedItems() const
{
    QList<ClipboardItem> pinned;
    for (const ClipboardItem& item : m_store->items())
        if (item.pinned)
            pinned << item;
    return pinned;
}

// The count, a dash and the first item's id; an empty history gives "0-". An edit inside an item
// leaves the key as it was.
QString ClipboardPageModel::diskTaskKey() const
{
    const QList<ClipboardItem>& items = m_store->items();
    QString key = QString::number(items.size()) + u'-';
    if (!items.isEmpty())
        key += items.first().id.toString(QUuid::WithoutBraces).toUpper();
    return key;
}

void ClipboardPageModel::setSwitch(void (AppSettings::*setter)(bool), QLatin1StringView key, bool on)
{
    (m_settings.*setter)(on);
    if (!m_settings.isLoading())
        m_settings.defaults().set(key, on);
}

void ClipboardPageModel::submitIgnoreDraft()
{
    // trimmed() removes line breaks too, which canSubmitIgnoreDraft() lets through, hence the
    // second check for an empty text.
    const QString trimmed = m_ignoreDraft.trimmed();
    if (trimmed.isEmpty())
        return;
    m_settings.addIgnoredApp(trimmed);
    setIgnoreDraft(QString());
}

// The comparison is exact, including case. The kept entries go into a new list that replaces the
// old one in a single call.
void ClipboardPageModel::removeIgnoredApp(const QString& identifier)
{
    QStringList kept;
    for (const QString& entry : m_settings.clipboardIgnoredApps())
        if (entry != identifier)
            kept << entry;
    m_settings.setClipboardIgnoredApps(kept);
}

void ClipboardPageModel::clearHistoryTapped()
{
    // The first press only arms and changes the button title; the armed state lasts until the
    // second press resets it below.
    if (!m_confirmClear) {
        m_confirmClear = true;
        Q_EMIT confirmClearChanged();
        return;
    }
    const bool alsoSystem = m_settings.clipboardClearSystemClipboard();
    m_store->clear(false);
    if (alsoSystem && m_pasteboard) {
        // The pasteboard is emptied between begin() and end() of the store's own bracket, which
        // marks the change as the app's and not as a copy made elsewhere.
        OwnWriteBracket& bracket = m_store->ownWrites();
        bracket.begin();
        m_pasteboard->clearContents();
        bracket.end();
    }
    m_confirmClear = false;
    Q_EMIT confirmClearChanged();
    setMessage(QStringLiteral("History cleared."));
}

void ClipboardPageModel::savePin(const QUuid& id, const QString& title, const QString& key)
{
    m_store->setPin(id, title, key);
}

void ClipboardPageModel::startChordCapture()
{
    setCaptureChord(true);
    setMessage(std::nullopt);
}

void ClipboardPageModel::endChordCapture() { setCaptureChord(false); }

// The first reason found wins. The two empty arguments leave the session hold keys out of the
// conflict check, unlike the General page's check for its cancel chord.
std::optional<QString> ClipboardPageModel::chordRefusal(const HotkeyChord& chord)
{
    if (auto refusal = chord.keyRefusal())
        return refusal;
    // The solo key is watched, never grabbed, so it cannot open the panel either.
    if (chord.countedModifiers() == 0 && !chord.isRegistrable())
        return QStringLiteral("Add at least one modifier or use a function key.");
    return chord.conflictMessage(std::nullopt, std::nullopt);
}

void ClipboardPageModel::handleCapturedChord(const KeyEvent& event)
{
    setCaptureChord(false);
    // Escape ends the capture with or without modifiers, so a chord on Escape cannot be recorded
    // here.
    if (event.keyCode == escapeKeyCode) {
        setMessage(std::nullopt);
        return;
    }
    const HotkeyChord chord = HotkeyChord::fromEvent(event);
    // A refused chord never reaches the settings, so the one in use stays.
    if (auto refusal = chordRefusal(chord)) {
        setMessage(refusal);
        return;
    }
    if (m_settings.setClipboardChord(chord))
        setMessage(std::nullopt);
    else
        setMessage(QStringLiteral("Could not register."));
}

void ClipboardPageModel::resetChord()
{
    setCaptureChord(false);
    if (m_settings.setClipboardChord(defaultChord()))
        setMessage(std::nullopt);
    else
        setMessage(QStringLiteral("The desktop would not register the shortcut."));
}

// Acts only on a change of state. Each return to the screen measures afresh, even with an
// unchanged key, which makes up for changes that itemsChanged() passed over while the page was
// away.
void ClipboardPageModel::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    if (onScreen)
        measure();
}

void ClipboardPageModel::itemsChanged()
{
    const QList<QUuid> pinned = pinnedIDs(m_store->items());
    // Edits in place (a pin title or key) change neither list of ids; the rows keep their fields.
    if (pinned != m_pinnedIDs) {
        m_pinnedIDs = pinned;
        Q_EMIT pinnedItemsChanged();
    }
    if (m_onScreen && diskTaskKey() != m_measuredKey)
        measure();
}

void ClipboardPageModel::measure()
{
    // Noted at the start, not at the end: a change during the walk then differs from this key and
    // starts another measurement.
    m_measuredKey = diskTaskKey();
    const quint64 generation = ++m_measureGeneration;
    auto* watcher = new QFutureWatcher<qint64>(this);
    // Connected before setFuture(), so a future that is already finished is not missed. The
    // watcher is a child of the model, so no answer arrives after the model is gone.
    connect(watcher, &QFutureWatcher<qint64>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QFuture<qint64> future = watcher->future();
        // If a clear starts measurement 2 while 1 is still running, 1 returns with generation 1
        // against 2 and is dropped. The other two tests keep result() from being called on a
        // future that has none; the old size then stays.
        if (generation != m_measureGeneration || future.isCanceled() || future.resultCount() == 0)
            return;
        m_diskBytes = future.result();
        Q_EMIT diskBytesChanged();
    });
    watcher->setFuture(m_measureFolder(m_store->folder()));
}

void ClipboardPageModel::setMessage(const std::optional<QString>& message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void ClipboardPageModel::setCaptureChord(bool listening)
{
    if (listening == m_captureChord)
        return;
    m_captureChord = listening;
    Q_EMIT captureChordChanged();
}

} // namespace tolvane
