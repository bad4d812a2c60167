#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <QString>
#include <optional>

namespace tolvane {

// Removal of the non-speech events that speech models write into their output: bracketed tags
// such as a silence or music tag, upper-case marker tokens with underscores, music-note runs.
// Characters are counted as grapheme clusters; upper case is tested scalar by scalar. All of
// these are pure and safe on any thread.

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
QList<TimedWord> cleanTimedWords(const QList<TimedWord>& words);
// Removes opener…closer groups whose inside is a noise tag; the first closer ends a group.
QString stripNoiseGroups(const QString& text, QChar opener, QChar closer);
// Whether the text as a whole is one noise tag, note run or marker token.
bool isWholeTextNoise(const QString& text);
// The transcript without noise tags, marker tokens and note runs, white space collapsed.
QString cleanTranscriptText(const QString& text);

} // namespace tolvane
