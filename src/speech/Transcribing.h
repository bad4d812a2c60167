#pragma once

#include "speech/TimedWord.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace tolvane {

// What a final pass reports while it works; any ordered subsequence may be reported, and
// downloading many times with the fraction reached so far.
struct TranscriptionStage {
    enum class Kind { downloading, preparingModel, transcribing };

    Kind kind = Kind::preparingModel;
    double fraction = 0; // downloading only: 0…1

    static TranscriptionStage downloading(double fraction) { return { Kind::downloading, fraction }; }
    static TranscriptionStage preparingModel() { return { Kind::preparingModel, 0 }; }
    static TranscriptionStage transcribing() { return { Kind::transcribing, 0 }; }

    friend bool operator==(const TranscriptionStage& a, const TranscriptionStage& b)
    {
        return a.kind == b.kind && (a.kind != Kind::downloading || a.fraction == b.fraction);
    }
};

using StageCallback = std::function<void(const TranscriptionStage&)>;

// 16 kHz mono float samples; implicitly shared, so passing them on copies nothing.
using Samples = QList<float>;

// The words of a final pass and the name of the model that produced them.
struct Transcription {
    QList<TimedWord> words;
    QString model;
};

// Every speech engine. The engines' state lives on the GUI thread; their coroutines may be
// re-entered at every wait, and heavy work runs on the worker pool.
class Transcribing {
public:
    virtual ~Transcribing() = default;

    // Start and abandon a series of live passes. Synchronous and safe from any thread: they touch
    // only lock-guarded state.
    virtual void resetLive() = 0;
    virtual void abandonLive() = 0;
    // The app is quitting: every pass running now, live or final, is asked to stop soon, so that
    // no worker keeps the process waiting at exit. What such a pass answers no longer matters.
    // GUI thread. Engines without work on the worker pool have nothing to stop.
    virtual void abandonPasses() { }
    // Load and warm the model. Never fails: an engine logs its own failure.
    virtual QCoro::Task<> prepare() = 0;
    // One live pass over the samples kept so far; count is the number recorded so far and offset
    // the time in seconds of the first kept sample. Never fails.
    virtual QCoro::Task<> transcribeLive(Samples samples, qint64 count, double offset) = 0;
    // The finished recording: the audio file and the same samples (possibly fewer, or none).
    // Throws ExportError with a user sentence, or the underlying error unchanged.
    virtual QCoro::Task<Transcription> transcribe(QString audioFile, Samples samples, StageCallback stage) = 0;
};

// The local Whisper engine as its owners see it: unloading is immediate.
class WhisperTranscribing : public Transcribing {
public:
    // Drops the model at once and clears the resident flag; a load still running is not cancelled.
    virtual void unload() = 0;
};

// The local Parakeet engine as its owners see it: unloading is awaited.
class ParakeetTranscribing : public Transcribing {
public:
    virtual QCoro::Task<> unload() = 0;
};

} // namespace tolvane
