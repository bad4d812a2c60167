#include "documents/SheetLayout.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

SheetLayout layout(QList<QSize> sizes, bool captions)
{
    return SheetLayout::layout(sizes, SheetMetrics::standard(), captions);
}

QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

bool nearColor(QRgb pixel, int r, int g, int b, int tolerance = 2)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
        && std::abs(qBlue(pixel) - b) <= tolerance && qAlpha(pixel) == 255;
}

} // namespace

TEST(SheetLayout, LayoutTable)
{
    using Tile = SheetLayout::Tile;
    struct Case {
        const char* name;
        QList<QSize> sizes;
        bool captions;
        QList<Tile> tiles;
        QSizeF canvas;
    };
    const Case cases[] = {
        { "nothing", {}, true, {}, { 0, 0 } },
        { "retina capture with captions", { { 2560, 1600 } }, true,
            { { 1, { 36, 36, 1280, 56 }, { 36, 92, 1280, 800 } } }, { 1352, 928 } },
        { "small capture keeps its size, band is 180", { { 100, 50 } }, true,
            { { 1, { 36, 36, 180, 56 }, { 36, 92, 100, 50 } } }, { 252, 178 } },
        { "without captions bands are empty and image wide", { { 100, 50 } }, false,
            { { 1, { 36, 36, 100, 0 }, { 36, 36, 100, 50 } } }, { 172, 122 } },
        { "exactly 1280 wide", { { 1280, 720 } }, false, { { 1, { 36, 36, 1280, 0 }, { 36, 36, 1280, 720 } } },
            { 1352, 792 } },
        { "1281 x 801 rounds 800.375 to 800", { { 1281, 801 } }, false,
            { { 1, { 36, 36, 1280, 0 }, { 36, 36, 1280, 800 } } }, { 1352, 872 } },
        { "two tiles stack 28 apart, left-aligned", { { 400, 100 }, { 1000, 200 } }, false,
            { { 1, { 36, 36, 400, 0 }, { 36, 36, 400, 100 } }, { 2, { 36, 164, 1000, 0 }, { 36, 164, 1000, 200 } } },
            { 1072, 400 } },
        { "zero width", { { 0, 50 } }, false, { { 1, { 36, 36, 1280, 0 }, { 36, 36, 1280, 0 } } }, { 1352, 72 } },
        // 1280 / 3 * 1 = 426.67 rounds to 427; halves round away from zero: 2561 wide, 1 high gives 0.4998.
        { "rounding of the height", { { 3840, 1281 } }, false,
            { { 1, { 36, 36, 1280, 0 }, { 36, 36, 1280, 427 } } }, { 1352, 499 } },
    };
    for (const Case& c : cases) {
        const SheetLayout got = layout(c.sizes, c.captions);
        EXPECT_EQ(got, (SheetLayout { c.tiles, c.canvas })) << c.name;
    }
}

TEST(SheetLayout, NoImagesGiveNoSheet)
{
    EXPECT_EQ(SheetLayout::render({}, {}, SheetMetrics::standard(), true), std::nullopt);
}

TEST(SheetLayout, RenderWithCaptionsDrawsBandDiscTimeAndImage)
{
    // A red 200x100 capture and a blue 2560x400 one (drawn at 1280x200).
    const auto sheet = SheetLayout::render({ solid(200, 100, Qt::red), solid(2560, 400, Qt::blue) }, { 7.4 },
        SheetMetrics::standard(), true);
    ASSERT_TRUE(sheet.has_value());
    const QImage& img = *sheet;
    ASSERT_EQ(img.size(), QSize(1352, 36 + 56 + 100 + 28 + 56 + 200 + 36));

    const QRgb grey = img.pixel(5, 5);
    EXPECT_TRUE(nearColor(grey, 237, 237, 237, 1)) << std::hex << grey;
    // Right of the narrow first tile is canvas grey, not band white.
    EXPECT_TRUE(nearColor(img.pixel(36 + 250, 36 + 56 + 50), 237, 237, 237, 1));
    // First band: white at its right end, the black disc centred 32 in at mid height.
    EXPECT_TRUE(nearColor(img.pixel(36 + 175, 36 + 2), 255, 255, 255));
    EXPECT_TRUE(nearColor(img.pixel(36 + 32 + 10, 36 + 28 - 10), 0, 0, 0, 10));
    // The number "1" in white inside the disc: some pixel there is light.
    int light = 0;
    for (int y = 36 + 28 - 8; y <= 36 + 28 + 8; ++y)
        for (int x = 36 + 32 - 8; x <= 36 + 32 + 8; ++x)
            light += qGray(img.pixel(x, y)) > 200;
    EXPECT_GT(light, 5);
    // The time "0:07" in black, starting 62 right of the band's edge.
    int dark = 0;
    for (int y = 36 + 18; y <= 36 + 38; ++y)
        for (int x = 36 + 62; x <= 36 + 110; ++x)
            dark += qGray(img.pixel(x, y)) < 80;
    EXPECT_GT(dark, 20);
    EXPECT_TRUE(nearColor(img.pixel(36 + 58, 36 + 28), 255, 255, 255)) << "gap between disc and time";
    // The images, under their bands.
    EXPECT_TRUE(nearColor(img.pixel(36 + 100, 36 + 56 + 50), 255, 0, 0));
    EXPECT_TRUE(nearColor(img.pixel(36 + 640, 220 + 56 + 100), 0, 0, 255));
    // The second tile has no commit time: its band reads 0:00 (still drawn).
    EXPECT_TRUE(nearColor(img.pixel(36 + 32 + 10, 220 + 28 - 10), 0, 0, 0, 10));
}

TEST(SheetLayout, RenderWithoutCaptionsHasNoBands)
{
    const auto sheet = SheetLayout::render({ solid(100, 50, Qt::green) }, { 3 }, SheetMetrics::standard(), false);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->size(), QSize(172, 122));
    EXPECT_TRUE(nearColor(sheet->pixel(36, 36), 0, 255, 0));
    EXPECT_TRUE(nearColor(sheet->pixel(135, 85), 0, 255, 0));
    EXPECT_TRUE(nearColor(sheet->pixel(35, 35), 237, 237, 237, 1));
    EXPECT_TRUE(nearColor(sheet->pixel(136, 86), 237, 237, 237, 1));
}
