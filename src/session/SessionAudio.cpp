#include "session/SessionAudio.h"

#include "app/AppSettings.h"
#include "diagnostics/PerfSuite.h"
#include "input/AudioInputDevice.h"
#include "input/SessionTones.h"

namespace tolvane {

SystemSessionAudio::SystemSessionAudio(AppSettings& settings) : m_settings(settings) { }

void SystemSessionAudio::applySessionInput(const QString& uid, bool raiseVolume)
{
    AudioInputDevice::applySessionInput(uid, raiseVolume);
}

void SystemSessionAudio::restoreSessionInput()
{
    AudioInputDevice::restoreSessionInput();
}

void SystemSessionAudio::playTone(int tone)
{
    SessionTones::play(tone,
        SessionTones::PlaySettings {
            .enabled = m_settings.soundEnabled(),
            .volume = m_settings.soundVolume(),
            .theme = m_settings.soundTheme(),
            .performanceRun = PerfSuite::isSpeechOrRecStartRun(),
        });
}

} // namespace tolvane
