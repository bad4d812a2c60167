#pragma once

#include "clipboard/PasteboardCapture.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace tolvane {

class PasteboardReader;

// The read order of one copy, over the offer's types. Pure apart from the reader; any thread.
// File lists win over text, text over pictures; a text found with a typed picture (PNG, TIFF,
// or the first inline picture of the HTML) is read as both. Every text is trimmed and never empty.

namespace PasteboardTarget {
inline const QString uriList = QStringLiteral("text/uri-list");
inline const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
inline const QString utf8String = QStringLiteral("UTF8_STRING");
inline const QString plainTextUtf8 = QStringLiteral("text/plain;charset=utf-8");
} // namespace PasteboardTarget

std::optional<PasteboardCapture> readPasteboardCapture(PasteboardReader& reader, bool saveFiles, bool saveImages,
    bool saveText);
// Absolute paths of the offered file URLs; none when no file URL is offered.
std::optional<QStringList> readPasteboardFiles(PasteboardReader& reader);
std::optional<QString> readPasteboardText(PasteboardReader& reader);
// The typed pictures only: PNG, TIFF, then the first inline picture of the HTML.
std::optional<QByteArray> readPasteboardImageData(PasteboardReader& reader);
// The typed pictures, else the first picture of any other image type.
std::optional<QByteArray> readPasteboardImageOnly(PasteboardReader& reader);

bool hasPNGSignature(QByteArrayView bytes);
// PNG bytes as they are; any other picture format the image plugins read, encoded as PNG.
std::optional<QByteArray> makePNG(const QByteArray& bytes);

// The text of an RTF document: groups that hold no text (fonts, colours, pictures, "\*"
// destinations) skipped, paragraph and line breaks kept, "\'hh" read as Windows-1252 and "\u"
// as UTF-16. Nesting deeper than 256 groups, or no "{\rtf" start, reads as none.
std::optional<QString> rtfPlainText(QByteArrayView rtf);
// The text of an HTML fragment, without its pictures' placeholders; nothing is fetched.
QString htmlPlainText(const QByteArray& html);
// The bytes of the first "data:image/…;base64," picture in the HTML.
std::optional<QByteArray> htmlInlinePicture(const QByteArray& html);

} // namespace tolvane
