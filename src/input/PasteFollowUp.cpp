/*
 * Delivers a session result by writing it to the pasteboard and posting paste keystrokes, in timed
 * steps on a scheduler. deliver pastes the picture, then after a delay the text, and later writes
 * both back; deliverRemembered first asks which kind of field has the focus and picks the chord or
 * falls back to a hint. m_delivering refuses overlapping deliveries, m_sequence lets late steps
 * see that a newer delivery began, and m_alive lets them see that the object is gone. The hot key
 * runs deliverRemembered through a gate that waits for its modifiers to be released.
 */
#include "input/PasteFollowUp.h"

#include "app/Async.h"
#include "app/MainThread.h"
#include "input/FocusedEditableProbe.h"
#include "input/ModifierFlags.h"
#include "input/PasteModifierGate.h"
#include "input/SessionClipboard.h"
#include "platform/KeyPoster.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"

namespace tolvane {

std::optional<PasteChord> pasteChordFor(FocusedEditability focused)
{
    switch (focused) {
    case FocusedEditability::terminal:
        return PasteChord::terminal;
    case FocusedEditability::selectionTerminal:
        return PasteChord::primarySelection;
    case FocusedEditability::unknownTerminal:
    case FocusedEditability::ownKeysEditor:
        return std::nullopt;
    // A field reported as not editable or unknown still gets the standard paste; only the two
    // kinds above, whose keys are not known, get none.
    case FocusedEditability::editable:
    case FocusedEditability::notEditable:
    case FocusedEditability::unknown:
        break;
    }
    return PasteChord::standard;
}

QString pasteHintFor(FocusedEditability focused)
{
    switch (focused) {
    case FocusedEditability::unknownTerminal:
        return QStringLiteral("Ready to paste: use the terminal's own paste keys");
    case FocusedEditability::ownKeysEditor:
        return QStringLiteral("Ready to paste: use the editor's own paste keys");
    default:
        break;
    }
    return QStringLiteral("Ready to paste: press ⌃⌥V or ⌃V in any text field");
}

PasteFollowUp::PasteFollowUp(std::shared_ptr<Pasteboard> board, std::function<void()> poster, Delays delays, Scheduler* scheduler)
    : m_board(std::move(board)), m_poster(std::move(poster)), m_delays(delays), m_scheduler(scheduler)
{
}

// The flag is cleared before teardown because idle and restore steps are not cancelled there: they
// stay with the scheduler and must find it false or expired.
PasteFollowUp::~PasteFollowUp()
{
    *m_alive = false;
    teardown();
}

PasteFollowUp& PasteFollowUp::shared()
{
    // Allocated once and not deleted, so its destructor does not run at exit. It keeps the
    // pasteboard that the platform had at the first call.
    static PasteFollowUp* instance = new PasteFollowUp(Platform::current().pasteboard);
    return *instance;
}

void PasteFollowUp::setAwaitingPaste(bool awaiting)
{
    // Listeners hear only changes, so the remember methods can set the state each time without
    // repeating a notification.
    if (m_awaitingPaste == awaiting)
        return;
    m_awaitingPaste = awaiting;
    if (onAwaitingPasteChange)
        onAwaitingPasteChange(awaiting);
}

void PasteFollowUp::showPasteHint(const QString& hint)
{
    m_shownHint = hint;
    if (onPasteHint)
        onPasteHint(hint);
}

void PasteFollowUp::withdrawPasteHint(const QString& hint)
{
    // The text identifies the hint: if another has replaced it, or a paste has cleared it, the
    // caller's withdrawal must not remove what is shown now.
    if (m_shownHint != hint)
        return;
    m_shownHint.reset();
    if (onPasteHint)
        onPasteHint(std::nullopt);
}

void PasteFollowUp::store(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript)
{
    m_png = png;
    m_tiff = tiff;
    m_transcript = transcript;
}

// The change count is ignored and the staged one cleared, so resumeAwaitingIfStaged returns false
// for a result remembered this way.
void PasteFollowUp::remember(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript, int)
{
    store(png, tiff, transcript);
    m_stagedChangeCount.reset();
    setAwaitingPaste(false);
}

void PasteFollowUp::rememberStaged(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript, int changeCount)
{
    store(png, tiff, transcript);
    // Kept to be compared later with the board's count: a different number means that something
    // else was written since, and the staged result is no longer there to paste.
    m_stagedChangeCount = changeCount;
    setAwaitingPaste(false);
}

void PasteFollowUp::rememberAwaiting(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript)
{
    store(png, tiff, transcript);
    m_stagedChangeCount.reset();
    setAwaitingPaste(true);
}

bool PasteFollowUp::resumeAwaitingIfStaged()
{
    // Needs a picture and a transcript as well as an unchanged board; a result with only one of
    // them is not resumed.
    if (!m_stagedChangeCount || !m_png || m_transcript.isEmpty() || m_board->changeCount() != *m_stagedChangeCount)
        return false;
    setAwaitingPaste(true);
    return true;
}

bool PasteFollowUp::stageRemembered()
{
    // Text alone is written as text. With a picture, the combined form is tried first and the
    // picture alone is the fallback, also used when the transcript is empty. False means nothing
    // could be staged.
    if (!m_png) {
        if (m_transcript.isEmpty())
            return false;
        const QString transcript = m_transcript;
        if (!SessionClipboard::writeText(transcript, true, *m_board))
            return false;
        rememberAwaiting(std::nullopt, std::nullopt, transcript);
        return true;
    }
    // Local copies, because rememberAwaiting assigns the members that these values come from.
    const QByteArray png = *m_png;
    const auto tiff = m_tiff;
    const QString transcript = m_transcript;
    // The bytes go back as they were delivered: decoding and encoding a sheet of many captures
    // again took seconds.
    if (!transcript.isEmpty() && SessionClipboard::stageResult(SessionClipboard::Picture { png, tiff }, transcript, *m_board))
        return true;
    if (!SessionClipboard::writeImage(png, tiff, *m_board))
        return false;
    rememberAwaiting(png, tiff, transcript);
    return true;
}

void PasteFollowUp::deliver(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript,
    PasteChord chord)
{
    // A call during a delivery is dropped, not queued. Past this check an empty transcript implies
    // a picture, which the later uses of *png rely on.
    if (m_delivering || (!png && transcript.isEmpty()))
        return;
    if (m_followUp) {
        m_scheduler->cancel(*m_followUp);
        m_followUp.reset();
    }
    m_delivering = true;
    m_stagedChangeCount.reset();
    // The text paste and the restore carry this number and do nothing once it has moved on.
    const int sequence = ++m_sequence;
    setAwaitingPaste(false);

    if (chord == PasteChord::primarySelection) {
        // Such a terminal takes text alone, and without the newline that follows an image: a
        // newline there is Return. Image and text go back on the clipboard afterwards as usual.
        if (transcript.isEmpty()) {
            // Nothing there takes a picture: it waits on the clipboard, and the hint says so.
            SessionClipboard::writeImage(*png, tiff, *m_board);
            showPasteHint(pasteHintFor(FocusedEditability::notEditable));
        } else {
            SessionClipboard::writeText(transcript, true, *m_board);
            // Without a primary selection of ours, Shift+Insert would paste whatever was selected.
            if (m_board->offerSelection(transcript))
                postPaste(chord);
            // Only a result with a picture needs restoring; text alone is already on the clipboard
            // in its final form.
            if (png)
                scheduleRestore(*png, tiff, transcript, sequence);
        }
        scheduleIdle();
        return;
    }
    if (!png) {
        SessionClipboard::writeText(transcript, true, *m_board);
        postPaste(chord);
        scheduleIdle();
        return;
    }
    SessionClipboard::writeImage(*png, tiff, *m_board);
    postPaste(chord);
    if (transcript.isEmpty()) {
        scheduleIdle();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // A long text's UTF-8 is made meanwhile on a worker: for a transcript of tens of megabytes it
    // held this thread over half a second. Its paste waits for it when it is not ready by then.
    const auto makeText = [transcript] { return SessionClipboard::textItem(QLatin1Char('\n') + transcript, true); };
    // Short text is made here at once and wrapped in a finished future, so the follow-up step
    // treats both cases alike.
    QFuture<std::optional<PasteboardItem>> making = transcript.size() > SessionClipboard::preparedHereCharacters
        ? runInBackground(makeText)
        : QtFuture::makeReadyFuture(makeText());
    m_followUp = m_scheduler->after(m_delays.followUp, [this, alive, png = *png, tiff, transcript, sequence, chord, making] {
        if (alive.expired() || !*alive.lock())
            return;
        m_followUp.reset();
        // Checks again because a slow worker can bring this here well after the timer fired. The
        // idle and restore delays start only now, after the text paste, so a late text moves them
        // back too.
        const auto paste = [this, alive, png, tiff, transcript, sequence, chord](const std::optional<PasteboardItem>& text) {
            if (alive.expired() || !*alive.lock() || m_sequence != sequence)
                return;
            if (text)
                SessionClipboard::writeItems({ *text }, *m_board);
            postPaste(chord);
            scheduleIdle();
            scheduleRestore(png, tiff, transcript, sequence);
        };
        if (making.isFinished())
            paste(making.result());
        else
            QFuture<std::optional<PasteboardItem>>(making).then(this, paste);
    });
}

QCoro::Task<> PasteFollowUp::deliverRemembered()
{
    // m_probing closes the gap before m_delivering is set: without it, a second press while the
    // probe is answering would start another delivery.
    if (m_delivering || m_probing || (!m_png && m_transcript.isEmpty()))
        co_return;
    m_probing = true;
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<FocusedEditableProbing> probe
        = m_focusProbe ? m_focusProbe : std::make_shared<SystemFocusedEditableProbe>();
    QCoro::Task<FocusedEditability> probing = probe->probeAsync();
    const FocusedEditability focused = co_await std::move(probing);
    // The object may have been destroyed during the wait, so this comes before any member is
    // touched.
    if (const auto a = alive.lock(); !a || !*a)
        co_return;
    m_probing = false;
    // The conditions are tested again because another delivery may have started, or the remembered
    // result changed, while this was suspended.
    if (m_delivering || (!m_png && m_transcript.isEmpty()))
        co_return;
    const auto chord = pasteChordFor(focused);
    if (!chord) {
        // No keys known to paste there: it waits on the clipboard.
        if (stageRemembered())
            showPasteHint(pasteHintFor(focused));
        co_return;
    }
    deliver(m_png, m_tiff, m_transcript, *chord);
}

void PasteFollowUp::scheduleIdle()
{
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->after(m_delays.idle, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            m_delivering = false;
    });
}

void PasteFollowUp::scheduleRestore(QByteArray png, std::optional<QByteArray> tiff, QString transcript, int sequence)
{
    // Read after the text was written, so any later write, such as the user copying something,
    // changes the count and cancels the restore instead of being overwritten.
    const int changeCount = m_board->changeCount();
    std::weak_ptr<bool> alive = m_alive;
    // The items hold the picture's rich text, tens of megabytes for a photo: a worker makes them
    // meanwhile (the GUI thread only when it has not by then).
    const QFuture<std::vector<PasteboardItem>> making
        = runInBackground([=] { return SessionClipboard::imageAndTextItems(png, tiff, transcript); });
    // With the default delays and the text ready in time, the text is pasted at 0.35 s, new
    // deliveries are accepted from 0.85 s and the restore comes at 1.35 s. A delivery started in
    // between raises m_sequence, and this restore is skipped.
    m_scheduler->after(m_delays.restore, [=, this] {
        const auto a = alive.lock();
        if (!a || !*a || m_sequence != sequence || m_board->changeCount() != changeCount)
            return;
        SessionClipboard::writeItems(
            making.isFinished() ? making.result() : SessionClipboard::imageAndTextItems(png, tiff, transcript), *m_board);
    });
}

void PasteFollowUp::postPaste(PasteChord chord)
{
    // The hint is taken back before the checks below, so this happens even when no keystroke is
    // posted.
    m_shownHint.reset();
    if (onPasteHint)
        onPasteHint(std::nullopt);
    // The poster is not told the chord, so it sees the same call for all three.
    if (m_poster) {
        m_poster();
        return;
    }
    if (isAutomatedTestRun() || !Platform::isInstalled() || !Platform::current().keyPoster)
        return;
    using Key = KeyPoster::Key;
    constexpr std::uint64_t control = EventFlags::command; // posted as Control here
    if (chord == PasteChord::primarySelection) {
        Platform::current().keyPoster->post({
            Key { KeyPoster::shiftKey, true, EventFlags::shift },
            Key { KeyPoster::insertKey, true, EventFlags::shift },
            Key { KeyPoster::insertKey, false, EventFlags::shift },
            Key { KeyPoster::shiftKey, false, 0 },
        });
        return;
    }
    if (chord == PasteChord::terminal) {
        constexpr std::uint64_t both = control | EventFlags::shift;
        // Modifiers go down before V and come up after it, and each event's flags match what is
        // still held: both, then Control alone once Shift is up, then none.
        Platform::current().keyPoster->post({
            Key { KeyPoster::commandKey, true, both },
            Key { KeyPoster::shiftKey, true, both },
            Key { KeyPoster::vKey, true, both },
            Key { KeyPoster::vKey, false, both },
            Key { KeyPoster::shiftKey, false, control },
            Key { KeyPoster::commandKey, false, 0 },
        });
        return;
    }
    Platform::current().keyPoster->post({
        Key { KeyPoster::commandKey, true, control },
        Key { KeyPoster::vKey, true, control },
        Key { KeyPoster::vKey, false, control },
        Key { KeyPoster::commandKey, false, 0 },
    });
}

void PasteFollowUp::installHotKey()
{
    if (m_hotKey || !Platform::isInstalled() || !Platform::current().hotKeys)
        return;
    m_registry = Platform::current().hotKeys;
    std::weak_ptr<bool> alive = m_alive;
    // A handler from an earlier call is kept, so calling again while there is no hot key repeats
    // only the registration.
    if (!m_eventHandler)
        m_eventHandler = m_registry->installHandler([this, alive](const HotKeyRegistry::HotKeyPress& press) {
        // Handlers see presses of other hot keys too, so both the signature and the id are
        // compared.
        if (press.hotKeyID != HotKeyRegistry::HotKeyID { HotKeyRegistry::appSignature, HotKeyRegistry::pasteFollowUpId })
            return false; // another owner's hot key
        // The user is still holding Control and Alt: paste once they are up, or the paste
        // would be read as this hot key again.
        runOnMain([this, alive] {
            PasteModifierGate::run(
                [this, alive] {
                    if (auto a = alive.lock(); a && *a)
                        deliverRemembered();
                },
                hotKeyReleaseTimeout);
        });
        return true;
    });
    m_hotKey = m_registry->registerHotKey(hotKeyCode, hotKeyModifiers,
        HotKeyRegistry::HotKeyID { HotKeyRegistry::appSignature, HotKeyRegistry::pasteFollowUpId });
}

// Runs from the destructor and may also be called on its own. The tokens are cleared with the
// registry, so a second call finds nothing to release and installHotKey can start afresh.
void PasteFollowUp::teardown()
{
    if (m_followUp) {
        m_scheduler->cancel(*m_followUp);
        m_followUp.reset();
    }
    if (m_registry) {
        if (m_hotKey)
            m_registry->unregisterHotKey(*m_hotKey);
        if (m_eventHandler)
            m_registry->removeHandler(*m_eventHandler);
    }
    m_hotKey.reset();
    m_eventHandler.reset();
    m_registry.reset();
}

} // namespace tolvane
