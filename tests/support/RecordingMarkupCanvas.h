#pragma once

#include "session/views/MarkupCanvas.h"

#include <QList>
#include <optional>

namespace tolvane::test {

// Keeps the last drawing and every cursor set, in order.
class RecordingMarkupCanvas final : public MarkupCanvas {
public:
    void update(const MarkupDrawing& d) override
    {
        drawing = d;
        ++updates;
    }
    void setCursor(TapCursor cursor) override { cursors.append(cursor); }

    MarkupDrawing drawing;
    int updates = 0;
    QList<TapCursor> cursors;
};

} // namespace tolvane::test
