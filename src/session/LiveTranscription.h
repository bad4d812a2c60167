#pragma once

#include "input/SpeechBuffer.h"
#include "speech/Transcribing.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace tolvane {

class SessionAudio;

// The live transcription of a recording: every 0.25 s, once a second of new speech is in, one
// live pass over the speech kept so far; one pass at a time. Passes of a series that was dropped
// end by themselves and never touch a later series. The kept speech (up to ten minutes, 38 MB)
// is put in one piece for the engine on a worker, and let go of there: the GUI thread only
// shares the recorder's blocks.
class LiveTranscription {
public:
    static constexpr int pauseMs = 250;
    static constexpr qint64 samplesPerPass = 16000; // a second of new speech

    LiveTranscription(SessionAudio& audio, std::shared_ptr<Transcribing> engine);
    // Drops the series: the loop ends and frees itself now; a pass in flight is abandoned.
    ~LiveTranscription();

    // A new series; one still running is dropped first.
    void start();
    bool isRunning() const { return m_run != nullptr; }
    // A pass of this series is being decoded.
    bool passInFlight() const;
    // The end of the stop: a pass in flight is abandoned, no further pass starts, and the loop is
    // awaited until it has ended.
    QCoro::Task<> finish();
    // The end of a cancel or quit: the loop ends now; the pass in flight is asked to stop and
    // nothing waits for it.
    void drop();

private:
    struct Run;
    static QCoro::Task<> loop(std::shared_ptr<Run> run, SessionAudio* audio, std::shared_ptr<Transcribing> engine);
    static QCoro::Task<> runPass(std::shared_ptr<Run> run, std::shared_ptr<Transcribing> engine,
        SpeechSamples speech, qint64 count, double offset);

    SessionAudio& m_audio;
    std::shared_ptr<Transcribing> m_engine;
    std::shared_ptr<Run> m_run;
    std::optional<QCoro::Task<>> m_loop;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
