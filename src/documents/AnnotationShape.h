#pragma once

#include "documents/AnnotationTool.h"
#include "documents/InkColor.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <optional>

namespace tolvane {

// Exact point equality (QPointF's own operator== is fuzzy).
inline bool pointsEqual(const QPointF& a, const QPointF& b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// One mark, finished or being drawn. Points are display points, origin top-left, y down: a
// stroke goes through all of them, an arrow runs from the first (tail) to the last (tip), a
// rectangle has the first and last as opposite corners, a text mark's first point is its
// top-left corner.
struct AnnotationShape {
    QUuid id;
    AnnotationTool tool = AnnotationTool::pen;
    InkColor color;
    QList<QPointF> points;
    std::optional<QString> text; // text marks only

    // Text marks count when their trimmed text is not empty; other marks when some point lies
    // at least minimumExtent from the first point (distance from the start, not the bounding box).
    bool hasContent(double minimumExtent) const;

    friend bool operator==(const AnnotationShape& a, const AnnotationShape& b);
};

// The text annotation being typed; origin is the top-left corner of its entry box.
struct TextEdit {
    QPointF origin;
    QString text;
    InkColor color;

    // The text mark this edit becomes when committed: a new id, placed where the text stood
    // inside the box.
    AnnotationShape committedShape() const;

    friend bool operator==(const TextEdit& a, const TextEdit& b)
    {
        return pointsEqual(a.origin, b.origin) && a.text == b.text && a.color == b.color;
    }
};

} // namespace tolvane
