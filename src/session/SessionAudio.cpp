#include "session/SessionAudio.h"

#include "diagnostics/PerfSuite.h"
#include "input/AudioInputDevice.h"
#include "input/SessionTones.h"

namespace tolvane {

SystemSessionAudio::SystemSessionAudio(std::function<ToneSettings()> settings) : m_toneSettings(std::move(settings)) { }

QCoro::Task<std::optional<QString>> SystemSessionAudio::missingInput()
{
    // A fed session records no microphone.
    if (isFed())
        co_return std::nullopt;
    co_return co_await AudioInputDevice::missingInput();
}

QCoro::Task<> SystemSessionAudio::applySessionInput(const QString& uid, bool raiseVolume)
{
    return AudioInputDevice::applySessionInput(uid, raiseVolume);
}

QCoro::Task<> SystemSessionAudio::restoreSessionInput()
{
    return AudioInputDevice::restoreSessionInput();
}

void SystemSessionAudio::restoreSessionInputBeforeExit()
{
    // A server that answers does so in a few milliseconds; a quit never waits longer on one that
    // does not, and the next launch puts back what it did not take.
    AudioInputDevice::restoreSessionInputBeforeExit(std::chrono::milliseconds(50));
}

void SystemSessionAudio::playTone(SessionTones::Tone tone)
{
    const ToneSettings settings = m_toneSettings ? m_toneSettings() : ToneSettings {};
    SessionTones::play(tone,
        SessionTones::PlaySettings {
            .enabled = settings.enabled,
            .volume = settings.volume,
            .theme = fromRawValue<SoundTheme>(settings.theme).value_or(SoundTheme::classic),
            .performanceRun = PerfSuite::isSpeechOrRecStartRun(),
        });
}

} // namespace tolvane
