#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace tolvane::PerfSuite {

// Whole dictation sessions fed from the audio files of "QXPerfSpeech" instead of the microphone:
// for each file, start, wait out the audio and a tail, stop, and report the start, the stop, CPU,
// memory and words as "qxperf speech" lines, the transcript to a file. With "QXPerfPaste" the
// result is pasted into the paste target and the landing is measured too; those runs begin once
// `windowsSettled` answers true (the windows launch showed have taken the focus they will take),
// or after 5 s. Ends with finish().
QCoro::Task<> runSpeechRuns(std::function<bool()> windowsSettled = {});

// A whole number given as a number or as text ("800"); none for anything else (400.5, "abc").
std::optional<qint64> wholeNumber(const QVariant& value);

// Milliseconds recorded after the fed audio: "QXPerfTailMs" when a whole number, else 400.
qint64 speechTailMs();
// Passes over the list: "QXPerfSpeechRuns", at least 1.
int speechPasses();
// The transcripts' folder: "QXPerfOut", else "qxperf-out" in the user's runtime folder.
QString speechOutputFolder();
// "<audio name without extension>-live|final-r<pass>.txt".
QString transcriptFileName(const QString& audioPath, bool live, int pass);
// Pieces of the text between U+0020 spaces.
int spaceSeparatedWords(const QString& text);

// The paste target's window class: "QXPerfPasteTarget", else the test window's.
QString pasteTarget();
// The target's landing file: "QXPerfPasteLog", else "qxpaste-landed.txt" in the runtime folder.
QString pasteLandingFile();
// Milliseconds from the stop to the landing; -1 when the landing is not later than the stop.
double stopToLandMs(double landingUptime, double stopUptime);

} // namespace tolvane::PerfSuite
