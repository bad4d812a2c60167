#include "session/SessionDelivery.h"

#include "app/AppSettings.h"
#include "app/Async.h"
#include "app/Scheduler.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "input/PasteModifierGate.h"
#include "input/SessionClipboard.h"
#include "platform/Clock.h"
#include "platform/KeyPoster.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "speech/OpenAICompatibleTranscriber.h"

#include <QCoroFuture>
#include <QTextBoundaryFinder>

namespace tolvane {

QString capitalizeFirstLetter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next < 0)
            next = text.size();
        const QString grapheme = text.mid(start, next - start);
        if (grapheme.at(0).isLetter() || (grapheme.size() > 1 && QChar::isLetter(grapheme.toUcs4().value(0)))) {
            return text.left(start) + grapheme.toUpper() + text.mid(next);
        }
        start = next;
    }
    return text;
}

SessionDelivery::SessionDelivery(AppSettings& settings, PasteFollowUp& followUp, Parts parts)
    : m_settings(settings)
    , m_followUp(followUp)
    , m_parts(std::move(parts))
{
    if (!m_parts.focusProbe)
        m_parts.focusProbe = std::make_unique<SystemFocusedEditableProbe>();
}

SessionDelivery::~SessionDelivery() = default;

void SessionDelivery::setResult(QString text, std::optional<QString> sheetPath)
{
    m_pasteText = std::move(text);
    m_sheetPath = std::move(sheetPath);
    m_picture.reset();
    ++m_results;
}

void SessionDelivery::clearResult()
{
    m_pasteText.clear();
    m_sheetPath.reset();
    m_picture.reset();
    ++m_results;
}

QCoro::Task<bool> SessionDelivery::copy()
{
    // The sheet is read and encoded on a worker: for many captures that takes seconds.
    if (m_sheetPath && !m_picture) {
        std::weak_ptr<bool> alive = m_alive;
        const quint64 result = m_results;
        QFuture<std::optional<SessionClipboard::Picture>> reading
            = runInBackground([path = *m_sheetPath] { return SessionClipboard::readPicture(path); });
        std::optional<SessionClipboard::Picture> picture = co_await reading;
        // Another result came meanwhile: this one is no longer the one to copy.
        if (alive.expired() || result != m_results)
            co_return true;
        m_picture = std::move(picture);
    }
    if (m_settings.capitalizeTranscript() && !m_pasteText.isEmpty())
        m_pasteText = capitalizeFirstLetter(m_pasteText);
    const auto board = PerfSuite::outputPasteboard();
    m_lastCopyWrote = board && SessionClipboard::copyResult(m_picture, m_pasteText, *board);
    // A result that put nothing on the clipboard is the last one all the same: an earlier
    // session's is not there to be copied or pasted again.
    if (!m_lastCopyWrote && board && SessionClipboard::isGeneral(*board))
        m_followUp.remember(std::nullopt, std::nullopt, QString(), board->changeCount());
    if (PerfSuite::isSpeechOrRecStartRun())
        PerfSuite::clipboardCopiedAt = Platform::current().clock->monotonicSeconds();
    co_return !m_sheetPath || m_picture.has_value();
}

QCoro::Task<> SessionDelivery::paste()
{
    auto& defaults = *Platform::current().defaults;
    if (PerfSuite::isSpeechOrRecStartRun() && !defaults.boolValue(QStringLiteral("QXPerfPaste"))) {
        StopLatency::end(QStringLiteral("harness"));
        co_return;
    }
    const bool skip = std::exchange(m_skipNextPaste, false);

    // Only what this session's copy wrote counts: the follow-up may still remember the result of
    // an earlier session when this copy wrote nothing.
    const bool something = m_lastCopyWrote && (m_followUp.png() || !m_followUp.transcript().trimmed().isEmpty());

    // The one look at the focused field.
    std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<FocusedEditability> probing = m_parts.focusProbe->probeAsync();
    const FocusedEditability editability = co_await std::move(probing);
    if (alive.expired())
        co_return;
    StopLatency::mark(QStringLiteral("focusProbed"));

    if (!m_settings.pasteOnStop() || !something || skip) {
        m_parts.setPasteReadyHint(std::nullopt);
        StopLatency::end(QStringLiteral("skip"));
        co_return;
    }
    const bool settingsKey = m_parts.settingsWindowIsKey && m_parts.settingsWindowIsKey();
    const std::optional<PasteChord> chord = pasteChordFor(editability);
    // A keyring unlock prompt may have taken the focus: a paste would type into its password field.
    const bool unlockPromptMayBeUp = keychainReadOverdue();
    if (settingsKey || editability == FocusedEditability::notEditable || !chord || unlockPromptMayBeUp) {
        if (!m_followUp.resumeAwaitingIfStaged()) {
            const auto& general = Platform::current().pasteboard;
            if (general)
                SessionClipboard::stageResult(m_picture, m_pasteText, *general);
        }
        // Where no keys of ours paste (an unknown terminal, Emacs), the hint names none of ours.
        m_parts.setPasteReadyHint(pasteHintFor(settingsKey ? FocusedEditability::notEditable : editability));
        StopLatency::end(QStringLiteral("hold"));
        co_return;
    }

    m_parts.setPasteReadyHint(std::nullopt);
    const bool pressReturn = m_settings.returnOnShift() && (PasteModifierGate::currentFlags() & EventFlags::shift) != 0;
    PasteModifierGate::run([this, alive, pressReturn, chord = *chord] {
        if (!alive.expired())
            performPaste(pressReturn, chord);
    });
}

void SessionDelivery::performPaste(bool pressReturn, PasteChord chord)
{
    StopLatency::mark(QStringLiteral("modifiersUp"));
    m_followUp.deliver(m_followUp.png(), m_followUp.tiff(), m_followUp.transcript(), chord);
    StopLatency::mark(QStringLiteral("pastePosted"));
    StopLatency::end(QStringLiteral("paste"));
    if (pressReturn) {
        Scheduler::main().after(returnDelay, [] {
            const auto& poster = Platform::current().keyPoster;
            if (!poster || isAutomatedTestRun())
                return;
            poster->post({ KeyPoster::Key { KeyPoster::returnKey, true, 0 }, KeyPoster::Key { KeyPoster::returnKey, false, 0 } });
        });
    }
}

} // namespace tolvane
