/*
 * Derives a prefixed hash string from clipboard content, with the prefix keeping kinds of content
 * apart. The same text and picture thus get different "mixed:" and "linked:" fingerprints.
 */
#include "clipboard/ClipboardFingerprint.h"

#include <algorithm>

namespace tolvane {

namespace {
const QString kText = QStringLiteral("text:");
const QString kImage = QStringLiteral("image:");
} // namespace

QString fnv1a64Hex(QByteArrayView bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // The cast keeps a byte above 127 from being sign-extended, which would flip the upper
        // bits of the hash. The multiplication wraps at 64 bits, as FNV-1a intends.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return QString::number(hash, 16);
}

QString textFingerprint(const QString& text)
{
    return kText + fnv1a64Hex(text.toUtf8());
}

QString imageFingerprint(QByteArrayView png)
{
    return kImage + fnv1a64Hex(png);
}

QString mixedFingerprint(const QString& text, QByteArrayView png)
{
    return QStringLiteral("mixed:") + fnv1a64Hex(text.toUtf8()) + QLatin1Char(':') + fnv1a64Hex(png);
}

QString filesFingerprint(const QStringList& paths)
{
    QStringList sorted = paths;
    // A copy is sorted, so the caller's list keeps its order; "b, a" and "a, b" hash alike.
    std::sort(sorted.begin(), sorted.end());
    return QStringLiteral("files:") + fnv1a64Hex(sorted.join(QLatin1Char('\n')).toUtf8());
}

std::optional<QString> linkedFingerprint(const QString& textFingerprint, const QString& imageFingerprint)
{
    // With "text:ab" and "image:cd" the result is "linked:ab:cd"; swapped arguments give none.
    if (!textFingerprint.startsWith(kText) || !imageFingerprint.startsWith(kImage))
        return std::nullopt;
    return QStringLiteral("linked:") + textFingerprint.mid(kText.size()) + QLatin1Char(':')
        + imageFingerprint.mid(kImage.size());
}

} // namespace tolvane
