#include "app/SecretMask.h"

#include <QMutex>
#include <QSet>
#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

struct SentSecrets {
    QMutex mutex;
    QSet<QString> secrets;
};

SentSecrets& sentSecrets()
{
    static SentSecrets instance;
    return instance;
}

const QString kRedacted = QStringLiteral("<redacted>");

// How many layers of escaping are taken off: a JSON answer quoted inside another one, with a
// percent-encoded address inside that, is three; servers that pass errors on quote them once more.
constexpr int kDecodingLevels = 4;

// Past those layers, a key is still found by its letters and digits, which every escape keeps:
// each run of them as it stands in the key, in the key's order, and between two runs at most this
// many characters for each character of the key between them, whatever they hold (the longest
// escape of one character, "&DiacriticalGrave;" or "\/" quoted in JSON four layers deep, fits).
// A key with fewer letters and digits, or with them mostly alone between other characters, would
// be found by chance in an ordinary answer, and is found by its decoded forms only.
constexpr qsizetype kEscapeLength = 20;
constexpr qsizetype kLeastLettersAndDigits = 12;
constexpr qsizetype kLettersAndDigitsPerRun = 3;

// A text with one layer of escapes taken off. Each of its UTF-16 units came from a run of the
// text it was decoded from, and the runs follow one another without gaps: unit i's run begins at
// starts[i] and ends where the next unit's run with a later start begins. Both units of a
// surrogate pair made by one escape begin at the same place. starts has one more entry, the
// source's length.
struct Decoded {
    QString text;
    std::vector<qsizetype> starts;

    qsizetype runEnd(qsizetype unit) const
    {
        const qsizetype begin = starts[size_t(unit)];
        size_t next = size_t(unit) + 1;
        while (starts[next] == begin)
            ++next;
        return starts[next];
    }
    // The source run a range of units came from.
    std::pair<qsizetype, qsizetype> source(qsizetype from, qsizetype to) const
    {
        return { starts[size_t(from)], runEnd(to - 1) };
    }
};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The value of count hex digits at the position, or -1.
int hexAt(const QString& text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isScalarValue(char32_t code)
{
    return code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// A JSON escape at the position (a backslash there): its unit and length.
std::optional<std::pair<char16_t, int>> jsonEscape(const QString& text, qsizetype at)
{
    if (at + 1 >= text.size())
        return std::nullopt;
    switch (text[at + 1].unicode()) {
    case '"':
    case '\\':
    case '/':
        return std::pair { char16_t(text[at + 1].unicode()), 2 };
    case 'b':
        return std::pair { u'\b', 2 };
    case 'f':
        return std::pair { u'\f', 2 };
    case 'n':
        return std::pair { u'\n', 2 };
    case 'r':
        return std::pair { u'\r', 2 };
    case 't':
        return std::pair { u'\t', 2 };
    case 'u': {
        const int code = hexAt(text, at + 2, 4);
        if (code < 0)
            return std::nullopt;
        return std::pair { char16_t(code), 6 };
    }
    default:
        return std::nullopt;
    }
}

// One character percent-encoded as UTF-8 at the position (a "%" there): it and its length.
std::optional<std::pair<char32_t, int>> percentEscape(const QString& text, qsizetype at)
{
    const int lead = text[at] == u'%' ? hexAt(text, at + 1, 2) : -1;
    if (lead < 0)
        return std::nullopt;
    int count = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        count = 1;
        code = char32_t(lead);
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        code = char32_t(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        code = char32_t(lead & 0x0F);
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        code = char32_t(lead & 0x07);
    } else {
        return std::nullopt;
    }
    for (int i = 1; i < count; ++i) {
        const qsizetype position = at + 3 * i;
        const int next = position < text.size() && text[position] == u'%' ? hexAt(text, position + 1, 2) : -1;
        if (next < 0x80 || next > 0xBF)
            return std::nullopt;
        code = (code << 6) | char32_t(next & 0x3F);
    }
    const char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code < least[count] || !isScalarValue(code))
        return std::nullopt;
    return std::pair { code, 3 * count };
}

// An HTML character reference at the position (a "&" there): the character and its length.
std::optional<std::pair<char32_t, int>> characterReference(const QString& text, qsizetype at)
{
    // Every named reference of HTML for a character of ASCII (an HTML5 encoder writes "&sol;").
    static const std::pair<const char*, char32_t> named[] = {
        { "Tab", '\t' }, { "NewLine", '\n' }, { "excl", '!' }, { "quot", '"' }, { "QUOT", '"' }, { "num", '#' },
        { "dollar", '$' }, { "percnt", '%' }, { "amp", '&' }, { "AMP", '&' }, { "apos", '\'' }, { "lpar", '(' },
        { "rpar", ')' }, { "ast", '*' }, { "midast", '*' }, { "plus", '+' }, { "comma", ',' }, { "period", '.' },
        { "sol", '/' }, { "colon", ':' }, { "semi", ';' }, { "lt", '<' }, { "LT", '<' }, { "equals", '=' },
        { "gt", '>' }, { "GT", '>' }, { "quest", '?' }, { "commat", '@' }, { "lsqb", '[' }, { "lbrack", '[' },
        { "bsol", '\\' }, { "rsqb", ']' }, { "rbrack", ']' }, { "Hat", '^' }, { "lowbar", '_' },
        { "UnderBar", '_' }, { "grave", '`' }, { "DiacriticalGrave", '`' }, { "lcub", '{' }, { "lbrace", '{' },
        { "verbar", '|' }, { "vert", '|' }, { "VerticalLine", '|' }, { "rcub", '}' }, { "rbrace", '}' },
    };
    constexpr qsizetype kLongestName = 16; // "DiacriticalGrave"
    qsizetype end = at + 1;
    while (end < text.size() && end - (at + 1) < kLongestName && isAsciiLetterOrDigit(text[end]))
        ++end;
    if (end < text.size() && end > at + 1 && text[end] == u';') {
        const QStringView name = QStringView(text).mid(at + 1, end - at - 1);
        for (const auto& [candidate, code] : named) {
            if (name == QLatin1String(candidate))
                return std::pair { code, int(end + 1 - at) };
        }
    }
    if (at + 2 >= text.size() || text[at + 1] != u'#')
        return std::nullopt;
    const bool hex = text[at + 2] == u'x' || text[at + 2] == u'X';
    qsizetype position = at + (hex ? 3 : 2);
    char32_t code = 0;
    int digits = 0;
    for (; position < text.size() && digits < 8; ++position, ++digits) {
        const char16_t u = text[position].unicode();
        const int digit = hex ? hexValue(text[position]) : (u >= '0' && u <= '9' ? u - '0' : -1);
        if (digit < 0)
            break;
        code = code * (hex ? 16 : 10) + char32_t(digit);
    }
    if (digits == 0 || position >= text.size() || text[position] != u';' || !isScalarValue(code))
        return std::nullopt;
    return std::pair { code, int(position + 1 - at) };
}

// The text with one layer of JSON escapes, percent-encoding and HTML character references taken
// off; none when it holds none of them.
std::optional<Decoded> decodeOnce(const QString& text)
{
    Decoded decoded;
    decoded.text.reserve(text.size());
    decoded.starts.reserve(size_t(text.size()) + 1);
    bool changed = false;
    const auto append = [&decoded](char32_t code, qsizetype start) {
        if (QChar::requiresSurrogates(code)) {
            decoded.text.append(QChar(QChar::highSurrogate(code)));
            decoded.text.append(QChar(QChar::lowSurrogate(code)));
            decoded.starts.insert(decoded.starts.end(), 2, start);
        } else {
            decoded.text.append(QChar(char16_t(code)));
            decoded.starts.push_back(start);
        }
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'\\') {
            if (const auto escape = jsonEscape(text, i)) {
                decoded.text.append(QChar(escape->first));
                decoded.starts.push_back(i);
                i += escape->second;
                changed = true;
                continue;
            }
        } else if (c == u'%' || c == u'&') {
            const auto escape = c == u'%' ? percentEscape(text, i) : characterReference(text, i);
            if (escape) {
                append(escape->first, i);
                i += escape->second;
                changed = true;
                continue;
            }
        }
        decoded.text.append(c);
        decoded.starts.push_back(i);
        ++i;
    }
    if (!changed)
        return std::nullopt;
    decoded.starts.push_back(text.size());
    return decoded;
}

// Where the needle occurs in the text, as [start, end) runs.
void findAll(const QString& text, const QString& needle, std::vector<std::pair<qsizetype, qsizetype>>& found)
{
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.size()))
        found.emplace_back(at, at + needle.size());
}

// A key as its letters and digits are looked for: its runs of them, and the most characters
// allowed between each run and the next.
struct LetterRuns {
    QList<QString> runs;
    std::vector<qsizetype> gaps; // gaps[j] lies between runs[j] and runs[j + 1]
};

// The key's runs of letters and digits, when there are enough of them to tell an echo of the key
// from a text that happens to hold them.
std::optional<LetterRuns> letterRuns(const QString& key)
{
    LetterRuns found;
    qsizetype lettersAndDigits = 0;
    qsizetype between = 0;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (!isAsciiLetterOrDigit(key[i])) {
            ++between;
            continue;
        }
        if (found.runs.isEmpty() || between > 0) {
            if (!found.runs.isEmpty())
                found.gaps.push_back(between * kEscapeLength);
            found.runs.append(QString());
            between = 0;
        }
        found.runs.last().append(key[i]);
        ++lettersAndDigits;
    }
    if (lettersAndDigits < kLeastLettersAndDigits || found.runs.size() * kLettersAndDigitsPerRun > lettersAndDigits)
        return std::nullopt;
    return found;
}

// Every stretch of the text that holds the key's runs in order, each within its gap of the one
// before, as [start, end) runs. Each occurrence of a run is reached from the earliest start of a
// chain that leads to it, so that the stretches together cover every such chain; the earliest
// start among the occurrences of the run before that lie within reach is kept in a sliding window,
// which keeps the search linear in the occurrences.
void findLetterRuns(const QString& text, const LetterRuns& key, std::vector<std::pair<qsizetype, qsizetype>>& found)
{
    struct Reached {
        qsizetype at; // where this occurrence of the run begins
        qsizetype from; // where the earliest chain that reaches it begins
    };
    // Runs are short and may occur at most places of a hostile text: a plain search costs the least.
    const std::u16string_view haystack(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    const auto find = [&haystack](const QString& run, qsizetype from) {
        const std::u16string_view needle(reinterpret_cast<const char16_t*>(run.utf16()), size_t(run.size()));
        const size_t at = haystack.find(needle, size_t(from));
        return at == std::u16string_view::npos ? qsizetype(-1) : qsizetype(at);
    };
    std::vector<Reached> reached;
    std::vector<Reached> next;
    const QString& first = key.runs.first();
    for (qsizetype at = find(first, 0); at >= 0; at = find(first, at + 1))
        reached.push_back({ at, at });
    for (qsizetype j = 1; j < key.runs.size() && !reached.empty(); ++j) {
        const qsizetype before = key.runs[j - 1].size();
        const qsizetype gap = key.gaps[size_t(j - 1)];
        const QString& run = key.runs[j];
        next.clear();
        std::deque<size_t> window; // occurrences of the run before within reach, their `from` rising
        size_t entered = 0;
        for (qsizetype at = find(run, reached.front().at + before); at >= 0; at = find(run, at + 1)) {
            for (; entered < reached.size() && reached[entered].at + before <= at; ++entered) {
                while (!window.empty() && reached[window.back()].from >= reached[entered].from)
                    window.pop_back();
                window.push_back(entered);
            }
            while (!window.empty() && reached[window.front()].at + before + gap < at)
                window.pop_front();
            if (!window.empty())
                next.push_back({ at, reached[window.front()].from });
            else if (entered == reached.size())
                break; // every occurrence before lies behind: none reaches further
        }
        std::swap(reached, next);
    }
    for (const Reached& r : reached)
        found.emplace_back(r.from, r.at + key.runs.last().size());
}

} // namespace

void rememberSentSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    SentSecrets& sent = sentSecrets();
    const QMutexLocker lock(&sent.mutex);
    sent.secrets.insert(secret);
}

QString maskSentSecrets(QString text)
{
    QList<QString> secrets;
    {
        SentSecrets& sent = sentSecrets();
        const QMutexLocker lock(&sent.mutex);
        secrets = QList<QString>(sent.secrets.cbegin(), sent.secrets.cend());
    }
    return maskSecrets(std::move(text), secrets);
}

QString maskSecrets(QString text, QList<QString> secrets)
{
    secrets.removeAll(QString());
    if (secrets.isEmpty() || text.isEmpty())
        return text;
    std::vector<LetterRuns> byLetters;
    for (const QString& secret : secrets) {
        if (auto runs = letterRuns(secret))
            byLetters.push_back(std::move(*runs));
    }

    // Every echo, found in the text as it is and in each layer of it decoded, as a run of the
    // text as it is.
    std::vector<std::pair<qsizetype, qsizetype>> echoes;
    std::vector<Decoded> layers; // layers[k] was decoded from layer k (layer 0 is the text)
    const QString* view = &text;
    for (int level = 0;; ++level) {
        std::vector<std::pair<qsizetype, qsizetype>> found;
        for (const QString& secret : secrets)
            findAll(*view, secret, found);
        for (const LetterRuns& runs : byLetters)
            findLetterRuns(*view, runs, found);
        for (auto run : found) {
            for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
                run = layer->source(run.first, run.second);
            echoes.push_back(run);
        }
        if (level == kDecodingLevels)
            break;
        std::optional<Decoded> next = decodeOnce(*view);
        if (!next)
            break;
        layers.push_back(std::move(*next));
        view = &layers.back().text;
    }
    if (echoes.empty())
        return text;

    // What an earlier mask put there stays: a short secret ("e") is not looked for inside it.
    std::vector<std::pair<qsizetype, qsizetype>> masked; // in order, apart
    findAll(text, kRedacted, masked);
    std::erase_if(echoes, [&masked](const auto& echo) {
        // The mark that begins last at or before the echo is the only one that may hold it.
        const auto after = std::upper_bound(masked.cbegin(), masked.cend(), echo.first,
            [](qsizetype at, const auto& mark) { return at < mark.first; });
        return after != masked.cbegin() && echo.second <= std::prev(after)->second;
    });

    std::sort(echoes.begin(), echoes.end());
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype i = 0; i < qsizetype(echoes.size());) {
        // Overlapping echoes (one secret inside another, two forms of one) are masked as one.
        auto [start, end] = echoes[size_t(i)];
        for (++i; i < qsizetype(echoes.size()) && echoes[size_t(i)].first < end; ++i)
            end = std::max(end, echoes[size_t(i)].second);
        out += QStringView(text).mid(copied, start - copied);
        out += kRedacted;
        copied = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace tolvane
