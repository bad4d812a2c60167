#pragma once

#include "app/Scheduler.h"
#include "app/SettingsEnums.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

namespace tolvane {

// Short tones synthesised when played: a few decaying partials at 44.1 kHz shaped by the sound
// theme, wrapped as an in-memory WAV and played at the user's volume. A new tone stops the one
// still playing, so tones never overlap.
namespace SessionTones {

enum Tone : int {
    start = 0,
    stopAfterSpeech = 1,
    stopWithoutSpeech = 2, // also a cancel
    capture = 3, // a capture taken or a markup group committed
};

inline constexpr int kSampleRate = 44100;

struct PlaySettings {
    bool enabled = true;
    double volume = 0.7; // 0…1
    SoundTheme theme = SoundTheme::classic;
    bool performanceRun = false; // a speech or recording-start performance run keeps quiet
};

double themeGain(SoundTheme theme);
std::vector<float> toneSamples(int tone, SoundTheme theme);
QByteArray wavData(const std::vector<float>& samples);
// Plays on the platform's audio output; nothing at all (not even synthesis) when off. Returns at
// once: the tone is made and started on a thread of its own, tones in the order asked.
void play(int tone, const PlaySettings& settings);
// Stops the tone now playing, if any, and waits for it.
void stopPlaying();
// Waits until every tone asked for so far has been started.
void flush();

// The theme picker's preview: tone 0 at once, tone 1 0.36 s later, tone 2 0.46 s after that.
// Starting a new preview cancels the previous one before its later tones play.
class Preview {
public:
    explicit Preview(Scheduler& scheduler = Scheduler::main()) : m_scheduler(scheduler) { }
    void start(std::function<void(int tone)> playTone);
    void cancel();

private:
    Scheduler& m_scheduler;
    std::vector<Scheduler::Token> m_pending;
};

} // namespace SessionTones
} // namespace tolvane
