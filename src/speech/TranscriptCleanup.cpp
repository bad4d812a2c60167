#include "speech/TranscriptCleanup.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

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

// Runs of white space (as trimming sees it) become one space; none at the ends.
QString collapseSpaces(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(QLatin1Char(' '));
        pendingSpace = false;
        out.append(c);
    }
    return out;
}

QString collapseWhiteSpace(const QString& text)
{
    // Compiled once: a pattern made per call costs more than the split it serves.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(space, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

// Answers isNoiseTag for many ranges of one text in time linear in the text over all the questions:
// a run of brackets asks about thousands of nested or overlapping ranges. The normalized text is
// made once; a question reads its range's ends, the places where the sought words occur, and
// only the start of its range up to the first character that settles it, which is at the latest
// the next bracket (or, between words, the next space).
class NoiseRanges {
public:
    // Ranges start and end only at these positions of the text, given in ascending order.
    NoiseRanges(const QString& text, QList<qsizetype> marks);
    // Whether text.mid(from, to - from) is a noise tag.
    bool isNoise(qsizetype from, qsizetype to) const;

private:
    enum Sought { blank, audio, clack, keyboard, type, click, soughtCount };
    qsizetype normalizedAt(qsizetype position) const;
    bool occursWithin(Sought word, qsizetype from, qsizetype to) const;
    bool isCapitalUnderscoreRange(qsizetype from, qsizetype to) const;

    const QString& m_text;
    QList<qsizetype> m_marks;
    QList<qsizetype> m_normalizedAtMark;
    // Lower-cased; "_", "-" and runs of white space as one space; "." and "," deleted. A range of
    // the text normalizes to its slice of this, less a space at either end.
    QString m_normalized;
    std::array<QList<qsizetype>, soughtCount> m_occurrences;
};

constexpr qsizetype kLongestNoisePhrase = 40;

NoiseRanges::NoiseRanges(const QString& text, QList<qsizetype> marks)
    : m_text(text), m_marks(std::move(marks))
{
    m_normalizedAtMark.reserve(m_marks.size());
    m_normalized.reserve(text.size());
    const auto add = [this](QChar c) {
        if (c == u'.' || c == u',')
            return;
        if (c == u'_' || c == u'-' || c.isSpace()) {
            if (m_normalized.isEmpty() || m_normalized.back() != u' ')
                m_normalized.append(u' ');
            return;
        }
        m_normalized.append(c);
    };
    // Lower-casing goes character by character; where it changes the length (U+0130 does), each
    // scalar is lowered on its own so positions still line up.
    const QString lower = text.toLower();
    const bool sameLength = lower.size() == text.size();
    qsizetype mark = 0;
    for (qsizetype i = 0; i < text.size();) {
        for (; mark < m_marks.size() && m_marks[mark] <= i; ++mark)
            m_normalizedAtMark.append(m_normalized.size());
        if (sameLength) {
            add(lower[i]);
            ++i;
            continue;
        }
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        for (QChar c : text.mid(i, width).toLower())
            add(c);
        i += width;
    }
    for (; mark < m_marks.size(); ++mark)
        m_normalizedAtMark.append(m_normalized.size());

    static const std::array<QLatin1StringView, soughtCount> sought { QLatin1StringView("blank"),
        QLatin1StringView("audio"), QLatin1StringView("clack"), QLatin1StringView("keyboard"), QLatin1StringView("type"),
        QLatin1StringView("click") };
    for (int k = 0; k < soughtCount; ++k) {
        for (qsizetype at = m_normalized.indexOf(sought[k]); at >= 0; at = m_normalized.indexOf(sought[k], at + 1))
            m_occurrences[k].append(at);
    }
}

qsizetype NoiseRanges::normalizedAt(qsizetype position) const
{
    const auto it = std::lower_bound(m_marks.cbegin(), m_marks.cend(), position);
    Q_ASSERT(it != m_marks.cend() && *it == position);
    return m_normalizedAtMark[it - m_marks.cbegin()];
}

bool NoiseRanges::occursWithin(Sought word, qsizetype from, qsizetype to) const
{
    static constexpr qsizetype lengths[soughtCount] = { 5, 5, 5, 8, 4, 5 };
    const QList<qsizetype>& starts = m_occurrences[word];
    const auto it = std::lower_bound(starts.cbegin(), starts.cend(), from);
    return it != starts.cend() && *it + lengths[word] <= to;
}

// The range trimmed has at least 4 characters, an underscore, and only capitals and underscores.
bool NoiseRanges::isCapitalUnderscoreRange(qsizetype from, qsizetype to) const
{
    qsizetype start = from;
    while (start < to && m_text[start].isSpace())
        ++start;
    qsizetype end = start;
    bool underscore = false;
    while (end < to) {
        const bool pair = m_text[end].isHighSurrogate() && end + 1 < to && m_text[end + 1].isLowSurrogate();
        const char32_t scalar = pair ? QChar::surrogateToUcs4(m_text[end], m_text[end + 1]) : m_text[end].unicode();
        if (!isUpperOrUnderscore(scalar))
            break;
        underscore = underscore || scalar == U'_';
        end += pair ? 2 : 1;
    }
    qsizetype rest = end;
    while (rest < to && m_text[rest].isSpace())
        ++rest;
    return rest == to && underscore && characterCount(m_text.mid(start, end - start)) >= 4;
}

bool NoiseRanges::isNoise(qsizetype from, qsizetype to) const
{
    qsizetype start = normalizedAt(from);
    qsizetype end = normalizedAt(to);
    if (start < end && m_normalized[start] == u' ')
        ++start;
    if (end > start && m_normalized[end - 1] == u' ')
        --end;
    if (start >= end)
        return true;
    const QStringView n = QStringView(m_normalized).mid(start, end - start);
    if (n.size() <= kLongestNoisePhrase && noisePhrases().contains(n.toString()))
        return true;
    if (occursWithin(blank, start, end) && occursWithin(audio, start, end))
        return true;
    if (occursWithin(clack, start, end))
        return true;
    if (occursWithin(keyboard, start, end) && (occursWithin(type, start, end) || occursWithin(click, start, end)))
        return true;
    if (n == u"music" || n.startsWith(u"music ") || n.endsWith(u" music"))
        return true;
    // The notes are single code units; the first other one settles it.
    qsizetype k = start;
    while (k < end && isWordLevelNote(m_normalized[k].unicode()))
        ++k;
    if (k == end)
        return true;
    return isCapitalUnderscoreRange(from, to);
}

} // namespace

QString normalizeNoiseText(const QString& text)
{
    QString s = text.trimmed().toLower();
    s.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    s.remove(QLatin1Char('.')).remove(QLatin1Char(','));
    return collapseSpaces(s);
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
    const qsizetype count = words.size();
    QStringList pieces;
    pieces.reserve(count);
    for (const TimedWord& word : words)
        pieces << word.text.trimmed();

    // Each opener's closer, found in one walk; only an opener's own kind nests.
    QList<qsizetype> closerOf(count, -1);
    QList<qsizetype> squares, rounds;
    bool anyPair = false;
    for (qsizetype j = 0; j < count; ++j) {
        const QString& t = pieces[j];
        if (t == QLatin1String("["))
            squares.append(j);
        else if (t == QLatin1String("("))
            rounds.append(j);
        else if (t == QLatin1String("]") && !squares.isEmpty())
            closerOf[squares.takeLast()] = j, anyPair = true;
        else if (t == QLatin1String(")") && !rounds.isEmpty())
            closerOf[rounds.takeLast()] = j, anyPair = true;
    }

    // The insides of all pairs are asked about as ranges of the words joined by one space.
    QString joined;
    QList<qsizetype> startOf(count), endOf(count);
    std::optional<NoiseRanges> insides;
    if (anyPair) {
        for (qsizetype j = 0; j < count; ++j) {
            if (!pieces[j].isEmpty()) {
                if (!joined.isEmpty())
                    joined.append(QLatin1Char(' '));
                startOf[j] = joined.size();
                joined.append(pieces[j]);
            } else {
                startOf[j] = joined.size();
            }
            endOf[j] = joined.size();
        }
        QList<qsizetype> marks;
        for (qsizetype j = 0; j < count; ++j) {
            if (closerOf[j] >= 0)
                marks << endOf[j] << startOf[closerOf[j]];
        }
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        insides.emplace(joined, std::move(marks));
    }

    QList<TimedWord> kept;
    kept.reserve(count);
    qsizetype i = 0;
    while (i < count) {
        const QString& t = pieces[i];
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
        // A tag spread over several words: everything from the opener to its closer goes.
        if (const qsizetype e = closerOf[i]; e >= 0 && insides->isNoise(endOf[i], startOf[e])) {
            i = e + 1;
            continue;
        }
        kept.append(words[i]);
        ++i;
    }
    return kept;
}

QString stripNoiseGroups(const QString& text, QChar opener, QChar closer)
{
    // The first closer after an opener, looked for again only once the walk has passed it.
    qsizetype close = 0;
    bool looked = false;
    const auto closerAfter = [&](qsizetype i) {
        if (!looked || (close >= 0 && close <= i))
            close = text.indexOf(closer, i + 1);
        looked = true;
        return close;
    };
    // The insides of all groups are asked about as ranges of the one text.
    QList<qsizetype> marks;
    for (qsizetype i = text.indexOf(opener); i >= 0 && closerAfter(i) >= 0; i = text.indexOf(opener, i + 1))
        marks << i + 1 << close;
    if (marks.isEmpty())
        return text;
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    const NoiseRanges insides(text, std::move(marks));

    looked = false;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == opener) {
            if (const qsizetype e = closerAfter(i); e > i && insides.isNoise(i + 1, e)) {
                i = e + 1;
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
