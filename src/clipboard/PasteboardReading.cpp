/*
 * Turns what a copy offers into one capture: file paths, text, a picture, or text with a picture.
 * readPasteboardCapture asks the reader of one kind after another; each lists the offered types
 * and works from the preferred one to the fallbacks, taking an empty result as the cue to go on.
 * RTF and HTML are reduced to plain text here, and pictures from whatever source leave through
 * makePNG, so a capture carries PNG bytes. Nothing is kept between calls but constant tables.
 */
#include "clipboard/PasteboardReading.h"

#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>
#include <QUrl>
#include <array>

namespace tolvane {

namespace {

// Whitespace alone counts as no text, so callers move on to their next source: "  a\n" gives "a",
// " \n" gives none.
std::optional<QString> trimmedNonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Takes the caller's one listing of the types, so a type that is not offered costs no request to
// the reader.
std::optional<QByteArray> dataIfOffered(PasteboardReader& reader, const QStringList& types, const QString& type)
{
    if (!types.contains(type))
        return std::nullopt;
    return reader.data(type);
}

std::optional<QStringList> fileURLs(const QByteArray& list, bool firstLineIsVerb)
{
    QStringList paths;
    bool first = true;
    for (const QByteArray& raw : list.split('\n')) {
        // Trimming also takes the "\r" that a CRLF line end leaves after the split.
        const QByteArray line = raw.trimmed();
        const bool skipVerb = first && firstLineIsVerb;
        // Cleared before any skip, so that at most the very first line is taken for the verb, even
        // when it is blank.
        first = false;
        if (skipVerb || line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    // None instead of an empty list, so that the caller tries its next type.
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

// Firefox offers its HTML as UTF-16 with a byte-order mark.
QString decodeHtml(const QByteArray& html)
{
    // Sizes are in bytes and units are two bytes wide: the mark is taken off, the rest halved, and
    // an odd last byte dropped. Seven bytes give (7 - 2) / 2 = 2 units.
    if (html.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(html.constData() + 2), (html.size() - 2) / 2);
    if (html.startsWith("\xFE\xFF")) {
        QString text;
        text.reserve((html.size() - 2) / 2);
        // The high byte comes first here, so units are put together by hand: 0x00 0x41 becomes
        // 0x0041, "A". The bound on i + 1 drops an odd last byte.
        for (qsizetype i = 2; i + 1 < html.size(); i += 2)
            text.append(QChar(char16_t((uchar(html[i]) << 8) | uchar(html[i + 1]))));
        return text;
    }
    return QString::fromUtf8(html);
}

// Windows-1252 where it differs from Latin-1 (0x80–0x9F).
QChar windows1252(uchar byte)
{
    // Entry i belongs to byte 0x80 + i, so byte 0x85 reads entry 5. Entries of 0xFFFD mark bytes
    // that have no character.
    static constexpr std::array<char16_t, 32> high {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
        0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
        0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    };
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(high[byte - 0x80]);
    return QChar(char16_t(byte));
}

// Gives -1 for anything but a hex digit; callers must test for that before they combine two
// digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool hasPNGSignature(QByteArrayView bytes)
{
    static constexpr char signature[] = { char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1A), '\n' };
    // The length is tested first, so the comparison cannot run past the end of a shorter input.
    return bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.data());
}

std::optional<QByteArray> makePNG(const QByteArray& bytes)
{
    // Returned without decoding: a PNG is neither encoded again nor checked beyond its signature.
    if (hasPNGSignature(bytes))
        return bytes;
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    // The buffer writes straight into png, which is declared first so that it outlives the buffer.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image))
        return std::nullopt;
    return png;
}

std::optional<QString> rtfPlainText(QByteArrayView rtf)
{
    if (!QByteArrayView(rtf).trimmed().startsWith("{\\rtf"))
        return std::nullopt;
    static const QSet<QByteArray> skippedDestinations {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf", "footer",
        "footerl", "footerr", "footerf", "object", "listtable", "listoverridetable", "rsidtbl", "generator",
        "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "filetbl", "revtbl", "fldinst",
        "private", "bkmkstart", "bkmkend", "nonshppict", "shppict", "field-instruction",
    };
    constexpr int maxDepth = 256;
    struct Group {
        bool skip = false;
        int unicodeSkip = 1;
    };
    // The base entry lies below the document's own group, so the stack empties only on a closing
    // brace that has no partner.
    std::vector<Group> stack { Group {} };
    QString out;
    int pendingSkip = 0; // characters after \u that stand in for it
    const qsizetype n = rtf.size();
    const auto emit = [&](QChar c) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!stack.back().skip)
            out.append(c);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = rtf[i];
        if (c == '{') {
            // The base entry makes the size one more than the open groups: with 256 open it is
            // 257, and the next opening brace gives up.
            if (int(stack.size()) > maxDepth)
                return std::nullopt;
            // Being a copy, a group inside a skipped one is skipped as well.
            stack.push_back(stack.back());
            pendingSkip = 0;
        } else if (c == '}') {
            stack.pop_back();
            pendingSkip = 0;
            // Stops before anything can look at the back of an empty stack.
            if (stack.empty())
                break;
        } else if (c == '\\') {
            if (++i >= n)
                break;
            const char d = rtf[i];
            if (d == '\\' || d == '{' || d == '}') {
                emit(QChar(char16_t(uchar(d))));
            } else if (d == '\'') {
                if (i + 2 < n && hexValue(rtf[i + 1]) >= 0 && hexValue(rtf[i + 2]) >= 0) {
                    emit(windows1252(uchar(hexValue(rtf[i + 1]) * 16 + hexValue(rtf[i + 2]))));
                    i += 2;
                }
            } else if (d == '*') {
                // Marks the rest of this group as skippable, along with the groups nested in it.
                stack.back().skip = true;
            } else if (d == '~') {
                emit(QChar(0x00A0));
            } else if (d == '_') {
                emit(QLatin1Char('-'));
            } else if (d == '\n' || d == '\r') {
                // A backslash before a line end counts as a paragraph break. Of a CRLF pair the
                // "\n" is then ignored as a raw line end.
                emit(QLatin1Char('\n'));
            } else if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
                // A control word is letters, an optional sign and digits, then perhaps one space
                // that belongs to the word and not to the text.
                qsizetype start = i;
                while (i < n && ((rtf[i] >= 'a' && rtf[i] <= 'z') || (rtf[i] >= 'A' && rtf[i] <= 'Z')))
                    ++i;
                const QByteArray word(rtf.data() + start, i - start);
                bool hasParameter = false;
                bool negative = false;
                long parameter = 0;
                if (i < n && rtf[i] == '-') {
                    negative = true;
                    ++i;
                }
                while (i < n && rtf[i] >= '0' && rtf[i] <= '9') {
                    hasParameter = true;
                    // Stops growing at seven digits, so a long number cannot overflow; its
                    // remaining digits are still consumed.
                    if (parameter < 1000000)
                        parameter = parameter * 10 + (rtf[i] - '0');
                    ++i;
                }
                if (negative)
                    parameter = -parameter;
                // The loop's own ++i steps over a delimiting space. With any other character it
                // would lose that character, so i goes back by one.
                if (!(i < n && rtf[i] == ' '))
                    --i; // the delimiter belongs to the text
                if (skippedDestinations.contains(word)) {
                    stack.back().skip = true;
                } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
                    emit(QLatin1Char('\n'));
                } else if (word == "tab" || word == "cell") {
                    emit(QLatin1Char('\t'));
                } else if (word == "uc" && hasParameter) {
                    stack.back().unicodeSkip = int(std::clamp<long>(parameter, 0, 16));
                } else if (word == "u" && hasParameter) {
                    const long code = parameter < 0 ? parameter + 65536 : parameter;
                    pendingSkip = 0;
                    if (code >= 0 && code <= 0xFFFF && !stack.back().skip)
                        out.append(QChar(char16_t(code)));
                    pendingSkip = stack.back().unicodeSkip;
                } else if (word == "emdash") {
                    emit(QChar(0x2014));
                } else if (word == "endash") {
                    emit(QChar(0x2013));
                } else if (word == "bullet") {
                    emit(QChar(0x2022));
                } else if (word == "lquote" || word == "rquote") {
                    emit(QChar(word == "lquote" ? 0x2018 : 0x2019));
                } else if (word == "ldblquote" || word == "rdblquote") {
                    emit(QChar(word == "ldblquote" ? 0x201C : 0x201D));
                }
            }
        } else if (c == '\n' || c == '\r') {
            // Raw line ends only wrap the RTF source; line breaks in the text come from control
            // words.
            continue;
        } else {
            emit(windows1252(uchar(c)));
        }
    }
    return out;
}

QString htmlPlainText(const QByteArray& html)
{
    QString text = QTextDocumentFragment::fromHtml(decodeHtml(html)).toPlainText();
    // Qt puts this character where a picture stood. Without the removal, HTML holding just a
    // picture would count as text.
    text.remove(QChar(0xFFFC));
    return text;
}

std::optional<QByteArray> htmlInlinePicture(const QByteArray& html)
{
    static const QRegularExpression picture(QStringLiteral(
        R"(data:image/[A-Za-z0-9.+-]+;base64,([A-Za-z0-9+/=\s]+))"));
    const QRegularExpressionMatch match = picture.match(decodeHtml(html));
    if (!match.hasMatch())
        return std::nullopt;
    QByteArray encoded = match.captured(1).toLatin1();
    // The pattern lets whitespace through because encoded data may be wrapped over lines, but the
    // strict decoding below would stop at it.
    encoded.replace(' ', "").replace('\n', "").replace('\r', "").replace('\t', "");
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QStringList> readPasteboardFiles(PasteboardReader& reader)
{
    const QStringList types = reader.types();
    // The second list is asked for only if this one is missing or holds no local file.
    if (const auto list = dataIfOffered(reader, types, PasteboardTarget::uriList))
        if (auto paths = fileURLs(*list, false))
            return paths;
    if (const auto list = dataIfOffered(reader, types, PasteboardTarget::gnomeCopiedFiles))
        if (auto paths = fileURLs(*list, true))
            return paths;
    return std::nullopt;
}

std::optional<QString> readPasteboardText(PasteboardReader& reader)
{
    const QStringList types = reader.types();
    // One plain form: X11 owners offer the same text under several names.
    for (const QString& type : { PasteboardTarget::utf8String, PasteboardTarget::plainTextUtf8, PasteboardType::string }) {
        if (!types.contains(type))
            continue;
        if (const auto bytes = reader.data(type))
            if (auto text = trimmedNonEmpty(QString::fromUtf8(*bytes)))
                return text;
        // Leaves after the first plain form on offer, even if it was blank or unreadable; the
        // other names are not tried, and RTF comes next.
        break;
    }
    if (const auto rtf = dataIfOffered(reader, types, PasteboardType::rtf))
        if (const auto text = rtfPlainText(*rtf))
            if (auto trimmed = trimmedNonEmpty(*text))
                return trimmed;
    if (const auto html = dataIfOffered(reader, types, PasteboardType::html))
        if (auto text = trimmedNonEmpty(htmlPlainText(*html)))
            return text;
    return std::nullopt;
}

// Bytes that do not decode do not end the search: the next type gets its turn.
std::optional<QByteArray> readPasteboardImageData(PasteboardReader& reader)
{
    const QStringList types = reader.types();
    for (const QString& type : { PasteboardType::png, PasteboardType::tiff }) {
        if (const auto bytes = dataIfOffered(reader, types, type))
            if (auto png = makePNG(*bytes))
                return png;
    }
    if (const auto html = dataIfOffered(reader, types, PasteboardType::html))
        if (const auto picture = htmlInlinePicture(*html))
            if (auto png = makePNG(*picture))
                return png;
    return std::nullopt;
}

std::optional<QByteArray> readPasteboardImageOnly(PasteboardReader& reader)
{
    if (auto png = readPasteboardImageData(reader))
        return png;
    for (const QString& type : reader.types()) {
        // These two have already been tried by readPasteboardImageData.
        if (!type.startsWith(QLatin1String("image/")) || type == PasteboardType::png || type == PasteboardType::tiff)
            continue;
        if (const auto bytes = reader.data(type))
            if (auto png = makePNG(*bytes))
                return png;
    }
    return std::nullopt;
}

std::optional<PasteboardCapture> readPasteboardCapture(PasteboardReader& reader, bool saveFiles, bool saveImages,
    bool saveText)
{
    if (saveFiles)
        if (auto paths = readPasteboardFiles(reader))
            return PasteboardCapture::files(std::move(*paths));
    if (saveText) {
        const auto text = readPasteboardText(reader);
        // Without saveImages the text alone decides, and no picture data is requested.
        if (!saveImages)
            return text ? std::optional(PasteboardCapture::plainText(*text)) : std::nullopt;
        if (text) {
            // Beside a text only the typed pictures count; other image types are looked at when
            // there is no text.
            if (auto png = readPasteboardImageData(reader))
                return PasteboardCapture::textWithImage(*text, std::move(*png));
            return PasteboardCapture::plainText(*text);
        }
        if (auto png = readPasteboardImageOnly(reader))
            return PasteboardCapture::image(std::move(*png));
        return std::nullopt;
    }
    // Reached with saveText off: the text is never read, so a copy of text and picture gives the
    // picture alone.
    if (saveImages)
        if (auto png = readPasteboardImageOnly(reader))
            return PasteboardCapture::image(std::move(*png));
    return std::nullopt;
}

} // namespace tolvane
