/*
 * Turns a picture, a text or both into pasteboard formats, writes them, and reports successful
 * writes to the general pasteboard to the paste follow-up and the history. Pictures are encoded to
 * PNG and TIFF first, then laid out as items or set directly, with the board cleared inside an
 * own-write bracket. copyResult and stageResult trim the text, write, and only then tell the
 * others, so a failed write is neither remembered nor recorded. copyStoredSession does the slow
 * reading and encoding on a worker and returns to write; a shared counter lets the latest request
 * win.
 */
#include "input/SessionClipboard.h"

#include "app/AppLog.h"
#include "app/Async.h"
#include "app/ErrorSentences.h"
#include "app/Logger.h"
#include "clipboard/OwnWriteBracket.h"
#include "clipboard/PictureRead.h"
#include "input/ClipboardHistoryHooks.h"
#include "input/PasteFollowUp.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QImageWriter>

namespace tolvane::SessionClipboard {

namespace {

// Begins the own-write bracket on the general pasteboard and ends it when it goes out of scope.
class OwnWrite {
public:
    explicit OwnWrite(const Pasteboard& board)
    {
        // For another board, or with no hooks installed, the pointer stays null and both
        // constructor and destructor do nothing.
        if (isGeneral(board))
            if (auto* hooks = ClipboardHistoryHooks::installed())
                m_bracket = &hooks->ownWrites();
        if (m_bracket)
            m_bracket->begin();
    }
    ~OwnWrite()
    {
        if (m_bracket)
            m_bracket->end();
    }
    // A copy would end the same bracket a second time.
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;

private:
    OwnWriteBracket* m_bracket = nullptr;
};

// Gives none for a null image or when the writer fails, so callers can treat a missing format as
// an optional extra.
std::optional<QByteArray> encode(const QImage& image, const char* format, bool compressed = true)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A TIFF is kept as long as the result stays on the clipboard: LZW, which every reader
    // takes, rather than the raw pixels (128 MB for a large contact sheet).
    if (qstrcmp(format, "tiff") == 0 && compressed)
        writer.setCompression(1);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

// Built as bytes: the text forms of a photo's base64 cost the GUI thread half a second.
QByteArray imageTag(const QByteArray& png)
{
    static constexpr char head[] = "<img src=\"data:image/png;base64,";
    static constexpr char tail[] = "\" alt=\"collage.png\">";
    QByteArray tag;
    // Base64 makes 4 bytes of every 3, rounded up: a 10-byte PNG needs (10 + 2) / 3 * 4 = 16.
    // Reserving the whole length first avoids regrowing a buffer that can be many megabytes.
    tag.reserve(qsizetype(sizeof head) + (png.size() + 2) / 3 * 4 + qsizetype(sizeof tail));
    tag += head;
    tag += png.toBase64();
    tag += tail;
    return tag;
}

void recordInHistory(const QString& trimmedText, const std::optional<QByteArray>& png)
{
    auto* hooks = ClipboardHistoryHooks::installed();
    if (hooks && hooks->historyEnabled())
        hooks->recordSessionResult(trimmedNonEmpty(trimmedText), png);
}

} // namespace

bool isGeneral(const Pasteboard& board)
{
    // Compares addresses, so only the platform's own object counts; before a platform is installed
    // no board is general.
    return Platform::isInstalled() && Platform::current().pasteboard.get() == &board;
}

QByteArray collageHTML(const QByteArray& png)
{
    return imageTag(png);
}

QByteArray imageTextHTML(const QByteArray& png, const QString& text)
{
    // The line break puts the words below the picture; a text that already starts with one gets no
    // second.
    const QString body = text.startsWith(QLatin1Char('\n')) ? text : QLatin1Char('\n') + text;
    // pre-wrap keeps the text's line breaks and runs of spaces, and escaping keeps a "<" in the
    // words from being read as markup.
    return imageTag(png) + "<span style=\"white-space: pre-wrap\">" + body.toHtmlEscaped().toUtf8() + "</span>";
}

std::optional<QByteArray> richTextRTF(const QString& text)
{
    // Backslash and braces are RTF syntax and get a backslash in front. Control characters other
    // than newline and tab match no branch and are dropped.
    const auto escape = [](const QString& s) {
        QByteArray out;
        for (const QChar c : s) {
            // This is one UTF-16 unit, so a character beyond U+FFFF goes out as two escapes, one
            // for each surrogate. Units from 0x8000 up turn negative: 0xFF01 is 65281, written as
            // -255.
            const char16_t u = c.unicode();
            if (u == '\\' || u == '{' || u == '}') {
                out += '\\';
                out += char(u);
            } else if (u == '\n') {
                // The space ends the control word and is swallowed by the reader; without it a
                // following letter would join the word.
                out += "\\line ";
            } else if (u == '\t') {
                out += "\\tab ";
            } else if (u >= 0x20 && u < 0x80) {
                out += char(u);
            } else if (u >= 0x80) {
                // Unicode escapes carry a signed 16-bit value; "?" is the fallback for old readers.
                out += "\\u" + QByteArray::number(qint16(u)) + '?';
            }
        }
        return out;
    };
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fnil " + escape(family) + ";}}\n";
    // \fs counts half points, so 26 is 13 pt.
    rtf += "\\f0\\fs26 " + escape(text) + "}";
    return rtf;
}

QImage readSheet(const QString& path)
{
    QImageReader reader(path);
    return readPictureScaled(reader, sizeWithinAllocationLimit(reader.size()));
}

std::optional<QByteArray> pngData(const QImage& image) { return encode(image, "png"); }
std::optional<QByteArray> tiffData(const QImage& image) { return encode(image, "tiff"); }

std::optional<QByteArray> tiffData(const QImage& image, const QByteArray& png)
{
    // Where the PNG's deflate leaves more than a quarter of the pixels' bytes, LZW saves little.
    const qint64 pixelBytes = qint64(image.width()) * image.height() * 3;
    // For 1000 x 1000 pixels the raw size is 3,000,000 bytes: a PNG below 750,000 bytes gets LZW,
    // a larger one does not. The 64-bit product keeps big sheets from overflowing.
    return encode(image, "tiff", qint64(png.size()) * 4 < pixelBytes);
}

std::vector<PasteboardItem> imageAndTextItems(const QByteArray& png, const std::optional<QByteArray>& tiff, const QString& text)
{
    PasteboardItem image;
    image.setData(PasteboardType::png, png);
    if (tiff)
        image.setData(PasteboardType::tiff, *tiff);
    image.setData(PasteboardType::html, collageHTML(png));
    PasteboardItem words;
    words.setData(PasteboardType::string, text.toUtf8());
    return { image, words };
}

bool writeImageAndText(const QByteArray& png, const std::optional<QByteArray>& tiff, const QString& text, Pasteboard& board)
{
    return writeItems(imageAndTextItems(png, tiff, text), board);
}

bool writeItems(const std::vector<PasteboardItem>& items, Pasteboard& board)
{
    // Must be a named object: it lives until the function returns, so the clearing and the write
    // both fall inside the bracket.
    OwnWrite bracket(board);
    board.clearContents();
    return board.writeItems(items);
}

bool writeImage(const QByteArray& png, const std::optional<QByteArray>& tiff, Pasteboard& board)
{
    OwnWrite bracket(board);
    board.clearContents();
    const bool ok = board.setData(png, PasteboardType::png);
    if (ok && tiff)
        board.setData(*tiff, PasteboardType::tiff);
    // The PNG alone decides the answer; a TIFF that was refused does not make the write a failure.
    return ok;
}

bool writeText(const QString& text, bool plain, Pasteboard& board)
{
    // Tested before the board is cleared, so a blank text leaves the old contents in place.
    if (text.trimmed().isEmpty())
        return false;
    OwnWrite bracket(board);
    board.clearContents();
    if (plain)
        return board.setString(text);
    const auto rtf = richTextRTF(text);
    if (!rtf)
        return board.setString(text);
    board.setString(text);
    board.setData(*rtf, PasteboardType::rtf);
    return true;
}

std::optional<PasteboardItem> textItem(const QString& text, bool plain)
{
    // Only the test trims; the item keeps the text with its surrounding white space.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    PasteboardItem item;
    item.setData(PasteboardType::string, text.toUtf8());
    if (!plain)
        if (const auto rtf = richTextRTF(text))
            item.setData(PasteboardType::rtf, *rtf);
    return item;
}

bool writeCombinedItem(const QString& text, const QByteArray& png, bool plain, Pasteboard& board)
{
    // The PNG is decoded just to make the TIFF; its own bytes go on the board unchanged.
    const QImage image = QImage::fromData(png, "PNG");
    return writeCombinedItem(text, png, image.isNull() ? std::nullopt : tiffData(image), plain, board);
}

PasteboardItem combinedItem(const QString& text, const QByteArray& png, const std::optional<QByteArray>& tiff, bool plain)
{
    PasteboardItem item;
    item.setData(PasteboardType::png, png);
    if (tiff)
        item.setData(PasteboardType::tiff, *tiff);
    item.setData(PasteboardType::string, text.toUtf8());
    if (!plain && tiff)
        item.setData(PasteboardType::html, imageTextHTML(png, text));
    return item;
}

bool writeCombinedItem(const QString& text, const QByteArray& png, const std::optional<QByteArray>& tiff, bool plain,
    Pasteboard& board)
{
    return writeItems({ combinedItem(text, png, tiff, plain) }, board);
}

std::optional<Picture> encodePicture(const QImage& image)
{
    auto png = pngData(image);
    if (!png)
        return std::nullopt;
    // The PNG is required but the TIFF is not: if that fails, the picture still goes out without
    // it.
    return Picture { std::move(*png), tiffData(image) };
}

std::optional<Picture> readPicture(const QString& sheetPath)
{
    // An unreadable sheet arrives as a null image, which the encoder turns into none.
    return encodePicture(readSheet(sheetPath));
}

// The parameters are taken by value because the coroutine suspends, and references could dangle by
// the time it resumes.
QCoro::Task<StoredCopy> copyStoredSession(QString folder, QString transcript, std::shared_ptr<Pasteboard> board)
{
    // The copy asked for last is the one the clipboard keeps.
    static quint64 copies = 0;
    // The count rises for short texts too, so a quick copy also overtakes a sheet still being
    // read. It has no lock and relies on calls staying on the GUI thread.
    const quint64 copy = ++copies;
    const QString sheetPath = QDir(folder).filePath(QStringLiteral("sheet.png"));
    const QFileInfo sheetInfo(sheetPath);
    // A pipe or a device in its place would hold the worker reading it for good.
    const bool notAFile = sheetInfo.exists() && !sheetInfo.isFile();
    const bool sheet = sheetInfo.exists() && !notAFile;
    StoredCopy result;
    // With no sheet and at most 65,536 UTF-16 units the copy is made at once, without a worker.
    if (!sheet && transcript.size() <= preparedHereCharacters) {
        result.wrote = board && copyResult(std::nullopt, transcript, *board);
        if (notAFile) {
            logUnreadableSheet(sheetPath);
            result.problem = pictureNotCopiedMessage(result.wrote);
        }
        co_return result;
    }
    struct Prepared {
        ResultItems items;
        bool unreadable = false;
    };
    // The worker gets copies of its inputs and never touches the board.
    QFuture<Prepared> preparing = runInBackground([sheetPath, sheet, notAFile, transcript] {
        const std::optional<Picture> picture = sheet ? readPicture(sheetPath) : std::nullopt;
        return Prepared { resultItems(picture, transcript), notAFile || (sheet && !picture) };
    });
    const Prepared prepared = co_await preparing;
    // Another call can run during the wait: if copy 1 resumes after copy 2 began, 1 != 2 and it
    // leaves the board alone.
    if (copy != copies)
        co_return StoredCopy { .overtaken = true };
    result.wrote = board && copyResult(prepared.items, *board);
    if (prepared.unreadable) {
        logUnreadableSheet(sheetPath);
        // The sentence depends on whether the words were copied, so it is made after the write.
        result.problem = pictureNotCopiedMessage(result.wrote);
    }
    co_return result;
}

void logUnreadableSheet(const QString& sheetPath)
{
    const QString problem = QStringLiteral("Couldn't read the contact sheet for the clipboard: ") + sheetPath;
    logError(problem);
    logs::session.error(problem);
}

bool copyResult(const QImage& image, const QString& text, Pasteboard& board)
{
    return copyResult(encodePicture(image), text, board);
}

namespace {

// What follows a copy to the general pasteboard: the paste follow-up remembers it (staged when it
// holds a picture and words) and the history records it.
void tellCopied(const std::optional<Picture>& picture, const QString& trimmed, Pasteboard& board)
{
    if (!isGeneral(board))
        return;
    // Read after the caller's write, so that the follow-up gets the count as that write left it.
    const int changeCount = board.changeCount();
    if (!picture) {
        PasteFollowUp::shared().remember(std::nullopt, std::nullopt, trimmed, changeCount);
        recordInHistory(trimmed, std::nullopt);
        return;
    }
    const auto& [png, tiff] = *picture;
    if (!trimmed.isEmpty())
        PasteFollowUp::shared().rememberStaged(png, tiff, trimmed, changeCount);
    else
        PasteFollowUp::shared().remember(png, tiff, QString(), changeCount);
    recordInHistory(trimmed, png);
}

} // namespace

bool copyResult(const std::optional<Picture>& picture, const QString& text, Pasteboard& board)
{
    const QString trimmed = text.trimmed();
    if (picture) {
        const auto& [png, tiff] = *picture;
        const bool ok = trimmed.isEmpty() ? writeImage(png, tiff, board) : writeImageAndText(png, tiff, trimmed, board);
        if (!ok)
            return false;
        tellCopied(picture, trimmed, board);
        return true;
    }
    // The blank test comes first, so nothing is cleared when there is nothing to copy.
    if (trimmed.isEmpty() || !writeText(trimmed, true, board))
        return false;
    tellCopied(std::nullopt, trimmed, board);
    return true;
}

ResultItems resultItems(const std::optional<Picture>& picture, const QString& text)
{
    // The three cases below must match what copyResult writes directly for the same picture and
    // text; a blank text without a picture leaves the items empty.
    ResultItems result { picture, text.trimmed(), {} };
    if (picture && !result.text.isEmpty()) {
        result.items = imageAndTextItems(picture->png, picture->tiff, result.text);
    } else if (picture) {
        PasteboardItem image;
        image.setData(PasteboardType::png, picture->png);
        if (picture->tiff)
            image.setData(PasteboardType::tiff, *picture->tiff);
        result.items = { image };
    } else if (!result.text.isEmpty()) {
        PasteboardItem words;
        words.setData(PasteboardType::string, result.text.toUtf8());
        result.items = { words };
    }
    return result;
}

bool copyResult(const ResultItems& result, Pasteboard& board)
{
    // Without the empty check, writeItems would clear the board for a result that holds nothing.
    if (result.items.empty() || !writeItems(result.items, board))
        return false;
    tellCopied(result.picture, result.text, board);
    return true;
}

bool stageResult(const QImage& image, const QString& text, Pasteboard& board)
{
    return stageResult(encodePicture(image), text, board);
}

// Writes the same layouts as copyResult, but hands the follow-up no change count and marks the
// result as awaiting a paste.
bool stageResult(const std::optional<Picture>& picture, const QString& text, Pasteboard& board)
{
    const QString trimmed = text.trimmed();
    if (!picture && trimmed.isEmpty())
        return false;
    if (picture) {
        const auto& [png, tiff] = *picture;
        const bool ok = trimmed.isEmpty() ? writeImage(png, tiff, board) : writeImageAndText(png, tiff, trimmed, board);
        // Other boards are written too, but leave no trace in the follow-up or the history.
        if (ok && isGeneral(board)) {
            PasteFollowUp::shared().rememberAwaiting(png, tiff, trimmed);
            recordInHistory(trimmed, png);
        }
        return ok;
    }
    const bool ok = writeText(trimmed, true, board);
    if (ok && isGeneral(board)) {
        PasteFollowUp::shared().rememberAwaiting(std::nullopt, std::nullopt, trimmed);
        recordInHistory(trimmed, std::nullopt);
    }
    return ok;
}

} // namespace tolvane::SessionClipboard
