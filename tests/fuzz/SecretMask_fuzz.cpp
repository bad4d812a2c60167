// A random key, echoed by a server in a random text through a random stack of encoders (JSON, percent
// and HTML, each as a real encoder writes it), or, for a key of long runs of letters and digits,
// with each of its other characters replaced by anything up to an escape's length (20 characters):
// the mask leaves nothing of the echo.
#include "app/SecretMask.h"
#include "fuzz/FuzzTarget.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

using namespace tolvane;

namespace {

// The input read a byte at a time; zeros once it is spent.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
    QString rest()
    {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(m_data + m_at), qsizetype(m_size - m_at));
        m_at = m_size;
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

bool isLetterOrDigit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters a key is made of: no escape's leading character ("\", "%", "&"), so that the key
// itself never reads as an escape of another kind.
const QList<char32_t>& keyCharacters()
{
    static const QList<char32_t> characters = [] {
        QList<char32_t> out;
        for (const char c : QByteArrayView("abcfxyzABCFXYZ0123456789-_./+=:~!*()@$,?[]{}|^`'<>\"#;"))
            out.append(char32_t(uchar(c)));
        out.append({ 0xE9, 0x2713, 0x1F600, 0x9 });
        return out;
    }();
    return characters;
}

const QList<char32_t>& lettersAndDigits()
{
    static const QList<char32_t> characters = [] {
        QList<char32_t> out;
        for (const char32_t c : keyCharacters()) {
            if (isLetterOrDigit(c))
                out.append(c);
        }
        return out;
    }();
    return characters;
}

const QList<char32_t>& others()
{
    static const QList<char32_t> characters = [] {
        QList<char32_t> out;
        for (const char32_t c : keyCharacters()) {
            if (!isLetterOrDigit(c))
                out.append(c);
        }
        return out;
    }();
    return characters;
}

QString hex(uint value, int width, bool upper)
{
    const QString digits = QString::number(value, 16).rightJustified(width, u'0');
    return upper ? digits.toUpper() : digits;
}

enum class Encoder {
    json, // escapes only what it must
    jsonSlash, // escapes "/" as well
    jsonAscii, // escapes "/" and writes everything beyond ASCII as \u
    jsonEvery, // writes every character as \u (letters and digits too)
    percent, // every byte but the unreserved ones
    percentEvery, // every byte
    html, // & < > " ' by their names
    htmlNamed, // every ASCII character that has a name by it, the rest beyond ASCII by number
    htmlNumeric, // every character but letters and digits by number
    count
};

// Encoders that keep letters and digits and whose escape of one character, stacked two deep, stays
// within an escape's length (one that escapes the escapes' own "&", "#" and ";" by number grows
// fivefold at each layer; even percent-encoding, three deep, writes "✓" in 21 characters).
bool keepsEscapesShort(Encoder e)
{
    return e == Encoder::json || e == Encoder::jsonSlash || e == Encoder::jsonAscii || e == Encoder::percent
        || e == Encoder::html;
}

QString encoded(const QString& text, Encoder e, bool upper)
{
    static const QList<std::pair<char32_t, const char*>> names = {
        { '!', "excl" }, { '"', "quot" }, { '#', "num" }, { '$', "dollar" }, { '\'', "apos" }, { '(', "lpar" },
        { ')', "rpar" }, { '*', "ast" }, { '+', "plus" }, { ',', "comma" }, { '.', "period" }, { '/', "sol" },
        { ':', "colon" }, { ';', "semi" }, { '<', "lt" }, { '=', "equals" }, { '>', "gt" }, { '?', "quest" },
        { '@', "commat" }, { '[', "lsqb" }, { '\\', "bsol" }, { ']', "rsqb" }, { '^', "Hat" }, { '_', "lowbar" },
        { '`', "grave" }, { '{', "lcub" }, { '|', "verbar" }, { '}', "rcub" }, { '&', "amp" }, { '%', "percnt" },
        { '\t', "Tab" },
    };
    QString out;
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        switch (e) {
        case Encoder::json:
        case Encoder::jsonSlash:
        case Encoder::jsonAscii:
        case Encoder::jsonEvery: {
            const bool quoted = c == '"' || c == '\\' || (c == '/' && e != Encoder::json);
            if (quoted) {
                out += u'\\';
                out += one;
            } else if (c < 0x20 || e == Encoder::jsonEvery || (c >= 0x80 && e == Encoder::jsonAscii)) {
                for (const QChar unit : one)
                    out += QStringLiteral("\\u") + hex(unit.unicode(), 4, upper);
            } else {
                out += one;
            }
            break;
        }
        case Encoder::percent:
        case Encoder::percentEvery:
            if (e == Encoder::percent && (isLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
                out += one;
            } else {
                for (const char byte : one.toUtf8())
                    out += u'%' + hex(uchar(byte), 2, upper);
            }
            break;
        case Encoder::html:
        case Encoder::htmlNamed:
        case Encoder::htmlNumeric: {
            const auto name = std::find_if(names.cbegin(), names.cend(), [c](const auto& n) { return n.first == c; });
            const bool always = c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
            if (e == Encoder::htmlNumeric && !isLetterOrDigit(c))
                out += upper ? QStringLiteral("&#x%1;").arg(hex(c, 1, true)) : QStringLiteral("&#%1;").arg(uint(c));
            else if (name != names.cend() && (always || e == Encoder::htmlNamed))
                out += QStringLiteral("&%1;").arg(QLatin1String(name->second));
            else if (c >= 0x80 && e == Encoder::htmlNamed)
                out += QStringLiteral("&#%1;").arg(uint(c));
            else
                out += one;
            break;
        }
        case Encoder::count:
            break;
        }
    }
    return out;
}

} // namespace

TOLVANE_FUZZ_TARGET(SecretMask)
{
    Bytes in(data, size);
    const uint8_t how = in.next();
    const bool longRuns = how & 1;
    const bool replaced = longRuns && (how & 2);

    // The key: any characters, or runs of three to eight letters and digits between other ones.
    QList<char32_t> key;
    if (longRuns) {
        const int runs = 4 + in.next() % 5;
        for (int r = 0; r < runs; ++r) {
            if (r > 0) {
                for (int n = 1 + in.next() % 3; n > 0; --n)
                    key.append(others()[in.next() % others().size()]);
            }
            for (int n = 3 + in.next() % 6; n > 0; --n)
                key.append(lettersAndDigits()[in.next() % lettersAndDigits().size()]);
        }
    } else {
        for (int n = 1 + in.next() % 32; n > 0; --n)
            key.append(keyCharacters()[in.next() % keyCharacters().size()]);
    }
    // The part from its first letter or digit to its last, which every echo must lose.
    const auto first = std::find_if(key.cbegin(), key.cend(), isLetterOrDigit);
    const auto last = std::find_if(key.crbegin(), key.crend(), isLetterOrDigit);
    const qsizetype coreFrom = first == key.cend() ? 0 : first - key.cbegin();
    const qsizetype coreTo = first == key.cend() ? key.size() : key.size() - (last - key.crbegin());

    // The echo, head, core and tail apart (every encoder works a character at a time).
    QString echo[3];
    const qsizetype bounds[4] = { 0, coreFrom, coreTo, key.size() };
    if (replaced) {
        // Each character that is no letter or digit becomes up to 20 printable characters, whatever
        // they are.
        for (int part = 0; part < 3; ++part) {
            for (qsizetype i = bounds[part]; i < bounds[part + 1]; ++i) {
                if (isLetterOrDigit(key[i])) {
                    echo[part] += QString::fromUcs4(&key[i], 1);
                    continue;
                }
                for (int n = in.next() % 21; n > 0; --n)
                    echo[part] += QChar(u' ' + in.next() % 95);
            }
        }
    } else {
        // Up to four encoders over one another, which the mask decodes; a key of long runs may have
        // two more below them, which must keep its letters and digits and its escapes short.
        const int layers = longRuns ? in.next() % 7 : in.next() % 5;
        for (int part = 0; part < 3; ++part)
            echo[part] = QString::fromUcs4(key.constData() + bounds[part], bounds[part + 1] - bounds[part]);
        for (int layer = 0; layer < layers; ++layer) {
            Encoder e = Encoder(in.next() % int(Encoder::count));
            if (layers - layer > 4 && !keepsEscapesShort(e))
                e = Encoder::jsonSlash;
            const bool upper = in.next() & 1;
            for (QString& part : echo)
                part = encoded(part, e, upper);
        }
    }
    const QString keyText = QString::fromUcs4(key.constData(), key.size());
    const QString whole = echo[0] + echo[1] + echo[2];

    // Around it, any text, with a mark on each side that no escape takes in (an escape at the end of
    // the text before would else run on into the echo's first characters).
    QString around = in.rest();
    around.remove(QRegularExpression(QStringLiteral("[\\x01-\\x03]")));
    const qsizetype cut = around.size() / 2;
    const QString text = around.left(cut) + u'\x02' + whole + u'\x03' + around.mid(cut);

    // What is left of the echo holds no part of it, nor the key. Only a chain of the key's runs
    // that begins in the text around takes in a mark: then the search runs on to that end.
    QString out = maskSecrets(text, { keyText });
    out.replace(QStringLiteral("<redacted>"), QStringLiteral("\x01"));
    const qsizetype begin = out.indexOf(u'\x02');
    const qsizetype end = out.lastIndexOf(u'\x03');
    const QString left = out.mid(begin + 1, (end < 0 ? out.size() : end) - (begin + 1));
    FUZZ_CHECK(!left.contains(echo[1]));
    FUZZ_CHECK(!left.contains(keyText));
    return 0;
}
