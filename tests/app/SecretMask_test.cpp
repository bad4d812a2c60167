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

} // namespace

// A server echoes the key it was sent in whatever form its encoder writes: each is masked whole,
// and nothing else around it changes.
TEST(SecretMask, TheKeyIsMaskedInEveryFormAServerEchoesIt)
{
    rememberSentSecret(kKey);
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
             QStringLiteral(R"(sk-test\/abc def-KEY123456789)"), // "+" is no space here
             QStringLiteral("sk-test%2Fabc%2Bdef-KEY12345678%"),
             QStringLiteral("sk-test&#x2F abc"),
             QStringLiteral("sk-test/abc+def-KEY%31%3"),
             QString(),
         })
        EXPECT_EQ(maskSentSecrets(text), text) << text.toStdString();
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
