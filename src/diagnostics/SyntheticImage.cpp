// The performance suite's test picture.
#include "diagnostics/PerfSuite.h"

#include "design/ChromeFont.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

namespace tolvane::PerfSuite {

namespace {

// xorshift64 seeded from the picture's seed; every draw takes one value, in a fixed order.
class PictureRandom {
public:
    // The low bit is forced on because xorshift cannot leave a state of zero; seed 0 thus starts
    // from 1.
    explicit PictureRandom(int seed) : m_state((quint64(qint64(seed)) * 0x9E3779B97F4A7C15ULL) | 1ULL) { }

    quint64 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    // Runs from 0 to 0.9999 in steps of 0.0001, so a scaled draw stays below its factor: times 30
    // and cut to int, it gives 0 to 29.
    double unit() { return double(next() % 10000ULL) / 10000.0; }

private:
    quint64 m_state;
};

} // namespace

// Draws 60 pale rectangles, then lines of text over them, from one random sequence, so the same
// size and seed repeat the same layout. Returns an empty array for a width or height below 1, or
// when the image, the painter or the PNG writer fails.
QByteArray syntheticImagePNG(int width, int height, int seed)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    image.fill(QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    {
        // The inner scope ends the painter before the image is encoded.
        QPainter painter(&image);
        if (!painter.isActive())
            return {};
        PictureRandom random(seed);
        // The picture is laid out from its lower-left corner, y upwards.
        for (int i = 0; i < 60; ++i) {
            // Each draw has its own statement because their order fixes the picture; as arguments
            // of one call they would be evaluated in an unspecified order.
            const double hue = random.unit();
            const QColor fill = QColor::fromHsvF(float(hue), 0.3f, 0.9f);
            const double x = random.unit() * width;
            const double y = random.unit() * height;
            const double w = 200 + random.unit() * 900;
            const double h = 60 + random.unit() * 500;
            // Turns the lower-left y into Qt's top edge: at height 800, y 100 and h 60 give a top
            // of 640.
            painter.fillRect(QRectF(x, height - y - h, w, h), fill);
        }
        QFont font = chromeFont(26);
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // A line stands on its y: the bottom of its line box, text upright.
        const double descent = QFontMetricsF(font, &image).descent();
        // A height of 80 or less gets no text.
        for (int y = 40; y < height - 40; y += 38) {
            const qint64 value = qint64(random.unit() * 99999);
            const int repeats = int(random.unit() * 30);
            const QString line = QStringLiteral("func render() { let value = %1 // session %2 ").arg(value).arg(seed)
                + QStringLiteral("abc ").repeated(repeats);
            const double x = random.unit() * 200 + 60;
            painter.drawText(QPointF(x, height - y - descent), line);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace tolvane::PerfSuite
