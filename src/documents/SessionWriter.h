#pragma once

#include "documents/AnnotationRecords.h"
#include "documents/SessionMarkdown.h"
#include "speech/TimedWord.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

namespace tolvane {

// One committed capture handed over by the session controller.
struct ExportGroup {
    qint64 index = 0; // from 1; also the number of its frame file
    double committedAt = 0; // seconds from the session start
    DisplaySnapshot display;
    QList<AnnotationShape> shapes;
    QImage image; // the cropped capture with its marks already drawn in
};

// Turns a finished session into files in its folder and answers what the controller needs
// afterwards. Keeps no state; the two async writes run on the worker pool, so several frame
// writes and a session write may run at once, each on its own files.
namespace SessionWriter {

struct Saved {
    QString directory;
    QString notes; // the whole of session.md
    QString pasteText;
    std::optional<QString> sheetPath; // none when no sheet was drawn
};

// A new folder under the sessions root named by the local start time, "-2", "-3"… when the name
// is taken or was handed out before in this run (a late write of a given-up session must never
// find its folder name on another one), holding an empty "frames" folder. GUI thread; throws
// AppError.
QString makeSessionFolder(const QDateTime& startedAt);

// The first session write of a run paid for compiling the transcript clean-up's patterns, reading
// the time zone and warming the JSON writer, about 10 ms more than the next. Making a session's
// folder calls this, which does that work once on the worker pool while the user speaks.
void prepare();

// Writes the image as a PNG file into its folder and returns once it is on disk. No folder is
// made: a write that outlives its session must not bring the session's folder back.
QCoro::Task<void> writeAsync(const QImage& image, const QString& path);

// A frame is written under a name of its own beside its place (another on every call) and moved
// into place only while its session is current, so a late write never replaces a frame it does
// not own.
QString temporaryFramePath(const QString& framePath);
// Moves a written frame into place, replacing what is there; on failure the written file goes.
bool placeFrame(const QString& temporaryPath, const QString& framePath);
// Whether a file in "frames" has a name the app writes there: a frame, or one being written.
bool isFrameFileName(const QString& name);

// Writes session.md, session.json and, with groups, sheet.png, off the GUI thread. The dates are
// the wall clock's, written as they are; the length in seconds is the monotonic clock's, since a
// clock set back or forward during the session would move words in or out of it. The documents
// carry the failure text; the paste text ends with it only when failureInPaste is set: a text
// about the recording alone (the microphone went away) is no failure of the words delivered.
QCoro::Task<Saved> writeAsync(const QString& directory, const QDateTime& started, const QDateTime& ended,
    double duration, const QList<ExportGroup>& groups, const QList<TimedWord>& words, const std::optional<QString>& model,
    const std::optional<QString>& transcriptionError, bool failureInPaste = true);

// The body of the session write, synchronous.
Saved write(const QString& directory, const QDateTime& started, const QDateTime& ended, double duration,
    const QList<ExportGroup>& groups, const QList<TimedWord>& words, const std::optional<QString>& model,
    const std::optional<QString>& transcriptionError, bool failureInPaste = true);

// The PNG encoder of both writes. Throws ExportError "Couldn't open NAME for writing." or
// "Couldn't write NAME.", or AppError when the folder cannot be made.
void writePNG(const QImage& image, const QString& path);

QString pasteText(const QList<SessionMarkdown::Section>& sections, const QList<TimedWord>& sortedWords,
    const std::optional<QString>& transcriptionError);
// A section's words and closing note as one text.
QString sectionText(const QList<TimedWord>& words, const QList<TimedWord>& closingNote);
bool hasSectionText(const QList<SessionMarkdown::Section>& sections);

// "frames/%02d.png"
QString framePath(qint64 index);

} // namespace SessionWriter

} // namespace tolvane
