#pragma once

#include "platform/ShareableContent.h"

#include <QByteArray>

namespace tolvane {

// The displays (RandR outputs with their CRTC's pixel rectangle) and the mapped top-level windows:
// with a window manager its stacking list and the override-redirect children of the root, without
// one the viewable children of the root. Each read opens a connection of its own.
class X11ShareableContent final : public ShareableContentSource {
public:
    QFuture<ShareableContent> fetch() override;
    ShareableContent current() override;

    // One read of the X server of that name (the environment's when empty). Throws ExportError
    // when the server cannot be reached.
    static ShareableContent read(const QByteArray& displayName);
};

} // namespace tolvane
