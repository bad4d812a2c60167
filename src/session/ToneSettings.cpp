#include "app/AppSettings.h"
#include "session/SessionAudio.h"

namespace tolvane {

// Apart from SessionAudio.cpp: the store and the tones each declare the sound theme.
ToneSettings toneSettings(const AppSettings& settings)
{
    return ToneSettings { settings.soundEnabled(), settings.soundVolume(), rawValue(settings.soundTheme()) };
}

} // namespace tolvane
