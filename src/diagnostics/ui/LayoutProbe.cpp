/*
 * Finds two rows in a window picture: where the colour below the title strip first changes in one
 * narrow column, and where something first stands out in a band further right. Distances are
 * scaled from logical units to pixels by the picture's ratio, and the results are scaled back. No
 * edge in the upper half gives a default result; an edge without content gives -1 for the content.
 */
#include "diagnostics/ui/LayoutProbe.h"

#include "design/DesignTokens.h"

#include <QColorSpace>
#include <QImage>
#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

constexpr double edgeTolerance = 0.05;
constexpr double contentTolerance = 0.08;
constexpr double columnX = 8;
constexpr double belowStrip = 4;
constexpr double gapAfterEdge = 3;
constexpr double scanWidth = 260;

// A pixel off the picture counts as equal to anything.
bool differs(const QImage& image, int x, int y, const QColor& reference, double tolerance)
{
    if (!image.valid(x, y))
        return false;
    // Each channel is compared alone: in 8-bit colour, a tolerance of 0.05 lets 12 steps pass and
    // catches 13.
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.redF() - reference.redF()) > tolerance || std::abs(c.greenF() - reference.greenF()) > tolerance
        || std::abs(c.blueF() - reference.blueF()) > tolerance;
}

int truncated(double value) { return int(std::trunc(value)); }

} // namespace

LayoutProbe probeLayout(const QImage& picture)
{
    if (picture.isNull())
        return {};
    QImage image = picture;
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // The lower bound keeps the divisions at the end from dividing by zero.
    const double f = std::max(image.devicePixelRatio(), 1e-6);
    const int width = image.width();
    const int height = image.height();

    const int x0 = truncated(columnX * f);
    const int r0 = truncated(Ink::titleStripHeight * f) + truncated(belowStrip * f);
    if (r0 >= height / 2 || !image.valid(x0, r0))
        return {};
    const QColor reference = image.pixelColor(x0, r0);

    int edge = -1;
    for (int row = r0; row < height / 2; ++row) {
        if (differs(image, x0, row, reference, edgeTolerance)) {
            edge = row;
            break;
        }
    }
    if (edge < 0)
        return {};

    const int xa = truncated(Ink::pageSidePadding * f);
    const int xb = std::min(width - 1, truncated((Ink::pageSidePadding + scanWidth) * f));
    int content = -1;
    // The gap steps past the edge's own rows, six of them at a ratio of 2.
    for (int row = edge + truncated(gapAfterEdge * f); row < height * 3 / 4 && content < 0; ++row) {
        if (!image.valid(x0, row))
            continue;
        // Taken anew for each row, so a background that changes downwards is not mistaken for
        // content.
        const QColor rowReference = image.pixelColor(x0, row);
        for (int x = xa; x < xb; x += 2) {
            if (differs(image, x, row, rowReference, contentTolerance)) {
                content = row;
                break;
            }
        }
    }
    // At a ratio of 2, edge row 105 is reported as 52.
    return { truncated(edge / f), content < 0 ? -1 : truncated(content / f) };
}

} // namespace tolvane
