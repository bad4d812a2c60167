#pragma once

#include "platform/ShareableContent.h"

#include <QByteArray>
#include <memory>

namespace tolvane {

// The displays (X11Displays::layout: RandR monitors, or outputs, with their pixel rectangles) and
// the mapped top-level windows: with a window manager its stacking list and the override-redirect
// children of the root, without one the viewable children of the root. The reads (a watch asks four times a second) share one
// connection of their own, opened at the first and closed with the source; one read at a time.
class X11ShareableContent final : public ShareableContentSource {
public:
    X11ShareableContent();
    ~X11ShareableContent() override;

    QFuture<ShareableContent> fetch() override;
    ShareableContent current() override;

    // One read of the X server of that name (the environment's when empty) over a connection
    // opened for it. Throws ExportError when the server cannot be reached.
    static ShareableContent read(const QByteArray& displayName);

private:
    struct Connection;
    std::shared_ptr<Connection> m_connection;
};

} // namespace tolvane
