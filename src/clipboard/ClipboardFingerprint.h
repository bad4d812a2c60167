#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace tolvane {

// The content identity of clipboard items: two copies are the same content exactly when their
// fingerprints are equal. Pure functions, safe on any thread (the watcher hashes off the GUI thread).

// 64-bit FNV-1a in lower-case hexadecimal without leading zeros.
QString fnv1a64Hex(QByteArrayView bytes);

// "text:" + hash of the UTF-8 text, exactly as given.
QString textFingerprint(const QString& text);
// "image:" + hash of the PNG bytes.
QString imageFingerprint(QByteArrayView png);
// "mixed:" + text hash + ":" + PNG hash: a text copied together with a picture.
QString mixedFingerprint(const QString& text, QByteArrayView png);
// "files:" + hash of the sorted paths joined by line feeds: the order of a copy does not matter.
QString filesFingerprint(const QStringList& paths);
// "linked:" + text hash + ":" + image hash, or none unless given a text and an image fingerprint.
std::optional<QString> linkedFingerprint(const QString& textFingerprint, const QString& imageFingerprint);

} // namespace tolvane
