#include "input/FocusedEditableProbe.h"

#include "platform/Platform.h"

#include <QSet>

namespace tolvane {

FocusedEditability SystemFocusedEditableProbe::probe()
{
    if (!Platform::isInstalled() || !Platform::current().focusProbe)
        return FocusedEditability::unknown;
    const auto answer = Platform::current().focusProbe->focusedElement();
    switch (answer.outcome) {
    case FocusedElementProbe::Outcome::unavailable:
        return FocusedEditability::unknown;
    case FocusedElementProbe::Outcome::noFocusedElement:
        return FocusedEditability::notEditable;
    case FocusedElementProbe::Outcome::focused:
        break;
    }
    return classify(answer.element);
}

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
    if (element.valueSettable.value_or(false)) {
        const QString lower = role.toLower();
        if (lower.contains(QStringLiteral("text")) || lower.contains(QStringLiteral("field")) || lower.contains(QStringLiteral("edit")))
            return FocusedEditability::editable;
    }
    if (nonTextRoles.contains(role))
        return FocusedEditability::notEditable;
    return FocusedEditability::unknown;
}

} // namespace tolvane
