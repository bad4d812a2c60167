/*
 * Makes speech recordings for tests by running two command-line tools in turn, one to speak and
 * one to convert.
 */
#include "support/SpeechFixture.h"

#include <QFile>
#include <QProcess>

namespace tolvane::test {

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // A program that cannot start, overruns 30 seconds, crashes or exits non-zero counts as
    // failure.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QString makeSpeechWav(const QString& dir, int sampleRate, int channels, const QString& text)
{
    const QString spoken = dir + "/spoken.wav";
    // An existing spoken.wav is reused whatever the text, so each text needs its own dir.
    if (!QFile::exists(spoken) && !run("espeak-ng", { "-w", spoken, text }))
        return {};
    const QString out = QStringLiteral("%1/speech-%2-%3.wav").arg(dir).arg(sampleRate).arg(channels);
    if (!run("sox", { spoken, "-b", "16", "-r", QString::number(sampleRate), "-c", QString::number(channels), out }))
        return {};
    return out;
}

} // namespace tolvane::test
