/*
 * Decodes pictures at the size they are shown. readPictureScaled lets Qt try first and, when that
 * yields nothing for a named PNG file, reads the file again through libpng. There readRows turns
 * each row into 8-bit RGBA and feeds it to a BoxScaler, which needs rows from top to bottom
 * because it holds the sums of just one output row at a time. Output sizes are measured against
 * Qt's process-wide allocation limit at four bytes a pixel.
 */
#include "clipboard/PictureRead.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <png.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tolvane {

namespace {

// Averages source rows of RGBA bytes into the output, each output pixel over the source pixels
// it covers; colours are weighted by their alpha so transparent pixels lend them nothing.
class BoxScaler {
public:
    // Works out once which output column each source column falls in, and how many share it: five
    // columns scaled to two map to 0, 0, 0, 1, 1, so the counts are 3 and 2.
    BoxScaler(int sourceWidth, int sourceHeight, QSize out)
        : m_sourceHeight(sourceHeight), m_out(out), m_image(out, QImage::Format_ARGB32_Premultiplied),
          m_column(size_t(sourceWidth)), m_columnCount(size_t(out.width()), 0), m_sums(size_t(out.width()) * 4, 0),
          m_filled(size_t(out.height()), false)
    {
        for (int x = 0; x < sourceWidth; ++x) {
            // The product is taken in 64 bits, since two large widths would overflow an int.
            m_column[size_t(x)] = int(qint64(x) * out.width() / sourceWidth);
            ++m_columnCount[size_t(m_column[size_t(x)])];
        }
    }
    bool isNull() const { return m_image.isNull(); }

    // Adds one source row to the sums. Rows must come with y rising: a change of target row writes
    // out the previous one, and going back to it would overwrite it.
    void addRow(int y, const png_byte* rgba)
    {
        const int target = int(qint64(y) * m_out.height() / m_sourceHeight);
        if (target != m_row) {
            flush();
            m_row = target;
        }
        for (size_t x = 0; x < m_column.size(); ++x) {
            const png_byte* p = rgba + 4 * x;
            quint64* sum = &m_sums[size_t(m_column[x]) * 4];
            const quint64 a = p[3];
            sum[0] += p[0] * a;
            sum[1] += p[1] * a;
            sum[2] += p[2] * a;
            sum[3] += a;
        }
        ++m_rows;
    }

    // To be called once, after the last row: the final output row is still only in the sums until
    // the flush here.
    QImage finish()
    {
        flush();
        // Rows no source row reached (an interlaced picture gives whole rows only every other
        // line) take the nearest filled row above, else the first one.
        const auto first = std::find(m_filled.begin(), m_filled.end(), true);
        // No row arrived at all, so there is nothing to copy from and the result is null.
        if (first == m_filled.end())
            return {};
        const int firstRow = int(first - m_filled.begin());
        const size_t bytes = size_t(m_image.bytesPerLine());
        for (int y = 0; y < m_out.height(); ++y) {
            // Going downwards, row y - 1 has been filled or copied by the time it is needed.
            if (!m_filled[size_t(y)])
                std::memcpy(m_image.scanLine(y), m_image.constScanLine(y < firstRow ? firstRow : y - 1), bytes);
        }
        return m_image;
    }

private:
    void flush()
    {
        // Nothing is pending before the first row arrives.
        if (m_row < 0 || m_rows == 0)
            return;
        auto* out = reinterpret_cast<QRgb*>(m_image.scanLine(m_row));
        for (int x = 0; x < m_out.width(); ++x) {
            quint64* sum = &m_sums[size_t(x) * 4];
            const quint64 n = quint64(m_columnCount[size_t(x)]) * quint64(m_rows);
            // Keeps the division below from dividing by zero when no source column maps to this
            // one, as happens when the output is wider than the source.
            if (n == 0) {
                out[x] = 0;
            } else {
                // The sums hold colour times alpha, so dividing by n * 255 gives the premultiplied
                // value the image format wants; half the divisor is added to round. One opaque red
                // and one clear pixel give (65025 + 255) / 510 = 128 for red and (255 + 1) / 2 =
                // 128 for alpha: pure red at half opacity.
                const auto channel = [&](int i) { return int((sum[i] + n * 255 / 2) / (n * 255)); };
                out[x] = qRgba(channel(0), channel(1), channel(2), int((sum[3] + n / 2) / n));
            }
            sum[0] = sum[1] = sum[2] = sum[3] = 0;
        }
        m_filled[size_t(m_row)] = true;
        m_rows = 0;
    }

    int m_sourceHeight;
    QSize m_out;
    QImage m_image;
    std::vector<int> m_column; // the output column of each source column
    std::vector<int> m_columnCount; // source columns per output column
    std::vector<quint64> m_sums; // premultiplied red, green, blue, and alpha
    // Which output rows have been written; finish() fills the others.
    std::vector<bool> m_filled;
    int m_row = -1;
    // Source rows summed into m_row so far.
    int m_rows = 0;
};

// Owns the file and libpng's structures, so each early return of readPngScaled releases whatever
// was set up by then.
struct PngFile {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file)
            std::fclose(file);
    }
};

// Takes the place of libpng's default handler, which prints warnings to stderr.
void quietWarning(png_structp, png_const_charp) { }

// libpng leaves this frame by longjmp on an error: it holds nothing that needs destroying, and
// everything it fills lives in the caller's.
bool readRows(png_structp png, png_infop info, QSize scaledSize, std::unique_ptr<BoxScaler>& scaler,
    std::vector<png_byte>& row)
{
    // An error in any libpng call below comes back to this line with a non-zero value.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    // The bound keeps the casts to int valid and four bytes a pixel within an int as well:
    // 134217727 * 4 = 536870908.
    if (width == 0 || height == 0 || width > 0x7FFFFFF || height > 0x7FFFFFF)
        return false;
    // Everything to 8-bit RGBA.
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency stored as a separate chunk becomes an alpha channel.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Adds an opaque alpha where the picture has none; rows that already have alpha are left
    // alone.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Must be requested before png_read_update_info, which settles the row layout from the
    // transformations set so far.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // addRow reads four bytes for each pixel, so any other layout is refused here.
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        return false;

    const QSize out = scaledSize.isValid() ? scaledSize : QSize(int(width), int(height));
    scaler = std::make_unique<BoxScaler>(int(width), int(height), out);
    if (scaler->isNull())
        return false;
    row.resize(size_t(width) * 4);
    // Every row has to be read in every pass, even those whose result is not used.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            // Interlaced, only the last pass fills whole rows: every other one.
            if (pass == passes - 1 && (passes == 1 || y % 2 == 1))
                scaler->addRow(int(y), row.data());
        }
    }
    return true;
}

// The turn applies mirror and flip before the rotation, in Qt's order; the other way round, a
// mirrored quarter turn would come out differently. Mirror and flip together make a half turn.
QImage upright(const QImage& image, QImageIOHandler::Transformations turn)
{
    QImage result = image;
    if (turn.testFlag(QImageIOHandler::TransformationMirror))
        result = result.mirrored(true, false);
    if (turn.testFlag(QImageIOHandler::TransformationFlip))
        result = result.mirrored(false, true);
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        result = result.transformed(QTransform().rotate(90));
    return result;
}

bool withinAllocationLimit(QSize size)
{
    // A limit of zero or less means none. At 128 MB it allows 33554432 pixels, so 8192 x 4096 just
    // fits.
    const int limitMB = QImageReader::allocationLimit();
    return limitMB <= 0 || qint64(size.width()) * size.height() * 4 <= qint64(limitMB) * 1024 * 1024;
}

} // namespace

QSize sizeWithinAllocationLimit(QSize size)
{
    const int limitMB = QImageReader::allocationLimit();
    if (!size.isValid() || size.isEmpty() || withinAllocationLimit(size))
        return size;
    const double pixels = double(limitMB) * 1024 * 1024 / 4;
    // The square root spreads the reduction over both sides and so keeps the shape: with a limit
    // of 1 MB, 1024 x 1024 has four times the allowed pixels, the factor is 0.5 and the result 512
    // x 512.
    const double factor = std::sqrt(pixels / (double(size.width()) * double(size.height())));
    // A side never drops below 1, however thin the picture.
    QSize fitted(std::max(1, int(size.width() * factor)), std::max(1, int(size.height() * factor)));
    // Rounding may leave a row over: step down along the longer side.
    while (!withinAllocationLimit(fitted) && fitted.width() > 1 && fitted.height() > 1) {
        if (fitted.height() >= fitted.width())
            fitted.rheight() -= 1;
        else
            fitted.rwidth() -= 1;
    }
    return fitted;
}

QImage readPngScaled(const QString& path, QSize scaledSize)
{
    // A size that is not valid passes, since readRows takes it to mean the stored size.
    if (scaledSize.isValid() && (scaledSize.isEmpty() || !withinAllocationLimit(scaledSize)))
        return {};
    PngFile file;
    file.file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file.file)
        return {};
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return {};
    file.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (!file.png)
        return {};
    file.info = png_create_info_struct(file.png);
    if (!file.info)
        return {};
    png_init_io(file.png, file.file);
    // The signature has been consumed from the file above; libpng must know, or it would look for
    // it in the bytes that follow.
    png_set_sig_bytes(file.png, 8);
    std::unique_ptr<BoxScaler> scaler;
    std::vector<png_byte> row;
    // An error part way gives a null image, not the rows read up to then.
    if (!readRows(file.png, file.info, scaledSize, scaler, row) || !scaler)
        return {};
    return scaler->finish();
}

QImage readPictureScaled(QImageReader& reader, QSize scaledSize)
{
    // Size, turn and format are asked for before the read, because the fallback needs them after
    // the read has failed.
    const QSize stored = reader.size();
    const QImageIOHandler::Transformations turn = reader.autoTransform() ? reader.transformation()
                                                                         : QImageIOHandler::TransformationNone;
    const bool png = reader.format() == "png";
    if (scaledSize.isValid() && scaledSize != stored)
        reader.setScaledSize(scaledSize);
    QImage image = reader.read();
    // The fallback opens the file by name, so a reader on a bare device keeps Qt's result, as does
    // any other format.
    if (!image.isNull() || !png || reader.fileName().isEmpty())
        return image;
    const QSize size = scaledSize.isValid() ? scaledSize : stored;
    if (!size.isValid() || !withinAllocationLimit(size))
        return {};
    image = readPngScaled(reader.fileName(), size);
    // Qt applies the turn in its own read; only the picture decoded here still needs it.
    return image.isNull() ? image : upright(image, turn);
}

} // namespace tolvane
