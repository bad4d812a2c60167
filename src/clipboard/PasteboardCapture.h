#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvane {

// One reading of the pasteboard: a file list, a picture, a text, or a text with a picture.
struct PasteboardCapture {
    enum class Kind { files, image, text, textWithImage };

    Kind kind = Kind::text;
    QStringList paths; // files, in the order read
    QByteArray png; // image, textWithImage
    QString text; // text, textWithImage

    static PasteboardCapture files(QStringList paths) { return { Kind::files, std::move(paths), {}, {} }; }
    static PasteboardCapture image(QByteArray png) { return { Kind::image, {}, std::move(png), {} }; }
    static PasteboardCapture plainText(QString text) { return { Kind::text, {}, {}, std::move(text) }; }
    static PasteboardCapture textWithImage(QString text, QByteArray png)
    {
        return { Kind::textWithImage, {}, std::move(png), std::move(text) };
    }
};

} // namespace tolvane
