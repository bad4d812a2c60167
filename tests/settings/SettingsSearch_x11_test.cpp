// The palette in a real settings window on an X server, played with XTest: Ctrl+K, a few words
// and Return jump to a setting and light its row, or to a stored session, which lands selected
// on the History page with its transcript on the real clipboard.
#include "platform/linux/LinuxPasteboard.h"
#include "settings/SettingsCommandPalette.h"
#include "settings/SettingsRoot.h"
#include "settings/pages/HistoryPage.h"
#include "settings/pages/SettingsPageFactories.h"
#include "settings/pages/SoundPage.h"
#include "support/FakePermissionProbes.h"
#include "support/ManualScheduler.h"
#include "support/Services.h"
#include "support/SettingsPageMakers.h"
#include "support/TestPlatform.h"
#include "support/WaitUntil.h"
#include "support/XUser.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// Plays a user's search from the keyboard to its result: a shown settings window gets Ctrl+K, a
// typed query and Return, and the tests then read the router, the page it opened and, for a
// session, the clipboard as another process sees it. SetUp prepares two stored sessions, which the
// router loads through a callback. Keys reach the window through the event loop, so searchFor
// waits for the effect of one step before it takes the next. The root is handed addresses of the
// scheduler and the factories, so it has to be destroyed before them.
class SettingsSearchX11Test : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        platform().permissions = std::make_shared<FakePermissionProbes>();
        board = std::make_shared<LinuxPasteboard>();
        platform().pasteboard = board;
        scheduler = std::make_unique<ManualScheduler>(clock());
        SessionSummary s;
        s.id = QStringLiteral("2026-12-16T10-02-00");
        s.url = QStringLiteral("/nowhere/") + s.id;
        s.transcript = QStringLiteral("We walked along the harbour at dawn.\nThen we had coffee.");
        s.preview = SessionSummary::previewLine(s.transcript);
        SessionSummary other = s;
        other.id = QStringLiteral("2026-12-15T09-00-00");
        other.transcript = other.preview = QStringLiteral("Another take about nothing.");
        // The session the test looks for stands second, so a palette that merely took the first
        // entry would fail. The clipboard check reads it back as index 1.
        stored = { other, s };

        factories.sound = [](AppSettings& settings) {
            SoundPageServices services;
            services.devices = [] { return std::vector<AudioInputDevice> {}; };
            return new SoundPage(settings, services);
        };
        makeHistoryAndPalette(factories);
        SettingsRoot::Services services;
        services.router.clock = &clock();
        services.router.scheduler = scheduler.get();
        services.router.pasteboard = board;
        services.router.loadSessions = [this] { return stored; };
        services.factories = &factories;
        root = std::make_unique<SettingsRoot>(services);
        root->resize(1000, 720);
        root->show();
        root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        // XTest keys go to whichever window has the focus, so none may be sent before this one is
        // active.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == root.get(); }, 5000));
    }
    void TearDown() override
    {
        // Fixture members are destroyed only after TearDown returns, so without this the root
        // would outlive the platform that the base class takes down.
        root.reset();
        PlatformTest::TearDown();
    }

    void type(const QString& text)
    {
        // Keys are named as X names them: a letter is its own name, a space is "space". "raise
        // the" becomes nine taps. Punctuation has longer names, so queries should keep to
        // lower-case letters, digits and spaces.
        for (QChar c : text) {
            const QByteArray name = c == u' ' ? QByteArray("space") : QString(c).toLatin1();
            user.tap(name.constData());
        }
    }
    // A failed ASSERT in here leaves only this helper, and the calling test goes on to its own
    // checks.
    void searchFor(const QString& text)
    {
        user.keyDown("Control_L");
        user.tap("k");
        user.keyUp("Control_L");
        ASSERT_TRUE(waitUntil([&] { return root->palette() && root->palette()->isVisible(); }, 5000));
        auto* palette = qobject_cast<SettingsCommandPalette*>(root->palette());
        ASSERT_NE(palette, nullptr);
        ASSERT_TRUE(waitUntil([&] { return palette->field()->hasFocus(); }, 5000));
        type(text);
        // Return acts on the results for the text typed so far, so the whole query has to arrive
        // first.
        ASSERT_TRUE(waitUntil([&] { return palette->field()->text() == text; }, 5000));
        user.tap("Return");
        ASSERT_TRUE(waitUntil([&] { return !root->router().showPalette(); }, 5000));
    }

    XUser user;
    std::shared_ptr<LinuxPasteboard> board;
    std::unique_ptr<ManualScheduler> scheduler;
    QList<SessionSummary> stored;
    SettingsPageFactories factories;
    std::unique_ptr<SettingsRoot> root;
};

} // namespace

TEST_F(SettingsSearchX11Test, ASettingFoundByTypingOpensItsPageAndLightsItsRow)
{
    ASSERT_TRUE(user.isOpen());
    searchFor("raise the");
    EXPECT_EQ(root->router().page(), SettingsPage::sound);
    EXPECT_EQ(root->router().highlightTitle(), "Raise the input level");
    ASSERT_TRUE(waitUntil([&] { return root->highlightScope() && root->pageView()->isVisible(); }, 5000));
    EXPECT_EQ(root->highlightScope()->title(), "Raise the input level");
    QTest::qWait(50);
    root->grab().save("/tmp/search-x11-sound.png");
}

TEST_F(SettingsSearchX11Test, ASessionFoundByTypingIsSelectedOnHistoryAndOnTheClipboard)
{
    ASSERT_TRUE(user.isOpen());
    searchFor("harbour");
    EXPECT_EQ(root->router().page(), SettingsPage::history);
    EXPECT_EQ(root->router().selectHistoryID(), "2026-12-16T10-02-00");
    EXPECT_EQ(root->router().historyQuery(), "harbour");
    // The clipboard's owner is this process: xclip is answered while the loop turns.
    QProcess xclip;
    xclip.start("xclip", { "-o", "-selection", "clipboard" });
    // QProcess::waitForFinished would block this thread, which is the one that has to answer
    // xclip's request for the text.
    ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    const QByteArray out = xclip.readAllStandardOutput();
    EXPECT_EQ(QString::fromUtf8(out), stored.at(1).transcript);

    auto* page = qobject_cast<HistoryPage*>(root->pageView());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->isVisible(); }, 5000));
    EXPECT_EQ(page->searchField()->text(), "harbour");
    const auto highlighted = page->model().highlightedSession();
    ASSERT_TRUE(highlighted);
    EXPECT_EQ(highlighted->id, "2026-12-16T10-02-00");
    // The query came along to the page and filters its list: one of the two stored sessions
    // contains the word.
    EXPECT_EQ(page->model().visibleSessions().size(), 1);
    EXPECT_EQ(page->model().expandedID(), std::nullopt) << "a new page selects without unfolding";
    QTest::qWait(50);
    root->grab().save("/tmp/search-x11-history.png");
}
