#pragma once

#include "platform/FocusedElementProbe.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace tolvane {

// Whether the focused element of the frontmost application takes text. Only a definite
// notEditable keeps the result from being pasted. A terminal takes text too, but Control+V types
// a control character there: most paste with Control+Shift+V (terminal); xterm and rxvt paste the
// primary selection with Shift+Insert (selectionTerminal); for a terminal whose keys are not
// known (unknownTerminal) the result waits on the clipboard. So it does for an editor whose
// Control+V is no paste (ownKeysEditor: Emacs scrolls, gvim starts a block selection).
enum class FocusedEditability { editable, notEditable, unknown, terminal, selectionTerminal, unknownTerminal, ownKeysEditor };

class FocusedEditableProbing {
public:
    virtual ~FocusedEditableProbing() = default;
    virtual FocusedEditability probe() = 0;
    // The same answer without blocking the caller's thread; by default the synchronous one.
    virtual QCoro::Task<FocusedEditability> probeAsync() { co_return probe(); }
};

// Asks the platform's accessibility interface.
class SystemFocusedEditableProbe final : public FocusedEditableProbing {
public:
    // The longest the paste decision waits for the focused field, all calls together.
    static constexpr std::chrono::milliseconds defaultBudget { 50 };

    explicit SystemFocusedEditableProbe(std::chrono::milliseconds budget = defaultBudget) : m_budget(budget) { }

    FocusedEditability probe() override;
    // Asks on the probe's own thread and waits at most the budget, after which the answer is
    // unknown; a probe that knows it cannot answer is not asked at all.
    QCoro::Task<FocusedEditability> probeAsync() override;

    // The app's own windows, which the app knows better than the accessibility bus (it may not
    // run, and then answers unknown for them): when one of them is active, the answer for its
    // focused widget, else none. Asked first, on the caller's thread; installed at launch.
    using OwnWindowAnswer = std::function<std::optional<FocusedEditability>()>;
    static void setOwnWindowAnswer(OwnWindowAnswer answer);

    // Warms the platform's probe on the probes' thread (see FocusedElementProbe::warmUp), so the
    // first paste decision after launch does not pay for reaching the accessibility bus. Returns
    // at once; a probe asked meanwhile waits its turn behind it, within its budget.
    static void warmUp();

    // The role a platform reports for a terminal emulator's screen.
    static constexpr const char* terminalRole = "terminal";

    // The rules, first match wins: a terminal; a text role, an editable flag, a selection range, a
    // settable value on a role that sounds like text; a known non-text role is not editable; else
    // unknown.
    static FocusedEditability classify(const FocusedElementProbe::Element& element);
    // A terminal told by the focused window's class, which a terminal without an accessibility
    // bridge still has: one of the three terminal kinds, an editor with keys of its own, or none
    // for any other class.
    static std::optional<FocusedEditability> terminalOfWindowClass(const QString& windowClass);
    // What the class says of a terminal or an editor comes first; a terminal the accessibility
    // interface reports pastes with Control+Shift+V; else a class that only looks like a
    // terminal's keeps the result on the clipboard.
    static FocusedEditability combine(std::optional<FocusedEditability> byClass, FocusedEditability byAccessibility);

private:
    std::chrono::milliseconds m_budget;
};

} // namespace tolvane
