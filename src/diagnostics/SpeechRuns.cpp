/*
 * Runs recording sessions on audio files and reports how long the start and stop take, what they
 * cost in CPU and memory, and what text came out. runSpeechRuns drives it: for each listed file it
 * sets the recorder's feed, starts a session, waits for the audio's length plus a tail, stops,
 * then reads the result from the output pasteboard. The other functions read settings with their
 * defaults or do the arithmetic and naming for that loop. The stop markers it sets are
 * process-wide, so files are handled strictly one after another. The session can disappear while
 * the coroutine is suspended, which is why the pointer is tested again after waits.
 */
#include "diagnostics/SpeechRuns.h"

#include "app/Logger.h"
#include "diagnostics/PerfSuite.h"
#include "diagnostics/StopLatency.h"
#include "input/AudioRecorder.h"
#include "platform/AudioProcessing.h"
#include "platform/Clock.h"
#include "platform/KeyPoster.h"
#include "platform/Pasteboard.h"
#include "platform/PermissionProbes.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "session/SessionController.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <memory>

namespace tolvane::PerfSuite {

namespace {

// Milliseconds recorded beyond the audio's own length when no other tail is set.
constexpr qint64 kDefaultTailMs = 400;
constexpr qint64 kModelWaitMs = 180'000;
constexpr qint64 kSettleWaitMs = 5'000;

UserDefaults& defaults() { return *Platform::current().defaults; }
double mediaNow() { return Platform::current().clock->monotonicSeconds(); }

QString runtimeFile(const QString& name)
{
    // The user's private runtime folder: a fixed name in the shared temporary folder could be a
    // link planted by another user.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + u'/' + name;
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// Seconds of audio in the file, read through once; none when it cannot be opened as audio.
std::optional<double> audioSeconds(const QString& path)
{
    const auto& processing = Platform::current().audioProcessing;
    if (!processing)
        return std::nullopt;
    try {
        const auto reader = processing->openAudioFile(path);
        // Written as a negated comparison so that a NaN rate is refused along with zero and
        // negative ones; the rate is the divisor below.
        if (!reader || !(reader->format().sampleRate > 0))
            return std::nullopt;
        qint64 frames = 0;
        while (!reader->atEnd()) {
            const AudioBuffer buffer = reader->read(4096);
            // An empty read ends the loop even if the reader does not report its end, which would
            // otherwise spin forever.
            if (buffer.frames() == 0)
                break;
            frames += buffer.frames();
        }
        // 48000 frames at a rate of 16000 make 3.0 seconds.
        return double(frames) / reader->format().sampleRate;
    } catch (const std::exception&) {
        // An exception while opening or reading counts as "no audio", so the caller reports the
        // file as missing and goes on with the next.
        return std::nullopt;
    }
}

void writeTranscript(const QString& folder, const QString& name, const QString& text)
{
    // QSaveFile puts the text in place only at commit, so a reader of the folder never meets a
    // half-written transcript. If the file cannot be opened, the run goes on without it.
    QSaveFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}

// The pasteboard the user had before the runs, put back when they end.
void restorePasteboard(const std::vector<PasteboardItem>& snapshot)
{
    const auto& board = Platform::current().pasteboard;
    if (!board)
        return;
    // Cleared even for an empty snapshot, so that a board that was empty before the runs does not
    // keep the last transcript.
    board->clearContents();
    if (!snapshot.empty())
        board->writeItems(snapshot);
}

std::uint64_t modifierFlags()
{
    const auto& poster = Platform::current().keyPoster;
    // 0 stands both for no modifier held and for no key poster.
    return poster ? poster->currentModifierFlags() : 0;
}

QString frontApplicationIdentifier()
{
    const auto& workspace = Platform::current().workspace;
    const auto front = workspace ? workspace->frontApplication() : std::nullopt;
    return front && !front->identifier.isEmpty() ? front->identifier : QStringLiteral("?");
}

// The largest footprint seen while a stop runs, sampled every 20 ms until stopped.
class PeakTracker {
public:
    // Begins with a reading the caller already took, so the peak cannot end up below it, and
    // samples once before the first tick.
    explicit PeakTracker(double start) : m_peak(start)
    {
        sample();
        m_timer.setInterval(20);
        // The lambda refers to this object, and the timer is its member, so no tick can come after
        // the tracker is destroyed. Ticks need the event loop, so they arrive only while the stop
        // is suspended.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double peak() const { return m_peak; }
    void sample()
    {
        // An unknown footprint comes back as -1 and cannot lower the peak.
        const double now = footprintMB();
        if (now > m_peak)
            m_peak = now;
    }

private:
    double m_peak;
    QTimer m_timer;
};

} // namespace

std::optional<qint64> wholeNumber(const QVariant& value)
{
    // Integers, whole doubles and text holding an integer are accepted; other types, booleans
    // among them, give none.
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Below 9e15 a double still represents every whole number exactly, so the conversion
        // neither rounds nor overflows. 800.0 gives 800 and 800.5 gives none.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
            return qint64(d);
        return std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        // " 800 " gives 800, but "800.0" gives none, since the text must be an integer.
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

qint64 speechTailMs()
{
    // The default replaces only an absent or unusable value; a stored 0 means no tail at all.
    return wholeNumber(defaults().object(QStringLiteral("QXPerfTailMs"))).value_or(kDefaultTailMs);
}

int speechPasses()
{
    // Clamped while still 64 bits wide, so the conversion to int cannot overflow; 0 or less means
    // one pass.
    return int(std::clamp<qint64>(defaults().integerValue(QStringLiteral("QXPerfSpeechRuns")), 1, 1'000'000));
}

QString speechOutputFolder()
{
    const QString folder = defaults().stringValue(QStringLiteral("QXPerfOut"));
    return folder.isEmpty() ? runtimeFile(QStringLiteral("qxperf-out")) : folder;
}

QString transcriptFileName(const QString& audioPath, bool live, int pass)
{
    // Only the last suffix is dropped: "/a/talk.en.wav", live, pass 2 becomes
    // "talk.en-live-r2.txt".
    return QFileInfo(audioPath).completeBaseName() + (live ? QStringLiteral("-live") : QStringLiteral("-final"))
        + QStringLiteral("-r") + QString::number(pass) + QStringLiteral(".txt");
}

// Only the space character separates, so words joined by a line break count as one.
int spaceSeparatedWords(const QString& text) { return int(text.split(u' ', Qt::SkipEmptyParts).size()); }

QString pasteTarget()
{
    const QString target = defaults().stringValue(QStringLiteral("QXPerfPasteTarget"));
    return target.isEmpty() ? QStringLiteral("tolvane_test_window") : target;
}

QString pasteLandingFile()
{
    const QString path = defaults().stringValue(QStringLiteral("QXPerfPasteLog"));
    return path.isEmpty() ? runtimeFile(QStringLiteral("qxpaste-landed.txt")) : path;
}

double stopToLandMs(double landingUptime, double stopUptime)
{
    // A landing not later than the stop belongs to an earlier paste, or is the 0 of an unreadable
    // file, and gives -1. Landing at 100.25 after a stop at 100.00 gives 250.
    return landingUptime > stopUptime ? (landingUptime - stopUptime) * 1000.0 : -1;
}

QCoro::Task<> runSpeechRuns(std::function<bool()> windowsSettled)
{
    // A QPointer becomes null when the controller is destroyed, which lets the checks after each
    // suspension notice it.
    const QPointer<SessionController> session = SessionController::installed();
    if (!session) {
        logs::app.info(QStringLiteral("Speech runs need the session controller; none is installed"));
        finish();
        co_return;
    }
    const QString folder = speechOutputFolder();
    QDir().mkpath(folder);

    auto& d = defaults();
    if (!d.boolValue(QStringLiteral("QXPerfColdModel"))) {
        QElapsedTimer waited;
        waited.start();
        // Bounded at 180 s; after that the runs go on whether or not the model is resident.
        while (session && !session->speechModelResident() && waited.elapsed() < kModelWaitMs)
            co_await sleepMs(20);
        const double sinceStart = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - processStartTime();
        writeLine(QStringLiteral("speech modelReady %1 footprint=%2MB")
                .arg(fixed(sinceStart * 1000.0, 1), fixed(footprintMB(), 1)));
        co_await sleepMs(1500);
    }

    // Passes, tail, jitter and modes are read once and hold for the whole run, whereas the file
    // list is read again at each pass.
    const int passes = speechPasses();
    const qint64 tail = speechTailMs();
    const qint64 jitter = std::max<qint64>(d.integerValue(QStringLiteral("QXPerfTailJitterMs")), 0);
    const bool live = !liveDecodeDisabled();
    const bool pasteMode = d.boolValue(QStringLiteral("QXPerfPaste"));
    const QString target = pasteTarget();
    const QString landingFile = pasteLandingFile();
    std::vector<PasteboardItem> snapshot;
    if (pasteMode) {
        // A window of ours mapped after the target came forward would take the focus back before
        // the stop (a cold model starts the runs at launch): the target waits for them to settle.
        QElapsedTimer settling;
        settling.start();
        // An empty function counts as settled, and after 5 s the run goes on regardless.
        while (windowsSettled && !windowsSettled() && settling.elapsed() < kSettleWaitMs)
            co_await sleepMs(20);
        // Taken before the first file because in paste mode outputPasteboard is the general board,
        // which the loop clears. Without paste mode a speech run uses the private board, so there
        // is nothing to save.
        snapshot = snapshotPasteboard();
        const auto& permissions = Platform::current().permissions;
        const bool trusted = permissions && permissions->accessibility();
        writeLine(QStringLiteral("paste trusted=") + (trusted ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(" target=") + target);
    }

    for (int pass = 1; pass <= passes; ++pass) {
        for (const QString& item : speechRunList()) {
            const auto seconds = audioSeconds(item);
            if (!seconds) {
                writeLine(QStringLiteral("speech missing ") + item);
                continue;
            }
            if (!session)
                co_return;
            const QString name = QFileInfo(item).completeBaseName();
            AudioRecorder::setFeedFile(item);
            // Writes out and empties what was gathered earlier, so the flush after the stop covers
            // this file's session.
            flushPace();

            const double beforeStart = mediaNow();
            QCoro::Task<> starting = session->start();
            co_await std::move(starting);
            const double begun = mediaNow();
            if (!session || !session->phase().is(SessionPhase::Kind::recording)) {
                writeLine(QStringLiteral("speech begin failed phase=")
                    + (session ? session->phase().description() : QStringLiteral("none")));
                // A failed start ends the whole run, not just this file. The feed and the
                // pasteboard are put back before finish, which may quit the application.
                AudioRecorder::setFeedFile(std::nullopt);
                if (pasteMode)
                    restorePasteboard(snapshot);
                finish();
                co_return;
            }

            const double beginCpu = cpuSeconds();
            const double recordingAt = mediaNow();
            double pad = double(tail);
            // The upper bound is exclusive, hence the + 1: a tail of 400 and a jitter of 50 give a
            // pad from 400 to 450 ms.
            if (jitter >= 1)
                pad += double(QRandomGenerator::global()->bounded(jitter + 1));
            if (pasteMode) {
                // Brought forward at the beginning of the recording, which gives the target the
                // whole recording time to take the focus before the stop.
                if (const auto& workspace = Platform::current().workspace)
                    workspace->activateApplication(target);
            }
            // A file of 2.5 s with a pad of 400 records for 2900 ms.
            co_await sleepMs(pad + *seconds * 1000.0);
            if (!session)
                co_return;

            const double stopCpu = cpuSeconds();
            const double stopAt = mediaNow();
            const double recordingMB = footprintMB();
            PeakTracker peak(recordingMB);
            // Zeroed so that only a copy made by this stop counts; if it is still 0 afterwards,
            // stop2clip is reported as -1.
            clipboardCopiedAt = 0;
            // Emptied so that the transcript read after the stop cannot be the previous file's.
            if (const auto board = outputPasteboard())
                board->clearContents();
            const double stopStart = mediaNow();
            const double stopStartCpu = cpuSeconds();
            // The phase times are offsets from this value, so origin and list are reset together,
            // right before the stop; the origin goes back to 0 once the stop has returned.
            stopOrigin = stopStart;
            stopPhases.clear();
            double stopUptime = 0;
            QString front;
            std::uint64_t flagsAtStop = 0;
            if (pasteMode) {
                stopUptime = Platform::current().clock->monotonicSeconds();
                front = frontApplicationIdentifier();
                // Read before the stop and again when the line is written; both appear in
                // hexadecimal as "before>after".
                flagsAtStop = modifierFlags();
                StopLatency::keyUptime = stopUptime;
            }
            QCoro::Task<> stopping = session->stop();
            co_await std::move(stopping);
            stopOrigin = 0;

            if (pasteMode) {
                QElapsedTimer waited;
                waited.start();
                // Waits up to 2 s for the latency trace to close, then a further 600 ms, so the
                // target has time to write its landing before the file is read.
                while (StopLatency::isOpen() && waited.elapsed() < 2000)
                    co_await sleepMs(2);
                co_await sleepMs(600);
                const double landed = readLandingTime(landingFile);
                // One pass over the format, so a file name holding "%2" stays as it is.
                writeLine(QStringLiteral("paste %1 run=%2 pad=%3 front=%4 stop2paste=%5 stop2land=%6 flags=%7>%8")
                              .arg(name, QString::number(pass), fixed(pad, 0), front,
                                  fixed(StopLatency::lastPasteMs().value_or(-1), 1),
                                  fixed(stopToLandMs(landed, stopUptime), 1), QString::number(flagsAtStop, 16),
                                  QString::number(modifierFlags(), 16)));
            }

            if (const auto& summary = StopLatency::lastSummary())
                writeLine(QStringLiteral("stoptrace ") + *summary);
            // In paste mode this reading comes after the waits above, so stop2idle includes them,
            // at least 600 ms of it.
            const double idleAt = mediaNow();
            const double endCpu = cpuSeconds();
            peak.stop();
            // A last reading after the timer has stopped picks up growth since the final tick.
            peak.sample();
            const auto board = outputPasteboard();
            const QString transcript = board ? board->string().value_or(QString()) : QString();
            writeTranscript(folder, transcriptFileName(item, live, pass), transcript);
            const double recordSeconds = stopAt - recordingAt;
            // 1.2 s of CPU time over 4 s of recording gives 30.0.
            const double recordCpu = recordSeconds > 0 ? (stopCpu - beginCpu) / recordSeconds * 100.0 : 0;
            const double stopToClip = clipboardCopiedAt > 0 ? (clipboardCopiedAt - stopStart) * 1000.0 : -1;
            writeLine(QStringLiteral("speech %1 run=%2 live=%3 audio=%4s begin=%5 stop2clip=%6 stop2idle=%7 recCPU=%8% "
                                     "stopCPU=%9s recMB=%10 peakMB=%11 words=%12")
                          .arg(name, QString::number(pass), live ? QStringLiteral("YES") : QStringLiteral("NO"),
                              fixed(*seconds, 1), fixed((begun - beforeStart) * 1000.0, 1), fixed(stopToClip, 1),
                              fixed((idleAt - stopStart) * 1000.0, 1), fixed(recordCpu, 1),
                              fixed(endCpu - stopStartCpu, 2), fixed(recordingMB, 1), fixed(peak.peak(), 1),
                              QString::number(spaceSeparatedWords(transcript))));
            writeLine(QStringLiteral("stopphases ") + name + QStringLiteral(" run=") + QString::number(pass) + u' '
                + stopPhases.join(u' '));
            // Flushed before the pause, so the summaries of this file stay apart from what
            // follows.
            flushPace();
            AudioRecorder::setFeedFile(std::nullopt);

            co_await sleepMs(1200);
        }
    }
    // Put back before finish, since that call may quit the application.
    if (pasteMode)
        restorePasteboard(snapshot);
    finish();
}

} // namespace tolvane::PerfSuite
