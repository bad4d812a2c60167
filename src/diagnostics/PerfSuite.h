#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tolvane {

class Pasteboard;
class PasteboardItem;

// The developer harnesses' shared switches and markers. Nothing here acts unless a developer key
// of the user defaults is set; the switches are read at every call, never cached. GUI thread only:
// the process-wide values have no lock.
namespace PerfSuite {

// Process-wide markers of a measured stop, set and read by the harnesses.
inline double stopOrigin = 0; // monotonic seconds at which a speech run asked for the stop; 0 = none
inline QStringList stopPhases; // "name=ms" since stopOrigin, appended by StopLatency::mark
inline double clipboardCopiedAt = 0; // monotonic seconds at which a measured session was copied

// A speech run ("QXPerfSpeech" names at least one file) or a recording-start run ("QXPerfRecStart"
// above 0) is configured: tones stay silent and the result is not pasted.
bool isSpeechOrRecStartRun();
// "QXPerfSpeech" split at commas, empty parts dropped, parts untrimmed.
QStringList speechRunList();
// A run that records frame pace and render counts.
bool isMeasuring();
// "QXPerfLive" present and false.
bool liveDecodeDisabled();
// The pasteboard a session result goes to: the private "<bundle id>.perf" one during a speech or
// recording-start run without "QXPerfPaste", else the general one.
std::shared_ptr<Pasteboard> outputPasteboard();
// A private pasteboard of this process, by name; the same one for the same name.
std::shared_ptr<Pasteboard> namedPasteboard(const QString& name);
// Lets go of the named pasteboard: the next ask for that name gets a new, empty one.
void releaseNamedPasteboard(const QString& name);

// "launch <label> <ms since process start>" while "QXPerfLaunch" is on.
void logLaunchMark(const QString& label);
// Records the interval since the previous tick of that name (under 0.5 s) while measuring.
void paceTick(const QString& name);
void countRender(const QString& name);
// Writes the pace and count summaries and empties both.
void flushPace();
// "qxperf done", then quits the application when "QXPerfQuit" is on.
void finish();

// One "qxperf <text>" line on standard error, written at once.
void writeLine(const QString& text);
// The line written for one pace name's samples (milliseconds), or none for no samples.
QString paceSummary(const QString& name, std::vector<double> samples);

// Waits max(ms, 0) milliseconds without blocking the event loop.
QCoro::Task<> sleepMs(double ms);

double processStartTime(); // wall seconds since 1970; computed once
double cpuSeconds();
double footprintMB(); // -1 when unknown
std::vector<PasteboardItem> snapshotPasteboard();
// The uptime second of the last "landed " line of the paste target's file, 0 when unreadable.
double readLandingTime(const QString& path);

// PNG bytes of a deterministic test picture (a grey page, coloured rectangles, lines of code-like
// text) of that many pixels; the same seed gives the same picture. Empty when it cannot be made.
QByteArray syntheticImagePNG(int width, int height, int seed);

// The harnesses' state, exposed for tests.
const QHash<QString, std::vector<double>>& paceSamples();
const QHash<QString, int>& renderCounts();
void resetForTesting();

} // namespace PerfSuite

} // namespace tolvane
