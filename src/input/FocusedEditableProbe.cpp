/*
 * Decides whether the focused element takes text and, for terminals and editors with their own
 * keys, which kind it is. Three sources are asked in turn: the app's own windows through a
 * settable callback, the window class of the application in front, then accessibility. Either of
 * the first two can settle the answer; a class that merely resembles a terminal's is merged with
 * the accessibility result. The synchronous probe does all this on the caller's thread, while the
 * awaited one queues the accessibility call on a single worker thread and stops waiting when its
 * budget ends.
 */
#include "input/FocusedEditableProbe.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>

namespace tolvane {

namespace {

FocusedEditability editabilityOf(const FocusedElementProbe::Answer& answer)
{
    switch (answer.outcome) {
    case FocusedElementProbe::Outcome::unavailable:
        return FocusedEditability::unknown;
    case FocusedElementProbe::Outcome::noFocusedElement:
        return FocusedEditability::notEditable;
    case FocusedElementProbe::Outcome::focused:
        break;
    }
    return SystemFocusedEditableProbe::classify(answer.element);
}

// One thread for every probe: accessibility clients expect one caller at a time, and a probe
// that hangs holds up only the probes after it (which then run out of budget), never the GUI.
QThreadPool& probeThread()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        // A negative expiry keeps the thread alive while idle, so successive probes run on the
        // same one.
        pool.setExpiryTimeout(-1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// The answer or the end of the budget, whichever comes first; the other is dropped.
struct ProbeRace {
    QPromise<FocusedEditability> promise;
    std::atomic_bool settled = false;

    void settle(FocusedEditability editability)
    {
        // exchange returns the previous value, so of the worker and the timer only the first to
        // arrive fulfils the promise.
        if (settled.exchange(true))
            return;
        promise.addResult(editability);
        promise.finish();
    }
};

SystemFocusedEditableProbe::OwnWindowAnswer& ownWindowAnswer()
{
    static SystemFocusedEditableProbe::OwnWindowAnswer answer;
    return answer;
}

std::optional<FocusedEditability> askOwnWindows()
{
    const auto& answer = ownWindowAnswer();
    // An unset callback and one that returns nullopt mean the same: the probe goes on to the
    // window class.
    return answer ? answer() : std::nullopt;
}

// The window class of the application in front; empty when the desktop does not say.
QString frontWindowClass()
{
    if (!Platform::isInstalled() || !Platform::current().workspace)
        return {};
    const auto front = Platform::current().workspace->frontApplication();
    return front ? front->identifier : QString();
}

} // namespace

void SystemFocusedEditableProbe::setOwnWindowAnswer(OwnWindowAnswer answer)
{
    ownWindowAnswer() = std::move(answer);
}

FocusedEditability SystemFocusedEditableProbe::probe()
{
    if (const auto own = askOwnWindows())
        return *own;
    // An exact class match ends the probe here. unknownTerminal is only a guess from the name, so
    // accessibility is still asked and may raise it to terminal.
    const auto byClass = terminalOfWindowClass(frontWindowClass());
    if (byClass && *byClass != FocusedEditability::unknownTerminal)
        return *byClass;
    if (!Platform::isInstalled() || !Platform::current().focusProbe)
        return combine(byClass, FocusedEditability::unknown);
    return combine(byClass, editabilityOf(Platform::current().focusProbe->focusedElement()));
}

QCoro::Task<FocusedEditability> SystemFocusedEditableProbe::probeAsync()
{
    if (const auto own = askOwnWindows())
        co_return *own;
    // The class is one quick look at the window in front, on the caller's thread; a terminal it
    // knows needs no accessibility bus.
    const auto byClass = terminalOfWindowClass(frontWindowClass());
    if (byClass && *byClass != FocusedEditability::unknownTerminal)
        co_return *byClass;
    if (!Platform::isInstalled() || !Platform::current().focusProbe)
        co_return combine(byClass, FocusedEditability::unknown);
    // The worker's lambda holds this copy, so the probe object outlives a call that is still
    // running after the budget has ended.
    std::shared_ptr<FocusedElementProbe> probe = Platform::current().focusProbe;
    if (probe->knownUnavailable())
        co_return combine(byClass, FocusedEditability::unknown);

    // Shared by both lambdas, because the loser of the race may settle after this coroutine has
    // finished.
    auto race = std::make_shared<ProbeRace>();
    race->promise.start();
    QFuture<FocusedEditability> answer = race->promise.future();
    probeThread().start([race, probe] {
        // Stays unknown if the call throws; settle still runs, so the awaiting coroutine resumes
        // without waiting for the timer.
        FocusedEditability editability = FocusedEditability::unknown;
        try {
            editability = editabilityOf(probe->focusedElement());
        } catch (...) {
        }
        race->settle(editability);
    });
    // The budget counts from here, so time spent queued behind an earlier probe uses it up too.
    // The end of the budget does not cancel the worker's call.
    QTimer::singleShot(m_budget, [race] { race->settle(FocusedEditability::unknown); });
    const FocusedEditability byAccessibility = co_await answer;
    co_return combine(byClass, byAccessibility);
}

std::optional<FocusedEditability> SystemFocusedEditableProbe::terminalOfWindowClass(const QString& windowClass)
{
    // Window classes as the terminals set them, compared without case.
    static const QSet<QString> controlShiftV = { "kitty", "alacritty", "gnome-terminal", "gnome-terminal-server",
        "konsole", "yakuake", "xfce4-terminal", "tilix", "terminator", "org.wezfurlong.wezterm", "kgx",
        "org.gnome.console", "mate-terminal", "lxterminal", "qterminal", "sakura", "guake", "tilda", "st",
        "st-256color" };
    // They paste PRIMARY, not the clipboard, with Shift+Insert.
    static const QSet<QString> shiftInsert = { "xterm", "uxterm", "urxvt", "rxvt", "urxvt-unicode", "rxvt-unicode" };
    // Control+V scrolls (Emacs) or starts a block selection (gvim).
    static const QSet<QString> ownKeys = { "emacs", "gvim" };

    const QString name = windowClass.trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    if (ownKeys.contains(name))
        return FocusedEditability::ownKeysEditor;
    if (shiftInsert.contains(name))
        return FocusedEditability::selectionTerminal;
    if (controlShiftV.contains(name))
        return FocusedEditability::terminal;
    // Must follow the exact sets, since "xterm" contains "term" as well. A name such as
    // "foo-term", found in none of them, ends up here.
    if (name.contains(QStringLiteral("term")) || name.contains(QStringLiteral("rxvt")))
        return FocusedEditability::unknownTerminal;
    return std::nullopt;
}

FocusedEditability SystemFocusedEditableProbe::combine(
    std::optional<FocusedEditability> byClass, FocusedEditability byAccessibility)
{
    // A known class wins over accessibility. Otherwise unknownTerminal with terminal gives
    // terminal, unknownTerminal with editable stays unknownTerminal, and no class with editable
    // gives editable.
    if (byClass && *byClass != FocusedEditability::unknownTerminal)
        return *byClass;
    if (byAccessibility == FocusedEditability::terminal)
        return byAccessibility;
    return byClass.value_or(byAccessibility);
}

void SystemFocusedEditableProbe::warmUp()
{
    if (!Platform::isInstalled() || !Platform::current().focusProbe)
        return;
    std::shared_ptr<FocusedElementProbe> probe = Platform::current().focusProbe;
    if (probe->knownUnavailable())
        return;
    // Runs on the probes' own thread, so a probe started meanwhile waits behind it. Exceptions are
    // swallowed because none may escape into the pool.
    probeThread().start([probe] {
        try {
            probe->warmUp();
        } catch (...) {
        }
    });
}

// The order of the checks decides: signs of editability come before the non-text roles, so an
// AXStaticText with a selection range counts as editable.
FocusedEditability SystemFocusedEditableProbe::classify(const FocusedElementProbe::Element& element)
{
    static const QSet<QString> editableRoles = { "AXTextField", "AXTextArea", "AXComboBox", "AXSearchField" };
    static const QSet<QString> nonTextRoles = { "AXButton", "AXCheckBox", "AXRadioButton", "AXStaticText", "AXImage",
        "AXMenuItem", "AXMenuBarItem", "AXMenuBar", "AXMenu", "AXToolbar", "AXTabGroup", "AXProgressIndicator",
        "AXSlider", "AXPopUpButton", "AXDisclosureTriangle", "AXWindow", "AXApplication", "AXSplitGroup", "AXGrowArea",
        "AXValueIndicator", "AXBusyIndicator", "AXColorWell", "AXLevelIndicator", "AXHandle", "AXIncrementor",
        "AXDecrementArrow", "AXIncrementArrow" };

    const QString role = element.role.value_or(QString());
    if (role == QLatin1String(terminalRole))
        return FocusedEditability::terminal;
    if (editableRoles.contains(role))
        return FocusedEditability::editable;
    if (element.editable.value_or(false))
        return FocusedEditability::editable;
    if (element.hasSelectionRange)
        return FocusedEditability::editable;
    // A settable value alone proves little: an AXSlider with one falls through to notEditable,
    // while a role outside the sets whose name contains "edit" counts as editable.
    if (element.valueSettable.value_or(false)) {
        const QString lower = role.toLower();
        if (lower.contains(QStringLiteral("text")) || lower.contains(QStringLiteral("field")) || lower.contains(QStringLiteral("edit")))
            return FocusedEditability::editable;
    }
    if (nonTextRoles.contains(role))
        return FocusedEditability::notEditable;
    // A missing or unlisted role with no other sign is left undecided rather than reported as
    // notEditable.
    return FocusedEditability::unknown;
}

} // namespace tolvane
