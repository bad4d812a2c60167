/*
 * Arms a one-shot callback on the event dispatcher's aboutToBlock signal, counting announcements
 * in shared state that the connected lambda owns and dropping the connection when the second one
 * arrives.
 */
#include "diagnostics/BeforeWaiting.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <memory>

namespace tolvane {

void runBeforeWaiting(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    auto* dispatcher = app ? QAbstractEventDispatcher::instance(app->thread()) : nullptr;
    if (!dispatcher || !fn)
        return;
    struct Pending {
        std::function<void()> fn;
        int announcements = 0;
        QMetaObject::Connection connection;
    };
    // Held by shared pointer because the lambda needs the connection, which connect returns only
    // after the lambda has been built.
    auto pending = std::make_shared<Pending>();
    pending->fn = std::move(fn);
    pending->connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app, [pending] {
        if (++pending->announcements < 2)
            return;
        QObject::disconnect(pending->connection);
        // Moved out first: fn may arm another wait from inside.
        auto run = std::move(pending->fn);
        pending->fn = nullptr;
        if (run)
            run();
    });
}

} // namespace tolvane
