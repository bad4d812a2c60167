#include "speech/TranscriptCleanup.h"

#include "platform/Cancellation.h"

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

// Scalar by scalar up to the first that fails, never converting a long text whole; a lone
// surrogate is read as U+FFFD.
bool allScalars(QStringView text, bool (*predicate)(char32_t))
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        else if (text[i].isSurrogate())
            scalar = QChar::ReplacementCharacter;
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
    return text.contains(QLatin1Char('_')) && allScalars(text, isUpperOrUnderscore) && endOfCharacters(text, 4) >= 0;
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

// How many characters a long walk passes between two looks at its stop.
constexpr qsizetype kStopStride = 64 * 1024;

// Asks the stop once per stride of characters walked past.
class StopLooks {
public:
    explicit StopLooks(const std::function<bool()>& stop) : m_stop(stop) { }
    void at(qsizetype position)
    {
        if (position < m_next)
            return;
        throwIfStopped(m_stop);
        m_next = position + kStopStride;
    }

private:
    const std::function<bool()>& m_stop;
    qsizetype m_next = 0;
};

// What the pattern \s matches with Unicode properties: what QChar takes for space, and U+180E.
bool isPatternSpace(QChar c) { return c.isSpace() || c.unicode() == 0x180E; }

// The runs between white space joined by one space. A walk rather than a split on \s+, which
// held a long transcript for seconds without a look at the stop.
QString collapseWhiteSpace(const QString& text, const std::function<bool()>& stop)
{
    StopLooks looks(stop);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        looks.at(i);
        while (i < text.size() && isPatternSpace(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !isPatternSpace(text[i]) && i - start < kStopStride)
            ++i;
        if (i == start)
            break;
        // A run longer than a stride goes on without a space.
        if (!out.isEmpty() && start > 0 && isPatternSpace(text[start - 1]))
            out.append(QLatin1Char(' '));
        out.append(text.constData() + start, i - start);
    }
    return out;
}

// Answers isNoiseTag for many ranges of one text in time linear in the text over all the questions:
// a run of brackets asks about thousands of nested or overlapping ranges. The normalized text is
// made once; a question reads its range's ends, the places where the sought words occur, and
// only the start of its range up to the first character that settles it, which is at the latest
// the next bracket (or, between words, the next space).
class NoiseRanges {
public:
    // Ranges start and end only at these positions of the text, given in ascending order.
    NoiseRanges(const QString& text, QList<qsizetype> marks, const std::function<bool()>& stop);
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

NoiseRanges::NoiseRanges(const QString& text, QList<qsizetype> marks, const std::function<bool()>& stop)
    : m_text(text), m_marks(std::move(marks))
{
    StopLooks looks(stop);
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
    // Lower-casing goes character by character, a stride at a time (the stop is asked between
    // strides); where it changes the length (U+0130 does), each scalar is lowered on its own so
    // positions still line up.
    qsizetype mark = 0;
    for (qsizetype from = 0; from < text.size();) {
        looks.at(from);
        qsizetype to = std::min(text.size(), from + kStopStride);
        if (to < text.size() && text[to - 1].isHighSurrogate())
            ++to; // never between the halves of a pair
        const QString lower = text.mid(from, to - from).toLower();
        const bool sameLength = lower.size() == to - from;
        for (qsizetype i = from; i < to;) {
            for (; mark < m_marks.size() && m_marks[mark] <= i; ++mark)
                m_normalizedAtMark.append(m_normalized.size());
            if (sameLength) {
                add(lower[i - from]);
                ++i;
                continue;
            }
            const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
            for (QChar c : text.mid(i, width).toLower())
                add(c);
            i += width;
        }
        from = to;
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
    return rest == to && underscore && endOfCharacters(QStringView(m_text).mid(start, end - start), 4) >= 0;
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

qsizetype endOfCharacters(QStringView text, qsizetype count)
{
    if (count <= 0)
        return 0;
    // A boundary finder reads its whole text when made, so it is handed a beginning, longer each
    // round. A boundary inside a beginning depends only on what precedes it and the character
    // after it: it is the whole text's own, except at the beginning's end, where the last
    // character may go on.
    qsizetype length = std::min(text.size(), 4 * count + 16);
    while (true) {
        if (length < text.size() && text[length - 1].isHighSurrogate())
            ++length; // never between the halves of a pair
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), length);
        qsizetype seen = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            if (at == length && length < text.size())
                break;
            if (++seen == count)
                return at;
        }
        if (length == text.size())
            return -1;
        length = std::min(text.size(), 2 * length);
    }
}

std::optional<QString> bracketedInnerText(const QString& text)
{
    if (endOfCharacters(text, 2) < 0)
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

QList<TimedWord> cleanTimedWords(const QList<TimedWord>& words, const std::function<bool()>& stop)
{
    if (words.isEmpty())
        return words;
    const qsizetype count = words.size();
    // The stop is looked at once per stride of the words' characters walked past.
    StopLooks looks(stop);
    qsizetype walked = 0;
    const auto pass = [&](const QString& text) {
        walked += text.size() + 1;
        looks.at(walked);
    };
    QStringList pieces;
    pieces.reserve(count);
    for (const TimedWord& word : words) {
        pass(word.text);
        pieces << word.text.trimmed();
    }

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
            pass(pieces[j]);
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
        insides.emplace(joined, std::move(marks), stop);
    }

    QList<TimedWord> kept;
    kept.reserve(count);
    qsizetype i = 0;
    while (i < count) {
        const QString& t = pieces[i];
        pass(t);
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

QString stripNoiseGroups(const QString& text, QChar opener, QChar closer, const std::function<bool()>& stop)
{
    StopLooks looks(stop);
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
    for (qsizetype i = text.indexOf(opener); i >= 0 && closerAfter(i) >= 0; i = text.indexOf(opener, i + 1)) {
        looks.at(i);
        marks << i + 1 << close;
    }
    if (marks.isEmpty())
        return text;
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    const NoiseRanges insides(text, std::move(marks), stop);

    looked = false;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    StopLooks walk(stop);
    while (i < text.size()) {
        walk.at(i);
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

QString cleanTranscriptText(const QString& text, const std::function<bool()>& stop)
{
    if (text.isEmpty())
        return text;
    const QString s = stripNoiseGroups(stripNoiseGroups(text, QLatin1Char('['), QLatin1Char(']'), stop),
        QLatin1Char('('), QLatin1Char(')'), stop);
    throwIfStopped(stop);
    QString r;
    if (!isWholeTextNoise(s)) {
        throwIfStopped(stop);
        static const QRegularExpression blankAudio(QStringLiteral("\\bBLANK_AUDIO\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        static const QRegularExpression noSpeech(QStringLiteral("\\bNO_SPEECH\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        r = s;
        r.replace(blankAudio, QStringLiteral(" ")).replace(noSpeech, QStringLiteral(" "));
    }
    // The text-level class differs from the word-level set: U+266A…U+266D, no quarter note.
    static const QRegularExpression notes(QStringLiteral("[\\x{266A}\\x{266B}\\x{266C}\\x{266D}]+"));
    throwIfStopped(stop);
    r.replace(notes, QStringLiteral(" "));
    return collapseWhiteSpace(r, stop);
}

} // namespace tolvane
