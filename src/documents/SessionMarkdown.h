#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <QString>
#include <optional>

namespace tolvane {

// session.md: the human-readable record of a session.
namespace SessionMarkdown {

// One capture as the Markdown and the paste text see it.
struct Section {
    qint64 index = 0;
    double commitOffset = 0; // seconds from the session start
    QString imagePath; // "frames/NN.png"
    QList<TimedWord> words;
    QList<TimedWord> closingNote;

    friend bool operator==(const Section& a, const Section& b)
    {
        return a.index == b.index && a.commitOffset == b.commitOffset && a.imagePath == b.imagePath
            && TimedWord::arraysEqual(a.words, b.words) && TimedWord::arraysEqual(a.closingNote, b.closingNote);
    }
};

// The document text, ending in exactly one line feed. words are sorted by start.
QString render(const QString& startedText, const QString& endedText, const std::optional<QString>& model,
    const QList<Section>& sections, const QList<TimedWord>& words, const std::optional<QString>& transcriptionError);

} // namespace SessionMarkdown

} // namespace tolvane
