/*
 * Tells two callbacks when the thread's event loop goes to wait and when it comes back. start()
 * hooks the GLib poll function or, under another dispatcher, connects to its signals; stop()
 * undoes whichever was used. The GLib way keeps its state in globals because a GPollFunc is given
 * no user data.
 */
#include "platform/linux/GlibEventLoopWatch.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <glib.h>

namespace tolvane {

namespace {

// One watch at a time has the main context's poll; the handlers run on the thread that polls it.
std::function<void()> g_sleeping;
std::function<void()> g_woke;
GPollFunc g_previousPoll = nullptr;

gint watchedPoll(GPollFD* fds, guint count, gint timeout)
{
    // This runs for a poll with a timeout of 0 too, so a sleep report doesn't prove that the
    // thread really waited.
    if (g_sleeping)
        g_sleeping();
    const gint result = g_previousPoll(fds, count, timeout);
    if (g_woke)
        g_woke();
    return result;
}

bool runsOnGlib()
{
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

} // namespace

GlibEventLoopWatch::~GlibEventLoopWatch() { stop(); }

void GlibEventLoopWatch::start(std::function<void()> sleeping, std::function<void()> woke)
{
    stop();
    if (runsOnGlib()) {
        GMainContext* context = g_main_context_default();
        g_previousPoll = g_main_context_get_poll_func(context);
        if (!g_previousPoll)
            g_previousPoll = g_poll;
        g_sleeping = std::move(sleeping);
        g_woke = std::move(woke);
        // Installed last, because watchedPoll() calls g_previousPoll without checking it.
        g_main_context_set_poll_func(context, &watchedPoll);
    } else if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        m_aboutToBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, std::move(sleeping));
        m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, std::move(woke));
    } else {
        return;
    }
    m_started = true;
}

void GlibEventLoopWatch::stop()
{
    if (!m_started)
        return;
    m_started = false;
    QObject::disconnect(m_aboutToBlock);
    QObject::disconnect(m_awake);
    // Only the GLib branch of start() sets this, so it also tells which way was taken.
    if (g_previousPoll) {
        GMainContext* context = g_main_context_default();
        if (g_main_context_get_poll_func(context) == &watchedPoll)
            g_main_context_set_poll_func(context, g_previousPoll);
        g_previousPoll = nullptr;
    }
    g_sleeping = nullptr;
    g_woke = nullptr;
}

} // namespace tolvane
