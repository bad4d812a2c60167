/*
 * Turns tables of partials into short tones and plays them one at a time. On the caller's thread
 * play() only checks the settings, finds the output and registers the exit routine; the rest runs
 * as a task on one serial queue. There toneSamples() renders the partials, wavData() wraps them,
 * the platform output makes a sound of the bytes, and that sound replaces the one held by
 * nowPlaying(). Because the holder is touched on that queue alone, it needs no lock. Preview sits
 * on top and spaces three tones through a scheduler.
 */
#include "input/SessionTones.h"

#include "app/SerialQueue.h"
#include "platform/AudioOutput.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QtEndian>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace tolvane::SessionTones {

namespace {

struct ThemeShape {
    bool saturate;
    double attackCap;
    // The share of its frequency a partial loses from first to last sample: with 0.08, a partial
    // of 112 Hz ends near 103 Hz.
    double glide;
    // Multiplied into the playback volume by playOnQueue(), not into the samples, so toneSamples()
    // returns them without it.
    double gain;
};

struct Partial {
    double frequency;
    double duration;
    // The peak the finished partial is scaled to, after envelope and saturation.
    double level;
    // Strength of the second harmonic against the fundamental; the third gets a fifth of it, so
    // 0.55 gives 0.11.
    double harmonic;
};

struct ToneShape {
    std::vector<Partial> partials;
    double pause; // between the first and the second partial
};

ThemeShape themeShape(SoundTheme theme)
{
    switch (theme) {
    case SoundTheme::classic: return { true, 0.004, 0.08, 1.0 };
    case SoundTheme::soft: return { false, 0.016, 0.03, 0.78 };
    case SoundTheme::click: return { true, 0.0015, 0.02, 0.9 };
    case SoundTheme::deep: return { true, 0.01, 0.11, 1.0 };
    }
    return { true, 0.004, 0.08, 1.0 };
}

ToneShape toneShape(int tone, SoundTheme theme)
{
    // Picks the row in the tables below, whose rows follow the declaration order of SoundTheme. A
    // theme added to the enum needs a row in every table, or the index runs past the end.
    const int t = int(theme);
    switch (tone) {
    case start: {
        static const ToneShape shapes[] = {
            { { { 112, 0.072, 0.62, 0.55 }, { 168, 0.096, 0.70, 0.34 } }, 0.028 },
            { { { 112, 0.072, 0.62, 0.22 }, { 168, 0.096, 0.50, 0.16 } }, 0.028 },
            { { { 148, 0.026, 0.50, 0.12 }, { 196, 0.030, 0.55, 0.10 } }, 0.018 },
            { { { 72, 0.12, 0.70, 0.70 }, { 98, 0.15, 0.76, 0.50 } }, 0.04 },
        };
        return shapes[t];
    }
    case stopAfterSpeech: {
        static const ToneShape shapes[] = {
            { { { 154, 0.06, 0.58, 0.32 }, { 92, 0.13, 0.72, 0.62 } }, 0.024 },
            { { { 154, 0.06, 0.46, 0.14 }, { 92, 0.13, 0.54, 0.28 } }, 0.024 },
            { { { 170, 0.024, 0.48, 0.10 }, { 118, 0.032, 0.52, 0.14 } }, 0.016 },
            { { { 90, 0.10, 0.64, 0.45 }, { 60, 0.18, 0.78, 0.72 } }, 0.036 },
        };
        return shapes[t];
    }
    case stopWithoutSpeech: {
        static const ToneShape shapes[] = {
            { { { 78, 0.11, 0.48, 0.16 } }, 0 },
            { { { 78, 0.11, 0.36, 0.08 } }, 0 },
            { { { 102, 0.038, 0.40, 0.08 } }, 0 },
            { { { 56, 0.16, 0.55, 0.30 } }, 0 },
        };
        return shapes[t];
    }
    // capture lands here, and so does any number without a case of its own.
    default: {
        static const ToneShape shapes[] = {
            { { { 136, 0.04, 0.34, 0.22 } }, 0 },
            { { { 136, 0.04, 0.26, 0.10 } }, 0 },
            { { { 156, 0.02, 0.32, 0.08 } }, 0 },
            { { { 84, 0.055, 0.40, 0.28 } }, 0 },
        };
        return shapes[t];
    }
    }
}

void renderPartial(const Partial& p, const ThemeShape& shape, std::vector<float>& out)
{
    const int n = int(kSampleRate * p.duration);
    const int count = std::max(n, 1);
    // i / d runs from 0 to 1 over the partial. For a single sample n - 1 would be zero, hence the
    // fixed 1.
    const double d = n < 3 ? 1.0 : double(n - 1);
    // Short partials get a short attack: 0.45 of 0.024 s allows 0.0108 s, so the click theme's cap
    // of 0.0015 s wins there.
    const double attack = std::min(0.45 * p.duration, shape.attackCap);
    // Dividing by 2.8 lets the envelope fall to exp(-2.8), about 0.06, by the end: 0.072 s with a
    // 0.004 s attack gives a tau of 0.068 / 2.8, about 0.024 s.
    const double tau = std::max(0.01, p.duration - attack) / 2.8;
    const double attackDivisor = std::max(1e-4, attack);
    std::vector<float> samples(count);
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / kSampleRate;
        const double omega = (1.0 - (i / d) * shape.glide) * p.frequency * 2.0 * std::numbers::pi;
        const double envelope = t < attack ? t / attackDivisor : std::exp(-(t - attack) / tau);
        // The phase is summed step by step because the frequency changes with i; sin(omega * t)
        // would bend the pitch further than glide says.
        phase += omega / kSampleRate;
        double s = std::sin(phase) + p.harmonic * std::sin(2 * phase) + 0.2 * p.harmonic * std::sin(3 * phase);
        if (shape.saturate)
            s = std::tanh(1.15 * s);
        samples[i] = float(envelope * s);
    }
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    // The floor keeps a partial whose samples are all zero from dividing by zero.
    const double scale = p.level / std::max(1e-4, double(peak));
    for (float s : samples)
        out.push_back(float(s * scale));
}

// Synthesis and the output's sound (which may connect to the audio server and wait for it) run
// here, in order, never on the caller's thread: a tone is asked for on the stop path.
SerialQueue& toneQueue()
{
    static SerialQueue queue(QStringLiteral("tones"));
    return queue;
}

std::atomic<bool> g_closed { false };
bool g_exitRoutineAdded = false; // GUI thread

// On the tone queue only.
std::unique_ptr<Sound>& nowPlaying()
{
    static std::unique_ptr<Sound> sound;
    return sound;
}

void stopOnQueue()
{
    if (auto& sound = nowPlaying()) {
        sound->stop();
        sound.reset();
    }
}

// With the application object: no tone starts after it, and the one playing stops before it goes.
void closeAtExit()
{
    // Raised before the sync, so tones still waiting in the queue return early and the stop is the
    // last task to touch the sound.
    g_closed = true;
    g_exitRoutineAdded = false;
    toneQueue().sync(stopOnQueue);
}

void playOnQueue(int tone, PlaySettings settings, const std::shared_ptr<AudioOutput>& output)
{
    if (g_closed)
        return;
    // The old sound plays on while the new one is made, and keeps playing if none can be made.
    auto sound = output->makeSound(wavData(toneSamples(tone, settings.theme)));
    if (!sound)
        return;
    sound->setVolume(float(settings.volume) * float(themeGain(settings.theme)));
    stopOnQueue();
    nowPlaying() = std::move(sound);
    nowPlaying()->play();
}

} // namespace

double themeGain(SoundTheme theme)
{
    return themeShape(theme).gain;
}

std::vector<float> toneSamples(int tone, SoundTheme theme)
{
    const ThemeShape shape = themeShape(theme);
    const ToneShape partials = toneShape(tone, theme);
    std::vector<float> out;
    for (size_t i = 0; i < partials.partials.size(); ++i) {
        renderPartial(partials.partials[i], shape, out);
        // Only the first gap is filled: a pause of 0.028 s becomes 1234 zero samples, the fraction
        // being cut off.
        if (i == 0 && partials.partials.size() > 1)
            out.insert(out.end(), size_t(partials.pause * kSampleRate), 0.0f);
    }
    return out;
}

QByteArray wavData(const std::vector<float>& samples)
{
    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray wav(44 + qsizetype(dataBytes), '\0');
    char* p = wav.data();
    auto put32 = [](char* at, quint32 v) { qToLittleEndian(v, at); };
    auto put16 = [](char* at, quint16 v) { qToLittleEndian(v, at); };
    std::memcpy(p, "RIFF", 4);
    // This size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // samples.
    put32(p + 4, dataBytes + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // The fields from here on describe 16-bit mono PCM, 2 bytes a frame and 88200 bytes a second.
    // Another sample format has to change them together with dataBytes and the loop below.
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, kSampleRate);
    put32(p + 28, kSampleRate * 2);
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    // Clamping comes before the cast, since a float outside the range of qint16 has no defined
    // conversion. 0.5 becomes 16000, and anything above 1 becomes 32000.
    for (size_t i = 0; i < samples.size(); ++i)
        put16(p + 44 + 2 * i, quint16(qint16(std::clamp(samples[i], -1.0f, 1.0f) * 32000.0f)));
    return wav;
}

void play(int tone, const PlaySettings& settings)
{
    if (!settings.enabled || settings.performanceRun)
        return;
    std::shared_ptr<AudioOutput> output = Platform::isInstalled() ? Platform::current().audioOutput : nullptr;
    if (!output)
        return;
    // Without an application object this step is skipped and tried again at the next call.
    // Clearing g_closed lets tones play again under a new application object after an earlier one
    // closed the queue.
    if (!g_exitRoutineAdded && QCoreApplication::instance()) {
        g_exitRoutineAdded = true;
        g_closed = false;
        qAddPostRoutine(closeAtExit);
    }
    toneQueue().async([tone, settings, output] { playOnQueue(tone, settings, output); });
}

void stopPlaying()
{
    // Waits its turn behind the tones already asked for, so those are started first and the last
    // of them is then stopped.
    toneQueue().sync(stopOnQueue);
}

void flush()
{
    toneQueue().drain();
}

void Preview::start(std::function<void(int tone)> playTone)
{
    cancel();
    playTone(SessionTones::start);
    // Both delays count from now, so the second gap is 0.82 - 0.36 = 0.46 s. Each callback holds
    // its own copy of playTone, as the parameter is gone by then.
    m_pending = {
        m_scheduler.after(0.36, [playTone] { playTone(stopAfterSpeech); }),
        m_scheduler.after(0.82, [playTone] { playTone(stopWithoutSpeech); }),
    };
}

// m_pending keeps the tokens of tones that have already played until the next start() or cancel(),
// so those are handed to the scheduler as well.
void Preview::cancel()
{
    for (const Scheduler::Token token : m_pending)
        m_scheduler.cancel(token);
    m_pending.clear();
}

} // namespace tolvane::SessionTones
