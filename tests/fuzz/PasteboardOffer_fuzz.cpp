// Another application's clipboard offer as the history reads it: the input is the offer's types,
// each a first line naming the type and the rest its data, cut at "\n@@offer@@\n". Read in the
// history's order (files, text, pictures: PNG, TIFF, the HTML's inline picture, other images),
// then each reader of one format on each offered datum.
#include "clipboard/ClipboardItem.h"
#include "clipboard/PasteboardReading.h"
#include "fuzz/FuzzTarget.h"
#include "platform/Pasteboard.h"

using namespace tolvane;

TOLVANE_FUZZ_TARGET(PasteboardOffer)
{
    PasteboardItem item;
    QList<QByteArray> offered;
    for (const QByteArray& part : fuzz::parts(fuzz::bytes(data, size), "\n@@offer@@\n", 12)) {
        const qsizetype newline = part.indexOf('\n');
        const QString type = QString::fromUtf8(part.left(newline < 0 ? part.size() : newline)).left(200);
        const QByteArray bytes = newline < 0 ? QByteArray() : part.mid(newline + 1);
        if (!type.isEmpty())
            item.setData(type, bytes);
        offered.append(bytes);
    }
    MemoryPasteboardReader reader({ item }, PasteboardOwner { 1, QStringLiteral("fuzz"), QStringLiteral("Fuzz") });
    pasteboardHasPrivacyMarker(reader.types());
    if (const auto capture = readPasteboardCapture(reader, true, true, true)) {
        if (capture->kind == PasteboardCapture::Kind::image || capture->kind == PasteboardCapture::Kind::textWithImage)
            FUZZ_CHECK(hasPNGSignature(capture->png));
        if (capture->kind == PasteboardCapture::Kind::text || capture->kind == PasteboardCapture::Kind::textWithImage)
            FUZZ_CHECK(!capture->text.isEmpty() && capture->text == capture->text.trimmed());
    }
    if (const auto png = readPasteboardImageOnly(reader))
        FUZZ_CHECK(hasPNGSignature(*png));
    readPasteboardFiles(reader);
    readPasteboardText(reader);
    for (const QByteArray& bytes : offered) {
        rtfPlainText(bytes);
        htmlPlainText(bytes);
        htmlInlinePicture(bytes);
    }
    return 0;
}
