#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

// Puts a session result (transcript, marked-up sheet, or both) on a pasteboard in the layouts
// that text-only, image-only and rich-text applications can each paste. Writes to the general
// pasteboard are bracketed so the clipboard history skips them, and a copied or staged result is
// handed to the paste follow-up and recorded in the history. Every write answers whether it
// succeeded; nothing throws. Writes to the general pasteboard run on the GUI thread.
namespace SessionClipboard {

// Item 1: PNG, TIFF (when given), the image as rich text; item 2: the text.
bool writeImageAndText(const QByteArray& png, const std::optional<QByteArray>& tiff, const QString& text, Pasteboard& board);
// Those two items, made on any thread: the rich text of a photo is tens of megabytes.
std::vector<PasteboardItem> imageAndTextItems(const QByteArray& png, const std::optional<QByteArray>& tiff, const QString& text);
// Items made ahead, written as one write.
bool writeItems(const std::vector<PasteboardItem>& items, Pasteboard& board);
// One item: PNG, then TIFF when given and the PNG was taken.
bool writeImage(const QByteArray& png, const std::optional<QByteArray>& tiff, Pasteboard& board);
// One item: the text, and when not plain also RTF in the 13 pt system font. A text with nothing
// but whitespace writes nothing and answers false.
bool writeText(const QString& text, bool plain, Pasteboard& board);
// That item, made on any thread (the RTF of tens of megabytes takes seconds); none for a text of
// white space alone.
std::optional<PasteboardItem> textItem(const QString& text, bool plain);
// One item: PNG, TIFF, the text, and (not plain) the image followed by the text as rich text.
bool writeCombinedItem(const QString& text, const QByteArray& png, bool plain, Pasteboard& board);
// The same with the TIFF made ahead (none when the PNG does not decode: then no rich text either).
bool writeCombinedItem(const QString& text, const QByteArray& png, const std::optional<QByteArray>& tiff, bool plain,
    Pasteboard& board);
// That item, made on any thread.
PasteboardItem combinedItem(const QString& text, const QByteArray& png, const std::optional<QByteArray>& tiff, bool plain);

// A picture as the clipboard carries it.
struct Picture {
    QByteArray png;
    std::optional<QByteArray> tiff; // none when it could not be made
};
// None for a null image or one that cannot be encoded. Any thread.
std::optional<Picture> encodePicture(const QImage& image);
// A session's contact sheet read (as readSheet does) and encoded; none when it cannot be read.
// Any thread: the work takes seconds for a sheet of many captures.
std::optional<Picture> readPicture(const QString& sheetPath);

// What a copy of a stored session did.
struct StoredCopy {
    bool overtaken = false; // a later copy was asked for while the sheet was read: nothing copied
    bool wrote = false;
    std::optional<QString> problem; // the sentence to show when the sheet could not be read
};
// A stored session's result copied as History, Home and the palette copy it: the folder's
// "sheet.png", when there is one, read (as readSheet does) and encoded on a worker, for many
// captures that takes seconds, and the pasteboard items made there too, as they are for a
// transcript of more than preparedHereCharacters (the UTF-8 of tens of megabytes held the GUI
// thread for a second); then the copy, on the GUI thread. A sheet that cannot be read is logged
// and said, and the words go alone. GUI thread.
QCoro::Task<StoredCopy> copyStoredSession(QString folder, QString transcript, std::shared_ptr<Pasteboard> board);
inline constexpr qsizetype preparedHereCharacters = 64 * 1024;
// The failure log's line for a sheet the clipboard could not read.
void logUnreadableSheet(const QString& sheetPath);

// A finished result: image and trimmed text, the image alone, or the text alone (plain).
bool copyResult(const QImage& image, const QString& text, Pasteboard& board);
bool copyResult(const std::optional<Picture>& picture, const QString& text, Pasteboard& board);
// A result with its trimmed text and the items copyResult writes for it (none for a blank text
// without a picture), made on any thread.
struct ResultItems {
    std::optional<Picture> picture;
    QString text;
    std::vector<PasteboardItem> items;
};
ResultItems resultItems(const std::optional<Picture>& picture, const QString& text);
// copyResult with its items made ahead.
bool copyResult(const ResultItems& result, Pasteboard& board);
// The same, left waiting for the user to paste it (the paste follow-up is told so).
bool stageResult(const QImage& image, const QString& text, Pasteboard& board);
bool stageResult(const std::optional<Picture>& picture, const QString& text, Pasteboard& board);

// The general pasteboard: the platform's. Only its writes are bracketed, remembered and recorded.
bool isGeneral(const Pasteboard& board);

// Rich-text forms. Rich text with pictures is HTML here, the picture embedded as PNG data.
QByteArray collageHTML(const QByteArray& png); // the picture alone, named "collage.png"
QByteArray imageTextHTML(const QByteArray& png, const QString& text); // picture, newline, text
std::optional<QByteArray> richTextRTF(const QString& text);

// A session's contact sheet as the clipboard takes it: whole when the image reader's limit allows
// (it guards every picture the clipboard reads), else scaled to the largest size within it; the
// file stays whole. Null when the file is missing or cannot be read.
QImage readSheet(const QString& path);

std::optional<QByteArray> pngData(const QImage& image);
std::optional<QByteArray> tiffData(const QImage& image);
// The TIFF of a picture whose PNG is given too: LZW only where the PNG shows it pays (a
// screenshot); a photo's pixels go as they are, which takes half the time of LZW for a sixth
// more bytes.
std::optional<QByteArray> tiffData(const QImage& image, const QByteArray& png);

} // namespace SessionClipboard

} // namespace tolvane
