#pragma once

// The clean-up's bracket rules written out plainly, one walk to the closer per opener: slow on
// long runs, but the answer the clean-up must give however it finds the closers. Header-only:
// the fuzz targets use it too.
#include "speech/TranscriptCleanup.h"

#include <QStringList>

namespace tolvane::test {

inline QList<TimedWord> cleanWordsPlainly(const QList<TimedWord>& words)
{
    QList<TimedWord> kept;
    for (qsizetype i = 0; i < words.size();) {
        const QString t = words[i].text.trimmed();
        if (cleanTimedWords({ words[i] }).isEmpty()) { // the word alone is noise
            ++i;
            continue;
        }
        if (t == QLatin1String("[") || t == QLatin1String("(")) {
            const auto kind = t == QLatin1String("(") ? BracketKind::round : BracketKind::square;
            if (const auto e = closingBracketIndex(words, i, kind)) {
                QStringList inner;
                for (qsizetype j = i + 1; j < *e; ++j) {
                    if (!words[j].text.trimmed().isEmpty())
                        inner << words[j].text.trimmed();
                }
                if (isNoiseTag(inner.join(QLatin1Char(' ')))) {
                    i = *e + 1;
                    continue;
                }
            }
        }
        kept.append(words[i++]);
    }
    return kept;
}

inline QString stripGroupsPlainly(const QString& text, QChar opener, QChar closer)
{
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == opener) {
            const qsizetype close = text.indexOf(closer, i + 1);
            if (close >= 0 && isNoiseTag(text.mid(i + 1, close - i - 1))) {
                i = close + 1;
                continue;
            }
        }
        out.append(text[i++]);
    }
    return out;
}

} // namespace tolvane::test
