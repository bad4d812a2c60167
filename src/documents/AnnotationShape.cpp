/*
 * Decides whether a mark is worth keeping, compares marks exactly, and turns a finished text entry
 * into a mark.
 */
#include "documents/AnnotationShape.h"

#include "documents/MarkupMetrics.h"

#include <cmath>

namespace tolvane {

bool AnnotationShape::hasContent(double minimumExtent) const
{
    if (tool == AnnotationTool::text)
        return !text.value_or(QString()).trimmed().isEmpty();
    if (points.isEmpty())
        return false;
    // With a minimum of 5, a stroke from (0, 0) through (3, 4) counts, even if it returns to its
    // start.
    const QPointF first = points.first();
    for (const QPointF& p : points) {
        if (std::hypot(p.x() - first.x(), p.y() - first.y()) >= minimumExtent)
            return true;
    }
    return false;
}

bool operator==(const AnnotationShape& a, const AnnotationShape& b)
{
    // Equal point counts are settled here, since the loop below indexes both lists.
    if (a.id != b.id || a.tool != b.tool || !(a.color == b.color) || a.text != b.text
        || a.points.size() != b.points.size())
        return false;
    for (qsizetype i = 0; i < a.points.size(); ++i) {
        if (!pointsEqual(a.points[i], b.points[i]))
            return false;
    }
    return true;
}

AnnotationShape TextEdit::committedShape() const
{
    return AnnotationShape { QUuid::createUuid(), AnnotationTool::text, color,
        { QPointF(origin.x() + MarkupMetrics::textInsetX, origin.y() + MarkupMetrics::textInsetY) }, text };
}

} // namespace tolvane
