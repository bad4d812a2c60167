#pragma once

class QImage;

namespace tolvane {

// Where a page's content begins in a picture of its window, in points from the window's top:
// the edge is the first colour change down a column 8 points in, starting 44 points down (below
// the title strip); the content the first row after it, 3 points on, in which anything between
// 36 and 296 points across differs from that column. -1 stands for not found. Points are the
// picture's pixels over its device pixel ratio; colours are compared in sRGB.
struct LayoutProbe {
    int edge = -1;
    int content = -1;

    friend bool operator==(const LayoutProbe&, const LayoutProbe&) = default;
};

LayoutProbe probeLayout(const QImage& picture);

} // namespace tolvane
