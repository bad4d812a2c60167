#pragma once

#include <QString>

namespace tolvane::test {

// Speaks the text with espeak-ng into a WAV file in dir and converts it with sox to the given
// rate and channel count (16-bit). Answers the file's path, or an empty string on failure.
QString makeSpeechWav(const QString& dir, int sampleRate, int channels,
    const QString& text = QStringLiteral("Testing the microphone, one two three."));

} // namespace tolvane::test
