#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tolvane {

// Removal of the non-speech events that speech models write into their output: bracketed tags
// such as a silence or music tag, upper-case marker tokens with underscores, music-note runs.
// Characters are counted as grapheme clusters; upper case is tested scalar by scalar. All of
// these are pure and safe on any thread. A long clean-up (a stored transcript of hours) asks
// `stop` as it goes and throws CancelledError once it answers true.

enum class BracketKind { round, square };

// Trimmed, lower-cased, "_" and "-" as spaces, "." and "," deleted, white space collapsed.
QString normalizeNoiseText(const QString& text);
// The text inside a leading and trailing pair of [] or (), untrimmed; none otherwise.
std::optional<QString> bracketedInnerText(const QString& text);
// Whether the text between a pair of brackets names a non-speech event.
bool isNoiseTag(const QString& text);
// An all-capital token with an underscore, or a text that mentions blank and audio.
bool isMarkerToken(const QString& text);
// The index of the word that closes the bracket opened at start; only that kind nests.
std::optional<qsizetype> closingBracketIndex(const QList<TimedWord>& words, qsizetype start, BracketKind kind);
// Drops whole noise words and bracket tags spread over several words; keeps the rest unchanged.
QList<TimedWord> cleanTimedWords(const QList<TimedWord>& words, const std::function<bool()>& stop = {});
// Removes opener…closer groups whose inside is a noise tag; the first closer ends a group.
QString stripNoiseGroups(const QString& text, QChar opener, QChar closer, const std::function<bool()>& stop = {});
// Whether the text as a whole is one noise tag, note run or marker token.
bool isWholeTextNoise(const QString& text);
// The transcript without noise tags, marker tokens and note runs, white space collapsed.
QString cleanTranscriptText(const QString& text, const std::function<bool()>& stop = {});
// Where the text's first `count` characters end (a position in it), looking at no more of its
// beginning than that takes; -1 when it has fewer.
qsizetype endOfCharacters(QStringView text, qsizetype count);

} // namespace tolvane
