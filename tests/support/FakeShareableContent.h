#pragma once

#include "app/ExportError.h"
#include "platform/Compositor.h"
#include "platform/ShareableContent.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

namespace tolvane::test {

// Shareable content on paper: each fetch sleeps `latencyMs` on a worker, then answers `content`
// as it was when the fetch began, or fails with `failure` when one is set.
class FakeShareableContent final : public ShareableContentSource {
public:
    QFuture<ShareableContent> fetch() override
    {
        ++fetches;
        const ShareableContent answer = content;
        const QString error = failure;
        const int ms = latencyMs;
        return QtConcurrent::run([answer, error, ms] {
            if (ms > 0)
                QThread::msleep(ulong(ms));
            if (!error.isEmpty())
                throw ExportError(error);
            return answer;
        });
    }
    ShareableContent current() override { return content; }

    ShareableContent content;
    int latencyMs = 0;
    QString failure;
    int fetches = 0;
};

// A compositor switched by the test.
class FakeCompositor final : public Compositor {
public:
    bool isRunning() const override { return running; }
    void setRunning(bool value)
    {
        if (value == running)
            return;
        running = value;
        Q_EMIT runningChanged(value);
    }
    bool running = false;
};

} // namespace tolvane::test
