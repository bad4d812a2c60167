#pragma once

#include "platform/EventTap.h"

#include <vector>

namespace tolvane::test {

// An event tap driven by the test: it feeds events and records what the watcher asked of it.
class FakeEventTap final : public EventTap {
public:
    struct Replay {
        QPointF location;
        std::uint64_t flags;
        qint64 clickState;
    };

    bool start(Handler handler) override
    {
        ++starts;
        if (refuse)
            return false;
        m_handler = std::move(handler);
        return true;
    }
    void stop() override { m_handler = nullptr; }
    bool isRunning() const override { return m_handler != nullptr; }
    void setCapture(const TapCapture& c) override { capture = c; }
    void replayClick(QPointF location, std::uint64_t f, qint64 clickState) override
    {
        replays.push_back({ location, f, clickState });
    }
    std::uint64_t modifierFlags() const override { return flags; }
    void setCursor(TapCursor c) override { cursor = c; }
    void setChromeWindows(const QList<quint32>& windows) override { chromeWindows = windows; }

    // Feeds one event; answers the watcher's verdict (Pass when not running).
    TapVerdict feed(const TapEvent& e) { return m_handler ? m_handler(e) : TapVerdict::Pass; }

    bool refuse = false;
    int starts = 0;
    std::uint64_t flags = 0;
    TapCapture capture;
    TapCursor cursor = TapCursor::Arrow;
    std::vector<Replay> replays;
    QList<quint32> chromeWindows;

private:
    Handler m_handler;
};

} // namespace tolvane::test
