#include "support/SpeechFixture.h"

#include "support/Services.h"

#include <QFile>

namespace tolvane::test {

QString makeSpeechWav(const QString& dir, int sampleRate, int channels, const QString& text)
{
    const QString spoken = dir + "/spoken.wav";
    if (!QFile::exists(spoken) && runCommand({ "espeak-ng", "-w", spoken, text }) != 0)
        return {};
    const QString out = QStringLiteral("%1/speech-%2-%3.wav").arg(dir).arg(sampleRate).arg(channels);
    if (runCommand({ "sox", spoken, "-b", "16", "-r", QString::number(sampleRate), "-c", QString::number(channels), out }) != 0)
        return {};
    return out;
}

} // namespace tolvane::test
