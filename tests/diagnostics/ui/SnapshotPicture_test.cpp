/*
 * Checks that pictures are written as PNG files without text, in folders made on the way, with a
 * plain false when that fails, and that a grab has the widget's own size.
 */
#include "diagnostics/ui/SnapshotPicture.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(SnapshotPictureTest, WritesAPlainPngIntoANewFolderAndSaysWhenItCannot)
{
    QTemporaryDir dir;
    QImage image(8, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 200, 30));
    // A PNG writer would normally store this in a text chunk; the three searches below, one per
    // chunk type, show that none is left.
    image.setText(QStringLiteral("Software"), QStringLiteral("x"));
    const QString path = dir.filePath(QStringLiteral("a/b/picture.png"));
    ASSERT_TRUE(writePicture(image, path));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("tEXt"));
    EXPECT_FALSE(bytes.contains("zTXt"));
    EXPECT_FALSE(bytes.contains("iTXt"));
    const QImage back = QImageReader(path).read();
    ASSERT_EQ(back.size(), QSize(8, 6));
    EXPECT_EQ(back.pixelColor(3, 3), QColor(10, 200, 30));

    EXPECT_FALSE(writePicture(image, QStringLiteral("/proc/tolvane-cannot/picture.png")));
    // A null image fails before a file appears, so no empty file is left behind.
    EXPECT_FALSE(writePicture(QImage(), dir.filePath(QStringLiteral("empty.png"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("empty.png"))));
}

TEST(SnapshotPictureTest, AGrabKeepsTheWidgetsSizeInPixels)
{
    QLabel label(QStringLiteral("x"));
    label.resize(40, 20);
    EXPECT_EQ(grabPicture(&label).size(), QSize(40, 20));
    EXPECT_TRUE(grabPicture(nullptr).isNull());
}

} // namespace
} // namespace tolvane
