#pragma once

#include "app/Scheduler.h"
#include "input/ModifierFlags.h"
#include "platform/HotKeyRegistry.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class FocusedEditableProbing;
enum class FocusedEditability;
class Pasteboard;

// The keys of a synthetic paste: Control+V; Control+Shift+V where Control+V does not paste (most
// terminals); Shift+Insert, with the text offered as the primary selection too (xterm, rxvt).
enum class PasteChord { standard, terminal, primarySelection };

// The chord that pastes into what has the focus; none where no known keys paste (a terminal of an
// unknown kind, where Control+V would type a control character, or an editor whose Control+V is
// something else): the result waits on the clipboard.
std::optional<PasteChord> pasteChordFor(FocusedEditability focused);

// The hint shown while a result waits on the clipboard: where no keys of ours paste, the window's
// own keys; elsewhere ours.
QString pasteHintFor(FocusedEditability focused);

struct PasteDelays {
    double followUp = 0.35; // image paste → text paste
    double idle = 0.5; // last paste → next delivery accepted
    double restore = 1.0; // text paste → image and text written back
};

// Pastes a session result into the frontmost application by synthetic paste keystrokes: with an
// image, the image first and the newline and transcript a moment later, then image and text are
// put back on the pasteboard. Remembers the last copied or staged result for Control-Alt-V
// (Control-Option-V), the menu-bar panel and "copy the last session again". GUI thread only.
class PasteFollowUp : public QObject {
    Q_OBJECT
public:
    using Delays = PasteDelays;

    // A poster, when given, replaces the synthetic keystrokes.
    PasteFollowUp(std::shared_ptr<Pasteboard> board, std::function<void()> poster = {}, Delays delays = {},
        Scheduler* scheduler = &Scheduler::main());
    ~PasteFollowUp() override;
    // Over the general pasteboard, made on first use.
    static PasteFollowUp& shared();

    void remember(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript, int changeCount);
    void rememberStaged(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript, int changeCount);
    void rememberAwaiting(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript);
    // Marks the staged image and text as waiting to be pasted when nobody has copied anything
    // since they were put on the pasteboard.
    bool resumeAwaitingIfStaged();
    // Puts the remembered result back on the pasteboard without pasting.
    bool stageRemembered();

    void deliver(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript,
        PasteChord chord = PasteChord::standard);
    // Delivers into whatever has the focus now, with the chord that pastes there. The focused
    // field is asked off the GUI thread; a second call while it answers does nothing.
    QCoro::Task<> deliverRemembered();
    // The focused-field probe deliverRemembered asks; the platform's when none is set.
    void setFocusProbe(std::shared_ptr<FocusedEditableProbing> probe) { m_focusProbe = std::move(probe); }
    // One synthetic paste (Control+V, Control+Shift+V or Shift+Insert); nothing in an automated
    // test run. The primary selection's text is the caller's to offer.
    void postPaste(PasteChord chord);

    // Control-Alt-V delivers the remembered result.
    void installHotKey();
    void teardown();

    bool isAwaitingPaste() const { return m_awaitingPaste; }
    void setAwaitingPaste(bool awaiting);
    std::function<void(bool)> onAwaitingPasteChange;
    // Something was put on the clipboard where no keys of ours paste (the hot key's delivery, a
    // pick from the clipboard history): the hint says how to paste it. The next synthetic paste
    // takes the hint back (none).
    void showPasteHint(const QString& hint);
    // Takes back a hint shown here, unless another was shown or a paste took it back since.
    void withdrawPasteHint(const QString& hint);
    std::function<void(std::optional<QString>)> onPasteHint;

    const std::optional<QByteArray>& png() const { return m_png; }
    const std::optional<QByteArray>& tiff() const { return m_tiff; }
    const QString& transcript() const { return m_transcript; }
    std::optional<int> stagedChangeCount() const { return m_stagedChangeCount; }
    int sequence() const { return m_sequence; }
    bool isDelivering() const { return m_delivering; }
    bool hasHotKey() const { return m_hotKey.has_value(); }

    // The chord: V with Control and Option, id 2 under the app's signature.
    static constexpr std::uint32_t hotKeyCode = 9;
    static constexpr std::uint32_t hotKeyModifiers = CarbonModifiers::option | CarbonModifiers::control;
    // How long the hot key's paste waits for the user to let go of its keys.
    static constexpr double hotKeyReleaseTimeout = 1.0;

private:
    void store(const std::optional<QByteArray>& png, const std::optional<QByteArray>& tiff, const QString& transcript);
    void scheduleIdle();
    void scheduleRestore(QByteArray png, std::optional<QByteArray> tiff, QString transcript, int sequence);

    std::shared_ptr<Pasteboard> m_board;
    std::function<void()> m_poster;
    Delays m_delays;
    Scheduler* m_scheduler;

    std::optional<QByteArray> m_png;
    std::optional<QByteArray> m_tiff;
    QString m_transcript;
    std::optional<int> m_stagedChangeCount;
    int m_sequence = 0;
    bool m_delivering = false;
    bool m_probing = false;
    std::shared_ptr<FocusedEditableProbing> m_focusProbe;
    std::optional<Scheduler::Token> m_followUp;
    std::optional<HotKeyRegistry::Token> m_hotKey;
    std::optional<HotKeyRegistry::Token> m_eventHandler;
    std::shared_ptr<HotKeyRegistry> m_registry;
    bool m_awaitingPaste = false;
    std::optional<QString> m_shownHint; // the last hint shown here, until a paste takes it back
    // Delayed steps check this, so a step that outlives the follow-up does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
