// The clean-up over words and text of any shape: the input's lines are the words (as an engine or
// a server hands them over), the whole input the text. Short inputs are also held to the rules
// written out plainly, so the one-pass walk may never answer differently.
#include "fuzz/FuzzTarget.h"
#include "speech/TranscriptCleanup.h"
#include "support/PlainCleanup.h"

using namespace tolvane;

TOLVANE_FUZZ_TARGET(TranscriptCleanup)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    QList<TimedWord> words;
    for (const QString& line : text.split(QLatin1Char('\n')))
        words.append({ line, double(words.size()), double(words.size()) + 0.5 });
    const QList<TimedWord> kept = cleanTimedWords(words);
    // Kept words are the words themselves, in their order.
    qsizetype at = 0;
    for (const TimedWord& word : kept) {
        while (at < words.size() && !(words[at] == word))
            ++at;
        FUZZ_CHECK(at < words.size());
        ++at;
    }
    const QString cleaned = cleanTranscriptText(text);
    FUZZ_CHECK(cleaned == cleaned.trimmed());
    if (size <= 2048) {
        FUZZ_CHECK(kept == test::cleanWordsPlainly(words));
        FUZZ_CHECK(stripNoiseGroups(text, u'[', u']') == test::stripGroupsPlainly(text, u'[', u']'));
        FUZZ_CHECK(stripNoiseGroups(text, u'(', u')') == test::stripGroupsPlainly(text, u'(', u')'));
    }
    return 0;
}
