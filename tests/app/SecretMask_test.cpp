#include "app/SecretMask.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

const QString kKey = QStringLiteral("sk-test/abc+def-KEY123456789");

// Every character of the text as \uXXXX.
QString jsonUnicodeEscaped(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out;
}

// Every UTF-8 byte of the text as %XX.
QString percentEncodedWhole(const QString& text)
{
    QString out;
    for (const char byte : text.toUtf8())
        out += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

// The text quoted as a JSON string value by an encoder that escapes "/", the given number of times
// (an answer quoted in another answer, and so on).
QString jsonQuoted(QString text, int layers)
{
    for (int i = 0; i < layers; ++i) {
        QString quoted;
        for (const QChar c : text) {
            if (c == u'\\' || c == u'/' || c == u'"')
                quoted += u'\\';
            quoted += c;
        }
        text = quoted;
    }
    return text;
}

} // namespace

// A server echoes the key it was sent in whatever form its encoder writes: each is masked whole,
// and nothing else around it changes.
TEST(SecretMask, TheKeyIsMaskedInEveryFormAServerEchoesIt)
{
    rememberSentSecret(kKey);
    // A key with other characters an HTML5 encoder writes by their names.
    const QString punctuated = QStringLiteral("sk_live.abc:def=KEY123456789");
    rememberSentSecret(punctuated);
    const struct {
        const char* form;
        QString echo;
    } cases[] = {
        { "as sent", kKey },
        { "JSON, \"/\" escaped", R"(sk-test\/abc+def-KEY123456789)" },
        { "JSON, \\u escapes in either case", R"(sk-test\u002Fabc\u002bdef-KEY123456789)" },
        { "JSON, every character a \\u escape", jsonUnicodeEscaped(kKey) },
        { "percent-encoded, upper-case digits", "sk-test%2Fabc%2Bdef-KEY123456789" },
        { "percent-encoded, lower-case digits", "sk-test%2fabc%2bdef-KEY123456789" },
        { "percent-encoded, only the \"/\"", "sk-test%2Fabc+def-KEY123456789" },
        { "percent-encoded, every byte", percentEncodedWhole(kKey) },
        { "HTML character references", "sk-test&#x2F;abc&#43;def-KEY123456789" },
        { "JSON quoted in JSON", R"(sk-test\\\/abc+def-KEY123456789)" },
        { "percent-encoded inside JSON escapes", R"(sk-test\u00252Fabc+def-KEY123456789)" },
        { "JSON escapes mixed with percent-encoding", R"(sk-test\/abc%2Bdef-KEY123456789)" },
        { "HTML named references", "sk-test&sol;abc&plus;def-KEY123456789" },
        { "HTML named references, other characters", "sk&lowbar;live&period;abc&colon;def&equals;KEY123456789" },
        { "HTML named references, the longer names", "sk&UnderBar;live&period;abc&colon;def&equals;KEY123456789" },
        { "HTML named references quoted in JSON", R"(sk-test\u0026sol;abc\u0026plus;def-KEY123456789)" },
        { "JSON quoted four layers deep", jsonQuoted(kKey, 4) },
        { "JSON quoted four layers deep, \\u escapes", jsonQuoted(R"(sk-test\u002Fabc\u002Bdef-KEY123456789)", 3) },
        { "JSON quoted seven layers deep", jsonQuoted(kKey, 7) },
        { "C-style hex escapes", R"(sk-test\x2Fabc\x2Bdef-KEY123456789)" },
        { "an unknown named reference", "sk-test&slash;abc&plus;def-KEY123456789" },
        { "a numeric reference without its semicolon", "sk-test&#47abc&#43def-KEY123456789" },
        { "\"+\" read as a space by a form decoder", "sk-test/abc def-KEY123456789" },
        { "punctuation dropped", "sktestabcdefKEY123456789" },
    };
    for (const auto& c : cases) {
        const QString body = QStringLiteral(R"({"error":{"message":"Incorrect API key provided: Bearer %1. See \/docs."}})").arg(c.echo);
        EXPECT_EQ(maskSentSecrets(body),
            QStringLiteral(R"({"error":{"message":"Incorrect API key provided: Bearer <redacted>. See \/docs."}})"))
            << c.form;
    }
}

// Characters outside ASCII are escaped by their UTF-16 units in JSON and by their UTF-8 bytes in
// an address.
TEST(SecretMask, AKeyBeyondASCIIIsMaskedInItsEscapedForms)
{
    const QString key = QStringLiteral("k\u00e9y/\u2713\U0001F600");
    rememberSentSecret(key);
    for (const QString& echo : { key, QStringLiteral(R"(k\u00e9y\/\u2713\ud83d\ude00)"),
             QStringLiteral("k%C3%A9y%2F%E2%9C%93%F0%9F%98%80"), QStringLiteral("k&#233;y&#x2f;&#x2713;&#128512;") })
        EXPECT_EQ(maskSentSecrets("[" + echo + "]"), "[<redacted>]") << echo.toStdString();
}

// What is not the key stays as it is, escapes included, also when it comes close.
TEST(SecretMask, TextWithoutTheKeyIsLeftAsItIs)
{
    rememberSentSecret(kKey);
    for (const QString& text : {
             QStringLiteral(R"({"path":"\/v1\/audio","q":"a%2Fb","html":"&lt;p&gt;"})"),
             QStringLiteral(R"(sk-test\/abc+def-KEY12345678)"), // one character short
             QStringLiteral("sk-test%2Fabc%2Bdef-KEY12345678%"),
             QStringLiteral("sk-test&#x2F abc"),
             QStringLiteral("sk-test/abc+def-KEY%31%3"),
             QString(),
             // The key's letters and digits, but not as any escape of the key leaves them.
             QStringLiteral("Ask the test lab: abc, def, KEY 123456789."), // a run cut
             QStringLiteral("sk-test/abc+def- is the prefix; the rest, KEY123456789, is yours"), // too far apart
             QStringLiteral("KEY123456789 sk-test/abc+def"), // out of order
         })
        EXPECT_EQ(maskSentSecrets(text), text) << text.toStdString();
}

// A key with few letters and digits, or with them mostly alone between other characters, is masked
// in its decoded forms only: its letters in order are common in an ordinary answer.
TEST(SecretMask, AKeyOfFewLettersIsMaskedOnlyWhereItDecodes)
{
    const QString few = QStringLiteral("mail/2024");
    const QString alone = QStringLiteral("a.b.c.d.e.f.g.h.i.j.k.l.m");
    rememberSentSecret(few);
    rememberSentSecret(alone);
    for (const QString& text : {
             QStringLiteral("Send mail by 2024, or mail/2025."),
             QStringLiteral("The alphabet: abcdefghijklmnopqrstuvwxyz, a b c d e f g h i j k l m."),
         })
        EXPECT_EQ(maskSentSecrets(text), text) << text.toStdString();
    for (const QString& echo : {
             QStringLiteral("mail&sol;2024"),
             jsonQuoted(few, 4),
             QString(alone).replace(u'.', QStringLiteral("&period;")),
         })
        EXPECT_EQ(maskSentSecrets("[" + echo + "]"), "[<redacted>]") << echo.toStdString();
}

// Echoes that overlap (one secret inside another, or the same echo in two forms) are one mask,
// and a text masked once is not masked again inside its marks, however short the key.
TEST(SecretMask, OverlappingEchoesAreOneMaskAndAMaskedTextStaysAsItIs)
{
    rememberSentSecret(QStringLiteral("sk-live"));
    rememberSentSecret(QStringLiteral("sk-live-0123"));
    EXPECT_EQ(maskSentSecrets("a sk-live-0123 b sk-live c"), "a <redacted> b <redacted> c");

    rememberSentSecret(QStringLiteral("e"));
    const QString once = maskSentSecrets("bad e \\u0065 sk-live-0123");
    EXPECT_EQ(once, "bad <redacted> <redacted> <redacted>");
    EXPECT_EQ(maskSentSecrets(once), once);
}
