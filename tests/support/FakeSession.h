/*
 * Doubles for what a recording session drives: audio input, session files, markup and the speech
 * engine. Given the same CallLog, they record their main calls in one sequence. A test scripts
 * results through public fields, and a stored exception_ptr makes the matching call throw. Writing
 * and both kinds of transcription wait on real timers, so they finish only while a Qt event loop
 * runs.
 */
#pragma once

#include "app/ExportError.h"
#include "session/SessionAudio.h"
#include "session/SessionFiles.h"
#include "session/SessionMarkupPort.h"
#include "speech/Transcribing.h"
#include "support/FakeChrome.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QDir>
#include <QElapsedTimer>
#include <exception>
#include <functional>
#include <optional>

namespace tolvane::test {

// The microphone of a session on paper: the test sets what it "hears".
class RecordingSessionAudio final : public SessionAudio {
public:
    explicit RecordingSessionAudio(CallLog log) : m_log(std::move(log)) { }

    QCoro::Task<std::optional<QString>> missingInput() override
    {
        // Answer and gate are both copied before the wait, so no member is read after it. Changing
        // `missing` meanwhile affects later calls only.
        const std::optional<QString> answer = missing;
        if (std::optional<QFuture<void>> gate = inputGate)
            co_await *gate; // the double may be gone after this
        co_return answer;
    }
    QCoro::Task<> applySessionInput(const QString& uid, bool raise) override
    {
        m_log->append(QStringLiteral("audio.applyInput(%1,%2)").arg(uid).arg(raise));
        co_return;
    }
    QCoro::Task<> restoreSessionInput() override
    {
        m_log->append(QStringLiteral("audio.restoreInput"));
        co_return;
    }
    void restoreSessionInputBeforeExit() override { m_log->append(QStringLiteral("audio.restoreInputBeforeExit")); }
    void start(const QString& path) override
    {
        // Only the file name is logged, as the folder differs from run to run. The entry comes
        // before the error, so a failed start is in the log while `running` stays as it was.
        m_log->append(QStringLiteral("audio.start(%1)").arg(QFileInfo(path).fileName()));
        if (startError)
            std::rethrow_exception(startError);
        running = true;
    }
    void stop() override
    {
        m_log->append(QStringLiteral("audio.stop"));
        running = false;
        // Called after `running` is cleared, so the callback sees the recorder stopped.
        if (onStop)
            onStop();
    }
    std::optional<QString> recordingFailure() const override { return failure; }
    // `loss` counts only while `failure` is set; setting it alone still reports none.
    AudioRecorder::InputLoss inputLoss() const override { return failure ? loss : AudioRecorder::InputLoss::none; }
    void setInputFailureHandler(std::function<void()> handler) override { m_onInputFailure = std::move(handler); }
    // The microphone goes away mid-session (or the audio server stops answering), as the recorder
    // reports it.
    void loseInput(AudioRecorder::InputLoss how = AudioRecorder::InputLoss::wentAway)
    {
        // Failure, loss and level are all in place before the handler runs, since it may query
        // them. `running` is untouched: ending the recording is left to a call of stop().
        failure = how == AudioRecorder::InputLoss::serverSilent
            ? QStringLiteral("The audio server stopped answering while recording.")
            : QStringLiteral("The microphone went away while recording (Entity killed).");
        loss = how;
        level = 0;
        if (m_onInputFailure)
            m_onInputFailure();
    }
    bool isFed() const override { return false; }
    AudioRecorder::SpeechSamples speechSamples() const override { return { samples, dropped }; }
    // Dropped samples still count as captured: 1600 held and 400 dropped give 2000.
    qint64 capturedSampleCount() const override { return qint64(samples.size()) + dropped; }
    bool speechHeard() const override { return heard; }
    double currentLevel() const override { return level; }
    // A flat line of 64 equal levels, whatever argument is passed.
    std::vector<double> levels(double) override { return std::vector<double>(64, level); }
    void playTone(SessionTones::Tone tone) override { m_log->append(QStringLiteral("tone(%1)").arg(int(tone))); }

    std::exception_ptr startError;
    // What missingInput() answers: why nothing can be recorded; while a gate is set, once it ends.
    std::optional<QString> missing;
    std::optional<QFuture<void>> inputGate;
    std::function<void()> onStop; // runs at every stop, to look at the app at that moment
    std::optional<QString> failure; // the audio file's, reported after a stop
    AudioRecorder::InputLoss loss = AudioRecorder::InputLoss::none; // how, while `failure` is set
    bool running = false;
    bool heard = false;
    double level = 0.12;
    std::vector<float> samples;
    qint64 dropped = 0;

private:
    CallLog m_log;
    std::function<void()> m_onInputFailure;
};

// Session folders in a real temporary root; the write is scripted.
class RecordingSessionFiles final : public SessionFiles {
public:
    RecordingSessionFiles(CallLog log, QString root) : m_log(std::move(log)), m_root(std::move(root)) { }

    QString makeSessionFolder(const QDateTime&) override
    {
        m_log->append(QStringLiteral("files.makeFolder"));
        if (makeError)
            std::rethrow_exception(makeError);
        // Counted after the scripted failure, so a failed attempt uses up no number: the first
        // folder made is session-1.
        const QString path = QDir(m_root).filePath(QStringLiteral("session-%1").arg(++m_count));
        // Creates the session folder together with its frames subfolder, on the real disk.
        QDir().mkpath(path + QStringLiteral("/frames"));
        return path;
    }
    QCoro::Task<SessionWriter::Saved> write(QString directory, QDateTime, QDateTime, double, QList<ExportGroup> groups,
        QList<TimedWord> words, std::optional<QString> model, std::optional<QString> transcriptionError,
        bool failureInPaste) override
    {
        m_log->append(QStringLiteral("files.write"));
        // Recorded before the wait and the scripted error, so a failed write is listed too.
        writes.append({ directory, groups.size(), words, model, transcriptionError });
        // Makes the write really suspend, so a test can act while it is under way.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (writeError)
            std::rethrow_exception(writeError);
        // The writer's paste text without sections: the words, then the failure sentence.
        QStringList blocks;
        // Empty parts are skipped, so no stray blank line appears. With the transcript "Hello" and
        // the error "no model", the text is "Hello", a blank line, then "Transcription failed: no
        // model"; without words it is the failure sentence alone.
        if (const QString transcript = TimedWord::joinedText(words); !transcript.isEmpty())
            blocks << transcript;
        if (failureInPaste && transcriptionError && !transcriptionError->isEmpty())
            blocks << QStringLiteral("Transcription failed: ") + *transcriptionError;
        const QString text = blocks.join(QStringLiteral("\n\n"));
        co_return SessionWriter::Saved { directory, QStringLiteral("# notes"), text, sheet };
    }
    void removeFolder(const QString& directory) override
    {
        m_log->append(QStringLiteral("files.removeFolder"));
        // Really deletes the folder and everything in it, so pass only directories under the
        // test's root.
        QDir(directory).removeRecursively();
    }

    // The arguments of one write that tests check; groups are kept as a count, and the dates, the
    // duration value and failureInPaste are not kept.
    struct Write {
        QString directory;
        qsizetype groups;
        QList<TimedWord> words;
        std::optional<QString> model;
        std::optional<QString> transcriptionError;
    };
    QList<Write> writes;
    std::optional<QString> sheet; // the sheet a write reports
    std::exception_ptr makeError;
    std::exception_ptr writeError;

private:
    CallLog m_log;
    QString m_root;
    int m_count = 0;
};

// Markup that records what the session asked of it; groups are set by the test.
class RecordingMarkup final : public SessionMarkupPort {
public:
    explicit RecordingMarkup(CallLog log) : m_log(std::move(log)) { }

    // Pointer, selection, stroke and key input is accepted without a log entry, so the log holds
    // only the session-level calls.
    void holdChanged(SessionKeys::Hold) override { }
    void pointerMoved(quint32, QPointF) override { }
    void beginSelection(quint32, QPointF, QPointF) override { }
    void updateSelection(quint32, QPointF, QPointF) override { }
    void finishSelection(quint32, QPointF, QPointF) override { }
    void beginStroke(quint32, QPointF) override { }
    void extendStroke(quint32, QPointF) override { }
    void finishStroke(quint32, QPointF) override { }
    void releaseMarkup() override { }
    void handleMarkupKey(const MarkupKey&) override { }
    void commitTextEdit() override { }
    void clearSelection() override { }
    MarkupKeys::Mode markupKeyMode() const override { return MarkupKeys::none; }
    MarkupMode markupMode() const override { return MarkupMode::capture; }
    AnnotationTool tool() const override { return AnnotationTool::pen; }

    void resetForSession() override
    {
        m_log->append(QStringLiteral("markup.reset"));
        // Goes through setGroups(), so the count callback fires after the log entry, even if there
        // were no groups.
        setGroups(0);
    }
    void clearSession() override
    {
        m_log->append(QStringLiteral("markup.clear"));
        setGroups(0);
    }
    void abandonCaptures() override { m_log->append(QStringLiteral("markup.abandonCaptures")); }
    QCoro::Task<> settleForStop() override
    {
        m_log->append(QStringLiteral("markup.settle"));
        co_return;
    }
    QList<ExportGroup> exportGroups() const override
    {
        QList<ExportGroup> list;
        // Groups are numbered from 1 and committed at that same number: two groups have times 1.0
        // and 2.0.
        for (int i = 1; i <= m_groups; ++i)
            list.append(ExportGroup { .index = i, .committedAt = double(i), .display = {}, .shapes = {}, .image = QImage(4, 4, QImage::Format_ARGB32) });
        return list;
    }
    int captureCount() const override { return m_groups; }
    void tickCaret() override { ++caretTicks; }

    void setGroups(int count)
    {
        // Stored first, so a callback that asks captureCount() gets the new value.
        m_groups = count;
        if (onCaptureCountChanged)
            onCaptureCountChanged();
    }
    int caretTicks = 0;

private:
    CallLog m_log;
    int m_groups = 0;
};

// An engine whose final pass answers what the test scripted. Its live passes behave as the local
// engine's: one at a time, each takes `liveMs` unless its series is abandoned, a reset starts a new
// series (a pass of the old one stays abandoned), and a final pass first waits for a live pass.
class ScriptedTranscriber final : public Transcribing {
public:
    explicit ScriptedTranscriber(CallLog log) : m_log(std::move(log)) { }

    void resetLive() override
    {
        m_log->append(QStringLiteral("engine.resetLive"));
        // A fresh flag, not a cleared one: a pass under way holds the old flag, so clearing it
        // would revive an abandoned pass. That pass is also out of reach of later abandon calls.
        m_liveAbandoned = std::make_shared<bool>(false);
    }
    void abandonLive() override
    {
        m_log->append(QStringLiteral("engine.abandonLive"));
        *m_liveAbandoned = true;
    }
    void abandonPasses() override
    {
        // Marks the live series only; a final pass does not look at the flag and runs to its end.
        m_log->append(QStringLiteral("engine.abandonPasses"));
        *m_liveAbandoned = true;
    }
    QCoro::Task<> prepare() override
    {
        ++prepares;
        co_return;
    }
    QCoro::Task<> transcribeLive(Samples samples, qint64 count, double offset) override
    {
        // A pass asked for during another ends at once and is not listed in `live`. This holds
        // across a reset, until the old pass has noticed its flag or used up its time.
        if (m_livePassRunning)
            co_return;
        live.append({ qsizetype(samples.size()), count, offset });
        // Its own reference to the flag of its series, as resetLive() replaces the member during
        // the wait.
        const std::shared_ptr<bool> abandoned = m_liveAbandoned;
        m_livePassRunning = true;
        QElapsedTimer running;
        running.start();
        // Sleeps before the first check, so even an abandoned pass suspends once and
        // livePassRunning() can be seen true.
        do {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        } while (!*abandoned && running.elapsed() < liveMs);
        m_livePassRunning = false;
    }
    QCoro::Task<Transcription> transcribe(QString, Samples samples, StageCallback stage) override
    {
        m_log->append(QStringLiteral("engine.transcribe(%1)").arg(samples.size()));
        // Waits without abandoning: with a long liveMs, the final pass is held up until the live
        // one ends or is abandoned. Its log entry is already written by then.
        while (m_livePassRunning)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Kept so a test can report a stage later, even after the pass has ended.
        lastStage = stage;
        for (const auto& s : stages)
            stage(s);
        co_await QCoro::sleepFor(std::chrono::milliseconds(finalMs));
        // Checked after the stages and the delay, so a failing pass still reports its progress
        // first. `error` and `words` may be set until then.
        if (error)
            std::rethrow_exception(error);
        co_return Transcription { words, QStringLiteral("base") };
    }

    bool livePassRunning() const { return m_livePassRunning; }

    struct Live {
        // The size of the samples passed in, next to the separate count the caller gave.
        qsizetype samples;
        qint64 count;
        double offset;
    };
    QList<Live> live;
    int liveMs = 1;
    int finalMs = 1; // how long the final pass takes
    int prepares = 0;
    QList<TimedWord> words;
    QList<TranscriptionStage> stages;
    std::exception_ptr error;
    StageCallback lastStage;

private:
    CallLog m_log;
    // Exists from the start, so abandoning before any resetLive() has a flag to set.
    std::shared_ptr<bool> m_liveAbandoned = std::make_shared<bool>(false);
    bool m_livePassRunning = false;
};

} // namespace tolvane::test
