// The read order of one copy over an in-memory offer: which form wins, how texts fall back and
// which pictures count.
#include "clipboard/PasteboardReading.h"
#include "platform/Pasteboard.h"

#include "support/QtPrinters.h"
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Encodes a 6 × 4 image of one colour in the given format. Qt needs a writer for that format;
// without one the array stays empty.
QByteArray encoded(const char* format, QRgb color = 0xff2266aa)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

using Offer = std::vector<std::pair<QString, QByteArray>>;

MemoryPasteboardReader readerOf(const Offer& offer)
{
    PasteboardItem item;
    for (const auto& [type, bytes] : offer)
        item.setData(type, bytes);
    return MemoryPasteboardReader({ item }, std::nullopt);
}

// Gives a null image for bytes Qt can't decode. The format is a hint, and Qt may still recognise
// other bytes by their content, so the tests check the PNG signature separately.
QImage decoded(const QByteArray& png) { return QImage::fromData(png, "PNG"); }

const QString uriList = "text/uri-list";
const QString text = "text/plain";
const QString png = "image/png";

// What the caller wants read, in the order of readPasteboardCapture's last three arguments. A row
// with {} here leaves all three on.
struct Flags {
    bool files = true;
    bool images = true;
    bool text = true;
};

// With no kind the row ends at the check that nothing was read, so its text and paths aren't
// compared.
struct Case {
    const char* name;
    Offer offer;
    Flags flags;
    std::optional<PasteboardCapture::Kind> kind; // none: nothing is read
    QString text; // the text read, when there is one
    QStringList paths;
};

} // namespace

TEST(PasteboardReadingTest, TheReadOrderPicksOneFormPerCopy)
{
    const QByteArray picture = encoded("png");
    // The picture sits in the markup itself as a data URL, so reading it needs no file or network.
    const QByteArray htmlPicture = "<p><img src=\"data:image/png;base64," + picture.toBase64() + "\"></p>";
    // Reads as "from rtf": the font table adds no text, and the space after a control word such as
    // \b ends that word and isn't part of the text.
    const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}\\f0 from \\b rtf\\b0}";
    // Files come first, then plain text, RTF and HTML, each stepping in when the one before is
    // blank. A picture joins the text or, with no text, stands alone. Paths are percent-decoded,
    // so a%20b.txt becomes "a b.txt", and text is trimmed, " link " becoming "link".
    const std::vector<Case> cases {
        { "files win over text and picture",
            { { uriList, "file:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n" }, { text, "words" }, { png, picture } }, {},
            PasteboardCapture::Kind::files, {}, { "/tmp/a b.txt", "/tmp/c" } },
        { "with files off the same copy is text and picture",
            { { uriList, "file:///tmp/c\r\n" }, { text, "words" }, { png, picture } }, { false, true, true },
            PasteboardCapture::Kind::textWithImage, "words", {} },
        { "web links are no file list", { { uriList, "https://example.com/\r\n" }, { text, " link " } }, {},
            PasteboardCapture::Kind::text, "link", {} },
        { "a file manager's list", { { "x-special/gnome-copied-files", "copy\nfile:///home/u/x.pdf" } }, {},
            PasteboardCapture::Kind::files, {}, { "/home/u/x.pdf" } },
        { "UTF8_STRING is the plain text", { { "UTF8_STRING", "  caf\xC3\xA9\n" } }, {}, PasteboardCapture::Kind::text,
            "caf\u00e9", {} },
        { "blank text falls to RTF", { { text, " \n\t" }, { "text/rtf", rtf } }, {}, PasteboardCapture::Kind::text,
            "from rtf", {} },
        { "blank text and RTF fall to HTML",
            { { text, "  " }, { "text/rtf", "{\\rtf1 }" }, { "text/html", "<b>from</b> html" } }, {},
            PasteboardCapture::Kind::text, "from html", {} },
        { "HTML holding only a picture is that picture", { { "text/html", htmlPicture } }, {},
            PasteboardCapture::Kind::image, {}, {} },
        { "HTML text with its picture is both", { { "text/html", "<p>caption</p>" + htmlPicture } }, {},
            PasteboardCapture::Kind::textWithImage, "caption", {} },
        { "only typed pictures join a text", { { text, "words" }, { "image/jpeg", encoded("jpeg") } }, {},
            PasteboardCapture::Kind::text, "words", {} },
        { "any picture type alone is a picture", { { "image/bmp", encoded("bmp") } }, {},
            PasteboardCapture::Kind::image, {}, {} },
        { "bytes that are no picture are nothing", { { png, "not a picture" } }, {}, std::nullopt, {}, {} },
        { "whitespace alone is nothing", { { text, " \n " } }, {}, std::nullopt, {}, {} },
        { "text off keeps the picture of rich text", { { "text/html", "<p>caption</p>" + htmlPicture } },
            { true, true, false }, PasteboardCapture::Kind::image, {}, {} },
        { "images off keeps only the text", { { text, "words" }, { png, picture } }, { true, false, true },
            PasteboardCapture::Kind::text, "words", {} },
        { "everything off reads nothing", { { uriList, "file:///tmp/c" }, { text, "words" }, { png, picture } },
            { false, false, false }, std::nullopt, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = readerOf(c.offer);
        const auto capture = readPasteboardCapture(reader, c.flags.files, c.flags.images, c.flags.text);
        // Has to stop the test on a mismatch: a capture where none was expected would go on to
        // read the empty c.kind.
        ASSERT_EQ(capture.has_value(), c.kind.has_value());
        if (!capture)
            continue;
        EXPECT_EQ(capture->kind, *c.kind);
        EXPECT_EQ(capture->text, c.text);
        EXPECT_EQ(capture->paths, c.paths);
        const bool hasPicture
            = capture->kind == PasteboardCapture::Kind::image || capture->kind == PasteboardCapture::Kind::textWithImage;
        // Holds both ways: a picture kind must bring PNG bytes and any other kind must bring none,
        // which also covers the row with images off.
        EXPECT_EQ(hasPicture, !capture->png.isEmpty());
        if (hasPicture) {
            EXPECT_TRUE(hasPNGSignature(capture->png));
            EXPECT_EQ(decoded(capture->png).size(), QSize(6, 4));
        }
    }
}

TEST(PasteboardReadingTest, PicturesThatAreNotPNGAreReencodedAndPNGStaysAsItIs)
{
    const QByteArray picture = encoded("png", 0xff112233);
    auto asIs = readerOf({ { png, picture } });
    // Compared byte for byte: decoding and encoding again could keep the pixels and still change
    // the bytes.
    EXPECT_EQ(readPasteboardImageOnly(asIs), picture);

    // PNG offered with the wrong bytes, and TIFF: both end up as PNG of the same pixels.
    for (const auto& [type, format] : std::vector<std::pair<QString, const char*>> { { png, "bmp" }, { "image/tiff", "tiff" } }) {
        SCOPED_TRACE(format);
        auto reader = readerOf({ { type, encoded(format, 0xff112233) } });
        const auto result = readPasteboardImageData(reader);
        ASSERT_TRUE(result);
        EXPECT_TRUE(hasPNGSignature(*result));
        // An exact colour can be asked for because BMP, TIFF and PNG keep these pixels without
        // loss, which JPEG would not promise.
        EXPECT_EQ(decoded(*result).pixel(1, 1), 0xff112233u);
    }
}

TEST(PasteboardReadingTest, RtfIsReadAsItsTextOnly)
{
    const std::vector<std::pair<QByteArray, QString>> cases {
        { "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}\\f0 Hello\\par World}",
            "Hello\nWorld" },
        { "{\\rtf1 caf\\'e9 \\'93quoted\\'94}", "caf\u00e9 \u201cquoted\u201d" },
        { "{\\rtf1\\uc1 \\u8364?5 and \\u-3937?}", "\u20ac5 and \uf09f" },
        { "{\\rtf1 a\\tab b\\line c \\{braces\\} \\\\}", "a\tb\nc {braces} \\" },
        { "{\\rtf1 {\\*\\generator Writer;}{\\pict\\pngblip 89504e47}seen}", "seen" },
    };
    for (const auto& [rtf, expected] : cases) {
        SCOPED_TRACE(rtf.toStdString());
        EXPECT_EQ(rtfPlainText(rtf), expected);
    }
    EXPECT_FALSE(rtfPlainText("plain words"));
    // Nesting without end is refused rather than followed.
    EXPECT_FALSE(rtfPlainText("{\\rtf1 " + QByteArray(100000, '{')));
}
