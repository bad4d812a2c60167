#pragma once

#include <QImage>
#include <QSize>

class QImageReader;

namespace tolvane {

// Decodes the reader's picture at the scaled size (in the file's stored orientation, before any
// turn; the stored size when not valid), turned upright as the reader says. Qt's PNG reader
// scales while it reads only 8-bit RGB pictures without interlacing; any other PNG it decodes
// whole first, and refuses over its allocation limit. Such a PNG is read here row by row into
// the scaled size instead, so a picture of any size decodes at the size shown. Null when the
// file is missing or cannot be decoded, or the scaled picture itself is over the limit. Any thread.
QImage readPictureScaled(QImageReader& reader, QSize scaledSize);

// The size itself when a picture of it decodes within the image reader's allocation limit (set
// for the whole process), else the largest size of the same shape that does.
QSize sizeWithinAllocationLimit(QSize size);

// Row by row, averaging the pixels each output pixel covers; any PNG colour type, bit depth and
// interlacing. No turn is applied. Null when it cannot be read. Any thread.
QImage readPngScaled(const QString& path, QSize scaledSize);

} // namespace tolvane
