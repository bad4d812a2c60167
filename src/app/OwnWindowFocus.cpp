/*
 * Decides whether dictated text can go into the app's own active window by testing its focus
 * widget, and registers that check with the system probe.
 */
#include "app/OwnWindowFocus.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

namespace tolvane::OwnWindowFocus {

namespace {

// A field a dictation may be written into; a password field never is.
bool takesText(const QWidget* widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly() && line->echoMode() == QLineEdit::Normal;
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    // QPlainTextEdit does not derive from QTextEdit, so the cast above misses it.
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    // The recursion puts the inner field through the same read-only and echo checks.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable() && combo->lineEdit() && takesText(combo->lineEdit());
    return false;
}

} // namespace

std::optional<FocusedEditability> editability()
{
    // Widgets may be touched only on the GUI thread. None means no answer, whereas notEditable
    // says the active window takes no text.
    if (!qApp || QThread::currentThread() != qApp->thread())
        return std::nullopt;
    QWidget* active = QApplication::activeWindow();
    if (!active || !active->isVisible())
        return std::nullopt;
    const QWidget* focus = active->focusWidget();
    return focus && takesText(focus) ? FocusedEditability::editable : FocusedEditability::notEditable;
}

void install()
{
    SystemFocusedEditableProbe::setOwnWindowAnswer(editability);
}

} // namespace tolvane::OwnWindowFocus
