/*
 * Base fixture for clipboard tests that puts fakes into the platform and installs the fake history
 * in the global hooks. The fixture keeps its own pointers, so a test can script and inspect the
 * very objects the tested code uses.
 */
#pragma once

#include "input/ClipboardHistoryHooks.h"
#include "support/FakeClipboardHistory.h"
#include "support/FakeKeyPoster.h"
#include "support/FakePasteboard.h"
#include "support/TestPlatform.h"

#include <QImage>

namespace tolvane::test {

// A platform whose general pasteboard, key poster and clipboard history are doubles.
class SessionClipboardTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        board = std::make_shared<FakePasteboard>();
        keys = std::make_shared<FakeKeyPoster>();
        history = std::make_shared<FakeClipboardHistory>();
        platform().pasteboard = board;
        platform().keyPoster = keys;
        ClipboardHistoryHooks::install(history);
    }
    void TearDown() override
    {
        // The hooks are static state, so the fake history is taken out here before the next test.
        ClipboardHistoryHooks::install(nullptr);
        PlatformTest::TearDown();
    }

    static QImage sheet()
    {
        // A new QImage has uninitialised pixels, hence the fill.
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    }

    std::shared_ptr<FakePasteboard> board;
    std::shared_ptr<FakeKeyPoster> keys;
    std::shared_ptr<FakeClipboardHistory> history;
};

} // namespace tolvane::test
