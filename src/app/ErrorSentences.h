#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace tolvane {

// The sentence a user sees for a failed transcription, model download or session save. The
// rules read the error's description and the codes of its chain of underlying errors.
QString transcriptionErrorMessage(std::exception_ptr error);
QString modelDownloadErrorMessage(std::exception_ptr error);
QString sessionSaveErrorMessage(std::exception_ptr error);
// The sentence for a session whose audio file could not be written whole, from the recorder's
// description of the failure.
QString recordingIncompleteMessage(const QString& description);
// The sentence Add shows for a model folder it refuses, from the check's description of the
// fault: what is wrong in a user's words (cut short, parts of two model sizes, no Whisper model
// this app can run) in place of what the engine met where; the check's own sentences for missing
// files pass as they are. The caller logs the description.
QString modelFolderRefusalMessage(const QString& problem);
// The sentence for a session whose microphone went away while it recorded.
QString microphoneLostMessage();
// The sentence for a session whose recording ended because the audio server stopped answering.
QString audioServerStoppedMessage();
// The sentence for a session's result whose picture (its contact sheet) could not be read for
// the clipboard; the words, when there were any, went alone.
QString pictureNotCopiedMessage(bool wordsCopied);

// The text trimmed and ended as a sentence (a full stop unless it ends in one, a "!" or a "?"),
// so that another sentence can follow it.
QString asSentence(QString text);

// The text trimmed of whitespace and newlines, or none when nothing is left.
std::optional<QString> trimmedNonEmpty(const QString& text);

// One error of a chain as the rules see it.
struct ChainedError {
    QString domain; // empty when the error carries none
    qint64 code = 0;
};

// What a user would read of the error: an AppError's description, an ExportError's message,
// any other exception's what().
QString errorDescription(std::exception_ptr error);
// The error, then the one it wraps, and so on: at most six. AppError::underlying and
// std::nested_exception both count as the error underneath.
QList<ChainedError> errorChain(std::exception_ptr error);

bool hasNetworkErrorCode(const QList<ChainedError>& chain);
bool isDiskFullError(const QList<ChainedError>& chain);
bool mentionsNetworkProblem(const QString& lowerText);
bool mentionsDiskFull(const QString& lowerText);

} // namespace tolvane
