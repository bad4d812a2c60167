#pragma once

#include "documents/AnnotationShape.h"
#include "platform/EventTap.h"

#include <QList>
#include <QRectF>
#include <optional>

namespace tolvane {

// Everything the overlay draws of the session's markup, on one display's canvas only.
struct MarkupDrawing {
    QList<AnnotationShape> shapes;
    std::optional<AnnotationShape> draft;
    std::optional<TextEdit> textEdit;
    bool caretOn = true;
    std::optional<QRectF> selectionRect;
    std::optional<quint32> display;
};

// The overlay's markup canvases and the pointer shown over them.
class MarkupCanvas {
public:
    virtual ~MarkupCanvas() = default;

    virtual void update(const MarkupDrawing& drawing) = 0;
    virtual void setCursor(TapCursor cursor) = 0;
};

} // namespace tolvane
