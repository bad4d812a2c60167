#pragma once

#include "platform/FocusedElementProbe.h"

#include <QCoroTask>
#include <chrono>

namespace tolvane {

// Whether the focused element of the frontmost application takes text. Only a definite
// notEditable keeps the result from being pasted. A terminal takes text too, but pastes with
// Control+Shift+V: Control+V means something else there.
enum class FocusedEditability { editable, notEditable, unknown, terminal };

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

private:
    std::chrono::milliseconds m_budget;
};

} // namespace tolvane
