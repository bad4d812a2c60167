#include "speech/TranscriptCleanup.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace tolvane {

namespace {

const QSet<QString>& noisePhrases()
{
    // A function-local static: built once, thread-safe.
    static const QSet<QString> phrases {
        "silence", "blank audio", "blankaudio", "music", "applause", "laughter", "laughing", "laughs",
        "laugh", "coughing", "cough", "coughs", "sneezing", "sneeze", "sniffling", "sniffle", "typing",
        "keyboard", "keyboard clacking", "clacking", "clicking", "click", "clicks", "mouse clicking",
        "rustling", "static", "noise", "background noise", "white noise", "inaudible", "indistinct",
        "unintelligible", "speaking in foreign language", "foreign language", "non english speech",
        "music playing", "door slamming", "beep", "beeping", "ringing", "phone ringing", "alarm",
        "crying", "sobbing", "sighing", "sigh", "breathing", "exhales", "inhales", "whistling",
        "humming", "singing", "crowd", "cheering", "chatter", "audience", "buzzing", "hum", "drums",
        "guitar", "piano", "song", "theme music", "intro music", "outro music", "no speech",
        "nospeech", "empty", "blank",
    };
    return phrases;
}

// Quarter note, eighth note, beamed eighths, beamed sixteenths.
bool isWordLevelNote(char32_t scalar) { return scalar >= 0x2669 && scalar <= 0x266C; }

bool allScalars(const QString& text, bool (*predicate)(char32_t))
{
    for (char32_t scalar : text.toUcs4()) {
        if (!predicate(scalar))
            return false;
    }
    return true;
}

bool isUpperOrUnderscore(char32_t scalar)
{
    if (scalar == U'_')
        return true;
    const auto category = QChar::category(scalar);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool hasWhiteSpace(const QString& text)
{
    for (QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

// At least 4 characters, an underscore, and nothing but capitals and underscores.
bool isCapitalUnderscoreToken(const QString& text)
{
    return characterCount(text) >= 4 && text.contains(QLatin1Char('_')) && allScalars(text, isUpperOrUnderscore);
}

bool mentionsBlankAudio(const QString& normalized)
{
    return normalized.contains(QLatin1String("blank")) && normalized.contains(QLatin1String("audio"));
}

QString collapseWhiteSpace(const QString& text)
{
    // Compiled once: a pattern made per call costs more than the split it serves.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace

QString normalizeNoiseText(const QString& text)
{
    QString s = text.trimmed().toLower();
    s.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    s.remove(QLatin1Char('.')).remove(QLatin1Char(','));
    return collapseWhiteSpace(s);
}

std::optional<QString> bracketedInnerText(const QString& text)
{
    if (characterCount(text) <= 1)
        return std::nullopt;
    const bool square = text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'));
    const bool round = text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'));
    if (!square && !round)
        return std::nullopt;
    return text.mid(1, text.size() - 2);
}

bool isNoiseTag(const QString& text)
{
    const QString n = normalizeNoiseText(text);
    if (n.isEmpty() || noisePhrases().contains(n) || mentionsBlankAudio(n))
        return true;
    if (n.contains(QLatin1String("clack")))
        return true;
    if (n.contains(QLatin1String("keyboard")) && (n.contains(QLatin1String("type")) || n.contains(QLatin1String("click"))))
        return true;
    if (n == QLatin1String("music") || n.startsWith(QLatin1String("music ")) || n.endsWith(QLatin1String(" music")))
        return true;
    if (allScalars(n, isWordLevelNote))
        return true;
    return isCapitalUnderscoreToken(text.trimmed());
}

bool isMarkerToken(const QString& text)
{
    return isCapitalUnderscoreToken(text) || mentionsBlankAudio(normalizeNoiseText(text));
}

std::optional<qsizetype> closingBracketIndex(const QList<TimedWord>& words, qsizetype start, BracketKind kind)
{
    const QLatin1String opener(kind == BracketKind::round ? "(" : "[");
    const QLatin1String closer(kind == BracketKind::round ? ")" : "]");
    int depth = 0;
    for (qsizetype i = start; i < words.size(); ++i) {
        const QString t = words[i].text.trimmed();
        if (t == opener || (i == start && (t == QLatin1String("[") || t == QLatin1String("(")))) {
            ++depth;
        } else if (t == closer) {
            if (--depth == 0)
                return i;
        }
    }
    return std::nullopt;
}

QList<TimedWord> cleanTimedWords(const QList<TimedWord>& words)
{
    if (words.isEmpty())
        return words;
    QList<TimedWord> kept;
    kept.reserve(words.size());
    qsizetype i = 0;
    while (i < words.size()) {
        const QString t = words[i].text.trimmed();
        bool alone = false; // the word alone is noise
        if (!t.isEmpty()) {
            if (allScalars(t, isWordLevelNote))
                alone = true;
            else if (const auto inner = bracketedInnerText(t))
                alone = isNoiseTag(*inner);
            else if (isCapitalUnderscoreToken(t))
                alone = true;
            else if (!hasWhiteSpace(t))
                alone = mentionsBlankAudio(normalizeNoiseText(t));
        }
        if (alone) {
            ++i;
            continue;
        }
        if (t == QLatin1String("[") || t == QLatin1String("(")) {
            const auto kind = t == QLatin1String("(") ? BracketKind::round : BracketKind::square;
            if (const auto e = closingBracketIndex(words, i, kind)) {
                QStringList inner;
                for (qsizetype j = i + 1; j < *e; ++j) {
                    const QString piece = words[j].text.trimmed();
                    if (!piece.isEmpty())
                        inner << piece;
                }
                if (isNoiseTag(inner.join(QLatin1Char(' ')))) {
                    i = *e + 1;
                    continue;
                }
            }
        }
        kept.append(words[i]);
        ++i;
    }
    return kept;
}

QString stripNoiseGroups(const QString& text, QChar opener, QChar closer)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == opener) {
            const qsizetype close = text.indexOf(closer, i + 1);
            if (close >= 0 && isNoiseTag(text.mid(i + 1, close - i - 1))) {
                i = close + 1;
                continue;
            }
        }
        out.append(text[i]);
        ++i;
    }
    return out;
}

bool isWholeTextNoise(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (allScalars(t, isWordLevelNote))
        return true;
    if (const auto inner = bracketedInnerText(t))
        return isNoiseTag(*inner);
    if (!hasWhiteSpace(t))
        return isMarkerToken(t);
    return false;
}

QString cleanTranscriptText(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QString s = stripNoiseGroups(stripNoiseGroups(text, QLatin1Char('['), QLatin1Char(']')),
        QLatin1Char('('), QLatin1Char(')'));
    QString r;
    if (!isWholeTextNoise(s)) {
        static const QRegularExpression blankAudio(QStringLiteral("\\bBLANK_AUDIO\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        static const QRegularExpression noSpeech(QStringLiteral("\\bNO_SPEECH\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        r = s;
        r.replace(blankAudio, QStringLiteral(" ")).replace(noSpeech, QStringLiteral(" "));
    }
    // The text-level class differs from the word-level set: U+266A…U+266D, no quarter note.
    static const QRegularExpression notes(QStringLiteral("[\\x{266A}\\x{266B}\\x{266C}\\x{266D}]+"));
    r.replace(notes, QStringLiteral(" "));
    return collapseWhiteSpace(r);
}

} // namespace tolvane
