#pragma once

#include "input/FocusedEditableProbe.h"
#include "input/SessionClipboard.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppSettings;
enum class PasteChord;
class PasteFollowUp;

// The text with its first letter (grapheme) upper-cased; a text without letters is unchanged.
QString capitalizeFirstLetter(const QString& text);

// Hands a session's result to the user: the copy to the clipboard, the decision to paste it into
// the focused field or leave it staged with a hint, and the Return after the paste.
class SessionDelivery {
public:
    struct Parts {
        std::unique_ptr<FocusedEditableProbing> focusProbe; // the system's when none
        std::function<bool()> settingsWindowIsKey;
        // Shows (or, with none, clears) the hint that the result waits to be pasted.
        std::function<void(std::optional<QString>)> setPasteReadyHint;
    };

    // How long the Return waits after the paste.
    static constexpr double returnDelay = 0.85;

    SessionDelivery(AppSettings& settings, PasteFollowUp& followUp, Parts parts);
    ~SessionDelivery();

    // The result to deliver: the text and the sheet image written beside it.
    void setResult(QString text, std::optional<QString> sheetPath);
    void clearResult();
    const QString& pasteText() const { return m_pasteText; }
    const std::optional<QString>& sheetPath() const { return m_sheetPath; }
    bool hasResult() const { return !m_pasteText.isEmpty() || m_sheetPath.has_value(); }

    // The next paste decision keeps the result on the clipboard only (a session started from the
    // clipboard panel).
    bool skipNextPaste() const { return m_skipNextPaste; }
    void setSkipNextPaste(bool skip) { m_skipNextPaste = skip; }

    // Copies the result (the text capitalised when the setting asks); the sheet is read and
    // encoded off the GUI thread. Answers false when the sheet could not be read: the text, if
    // any, went alone. A copy overtaken by a new result copies nothing.
    QCoro::Task<bool> copy();
    // Pastes what the copy wrote into the focused field, or stages it with the hint when nothing
    // there takes it; the Return follows when Shift is held and the setting asks. The look at the
    // focused field is awaited (it runs off the GUI thread, within its budget).
    QCoro::Task<> paste();
    void performPaste(bool pressReturn, PasteChord chord);

private:
    AppSettings& m_settings;
    PasteFollowUp& m_followUp;
    Parts m_parts;
    QString m_pasteText;
    std::optional<QString> m_sheetPath;
    std::optional<SessionClipboard::Picture> m_picture; // the sheet as the copy put it on the clipboard
    quint64 m_results = 0; // counts the results set
    bool m_skipNextPaste = false;
    bool m_lastCopyWrote = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
