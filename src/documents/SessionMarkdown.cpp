/*
 * Builds the Markdown text of a session as a list of lines: a header, then one block per section,
 * then any transcription error. Each block adds an empty string after itself, which the final join
 * turns into the blank line between blocks and the newline at the end.
 */
#include "documents/SessionMarkdown.h"

#include "app/Formatters.h"

#include <QStringList>

namespace tolvane::SessionMarkdown {

QString render(const QString& startedText, const QString& endedText, const std::optional<QString>& model,
    const QList<Section>& sections, const QList<TimedWord>& words, const std::optional<QString>& transcriptionError)
{
    QStringList lines { QStringLiteral("# tolvane"), QString(), QStringLiteral("Started: ") + startedText,
        QStringLiteral("Ended: ") + endedText };
    if (model)
        lines << QStringLiteral("Model: ") + *model;
    lines << QString();

    for (const Section& section : sections) {
        const QString wordsText = TimedWord::joinedText(section.words);
        const QString closingText = TimedWord::joinedText(section.closingNote);
        // A section without any text gets no heading, but its image is still written below.
        if (!wordsText.isEmpty() || !closingText.isEmpty()) {
            lines << QStringLiteral("## %1 \u00B7 %2").arg(section.index).arg(formatElapsed(section.commitOffset))
                  << QString();
        }
        lines << QStringLiteral("![%1](%2)").arg(section.index).arg(section.imagePath) << QString();
        if (!wordsText.isEmpty())
            lines << wordsText << QString();
        if (!closingText.isEmpty())
            lines << QStringLiteral("Closing note:") << QString() << closingText << QString();
    }
    // The full word list is used only when there are no sections; otherwise the text comes from
    // the sections alone.
    if (sections.isEmpty()) {
        const QString transcript = TimedWord::joinedText(words);
        if (!transcript.isEmpty())
            lines << transcript << QString();
    }
    if (transcriptionError && !transcriptionError->isEmpty())
        lines << QStringLiteral("Transcription failed: ") + *transcriptionError << QString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace tolvane::SessionMarkdown
