#include "app/SecretMask.h"

#include <QMutex>
#include <QSet>
#include <algorithm>
#include <optional>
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
// percent-encoded address inside that, is three.
constexpr int kDecodingLevels = 3;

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
    static const std::pair<const char*, char32_t> named[]
        = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
    for (const auto& [name, code] : named) {
        if (QStringView(text).mid(at).startsWith(QLatin1String(name)))
            return std::pair { code, int(qstrlen(name)) };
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
    if (secrets.isEmpty() || text.isEmpty())
        return text;

    // Every echo, found in the text as it is and in each layer of it decoded, as a run of the
    // text as it is.
    std::vector<std::pair<qsizetype, qsizetype>> echoes;
    std::vector<Decoded> layers; // layers[k] was decoded from layer k (layer 0 is the text)
    const QString* view = &text;
    for (int level = 0;; ++level) {
        std::vector<std::pair<qsizetype, qsizetype>> found;
        for (const QString& secret : secrets)
            findAll(*view, secret, found);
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
    std::vector<std::pair<qsizetype, qsizetype>> masked;
    findAll(text, kRedacted, masked);
    std::erase_if(echoes, [&masked](const auto& echo) {
        return std::any_of(masked.cbegin(), masked.cend(),
            [&echo](const auto& m) { return echo.first >= m.first && echo.second <= m.second; });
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
