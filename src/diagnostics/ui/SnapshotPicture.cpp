#include "diagnostics/ui/SnapshotPicture.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QWidget>

namespace tolvane {

QImage grabPicture(QWidget* widget)
{
    if (!widget)
        return {};
    return widget->grab().toImage();
}

bool writePicture(const QImage& image, const QString& path)
{
    if (image.isNull() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "png");
    // A view of the same pixels without the text entries, which would become PNG text chunks.
    const QImage plain(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    if (!writer.write(plain))
        return false;
    return file.commit();
}

} // namespace tolvane
