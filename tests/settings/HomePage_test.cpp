/*
 * Builds HomePage as a real widget over services held by the fixture, so a test steers the page by
 * changing a field and then signalling the page, calling it or waiting for it. The first fixture
 * passes no session controller and logs navigation and folder calls in one string list, which lets
 * tests assert order as well as absence. The second puts the Start/Stop button over a real
 * controller. Tests set fields first, then make the page, then show it, because the session list
 * is handed over at construction and some reads wait for the show. Queued work and worker results
 * are let through by settle or a bounded wait.
 */
#include "app/AppSettings.h"
#include "design/InkButtons.h"
#include "design/InkText.h"
#include "design/InkToggles.h"
#include "design/QXScrollView.h"
#include "design/RetroHover.h"
#include "platform/UserDefaults.h"
#include "session/SessionControllerFixture.h"
#include "settings/ApiKeyStatus.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/HomeCells.h"
#include "settings/pages/HomePage.h"
#include "settings/pages/HomeRecentRow.h"
#include "settings/pages/PermissionModel.h"
#include "support/FakeAudio.h"
#include "support/FakePasteboard.h"
#include "support/FakePermissionProbes.h"
#include "support/Looks.h"
#include "support/QtPrinters.h"
#include "support/Render.h"
#include "support/WaitUntil.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

// The folder lies under /nowhere, so a row built from this has no sheet to load unless a test
// replaces the url. The transcript equals the preview, which is why copy tests look for "Preview
// of s1" on the pasteboard. The word count is independent of the text: 12345 words can go with a
// three-word preview.
SessionSummary summary(const QString& id, const QDateTime& started, qint64 words)
{
    SessionSummary s;
    s.id = id;
    s.url = QStringLiteral("/nowhere/") + id;
    s.started = started;
    s.ended = started.addSecs(60);
    s.words = words;
    s.preview = QStringLiteral("Preview of ") + id;
    s.transcript = s.preview;
    return s;
}

// Keeps the event loop turning for at least ms milliseconds, even when nothing is pending, so
// queued calls and short timers get their turn. The 5 limits one pass, so the elapsed time is
// looked at again often.
void settle(int ms = 10)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The page works through pointers, references and lambdas that lead back into this fixture, so the
// fixture's fields have to outlive it.
class HomePageTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        probes = std::make_shared<FakePermissionProbes>();
        // The probes go into the platform before PermissionModel is made, since the model is
        // handed none itself. The test keeps its own shared pointer so it can flip a grant later;
        // the page sees the change once the model refreshes.
        platform().permissions = probes;
        settings = std::make_unique<AppSettings>(*platform().defaults);
        permissions = std::make_unique<PermissionModel>();
        // Counts each time the key is asked for and reads keyStored when it runs, so a test can
        // change the answer at any time before the question.
        keys = std::make_unique<ApiKeyStatus>([this]() -> QCoro::Task<APIKeyState> {
            ++keyCalls;
            co_return keyStored ? APIKeyState::saved : APIKeyState::absent;
        });
    }
    // The page goes first, while the settings, permissions and key status it refers to still exist
    // and before the base class takes its own set-up down.
    void TearDown() override
    {
        page.reset();
        LooksTest::TearDown();
    }

    // The lambdas read the fields at call time: changing now, devices, onDisk or root after the
    // page is built changes what its next read returns. The home path and the pasteboard are
    // handed over as values here, so those must be set before makePage.
    HomePage::Services services()
    {
        HomePage::Services s;
        s.devices = [this] {
            ++deviceCalls;
            return devices;
        };
        s.keyStatus = keys.get();
        s.modelOnDisk = [this] { return onDisk; };
        s.defaults = &flags;
        s.now = [this] { return now; };
        s.sessionsRoot = [this] { return root; };
        // The call is logged before the throw, so a failing run still shows that the folder was
        // asked for and that nothing was opened after it.
        s.ensureSessionsRoot = [this] {
            calls << "ensureRoot";
            if (rootFails)
                throw std::runtime_error("no");
            return root;
        };
        s.openFolder = [this](const QString& path) { calls << "open:" + path; };
        s.homePath = home;
        s.pasteboard = board;
        return s;
    }

    // Gives the page a null controller, as these tests never start a session. Calling it again
    // builds the new page before the old one is destroyed; loops that must not have two windows at
    // once reset the page themselves. Sessions changed after this go in through setSessions.
    void makePage(int width = 800, int height = 700)
    {
        page = std::make_unique<HomePage>(nullptr, *settings, *permissions, sessions, actions(), services());
        page->resize(width, height);
    }
    // Waits for the window to be exposed, then turns the loop a little, so work the show has
    // queued is done before the caller asserts.
    void showPage()
    {
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
    }
    // Each action leaves one entry in calls. History carries its session id, as in "history:s1",
    // or "history:none" when it is opened without one.
    HomePageActions actions()
    {
        HomePageActions a;
        a.openHistory = [this](const std::optional<QString>& id) { calls << "history:" + id.value_or("none"); };
        a.openModels = [this] { calls << "models"; };
        a.openSound = [this] { calls << "sound"; };
        return a;
    }
    // Every item done: permissions on, history on, the model on disk and one session.
    void everythingDone() { sessions = { summary("s1", now.addSecs(-3600), 12) }; }

    std::shared_ptr<FakePermissionProbes> probes;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<PermissionModel> permissions;
    std::unique_ptr<ApiKeyStatus> keys;
    UserDefaults flags; // the standard store's stand-in
    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    bool keyStored = false;
    int keyCalls = 0;
    // Tests compare this with an earlier reading instead of a fixed total, because building and
    // showing the page may read the devices too.
    int deviceCalls = 0;
    // True by default, so that with permissions and clipboard history on, a fresh page lacks only
    // its first session.
    bool onDisk = true;
    bool rootFails = false;
    std::vector<AudioInputDevice> devices;
    // The page's clock. It stands still unless a test moves it, so day labels and week columns
    // don't depend on when the tests run.
    QDateTime now { QDate(2026, 12, 13), QTime(15, 0) };
    QString home = QStringLiteral("/home/al");
    QString root = QStringLiteral("/home/al/Documents/Scrivolt/Sessions");
    QList<SessionSummary> sessions;
    // Shared by the page's actions and its folder services, so one comparison shows both what was
    // called and in which order.
    QStringList calls;
    // Declared last, so it is also destroyed first should TearDown not have reset it.
    std::unique_ptr<HomePage> page;
};

// The fixture's defaults leave one of the four items open. Check 0 stands for the permissions, 1
// for clipboard history and 3 for the first session, hence "3 OF 4 DONE" with only the last
// asserted as not done.
TEST_F(HomePageTest, ChecklistShowsUntilEveryItemIsDoneThenStoresTheFlagOnce)
{
    makePage();
    showPage();
    ASSERT_NE(page->checklistCard(), nullptr);
    EXPECT_FALSE(page->getStartedComplete());
    EXPECT_EQ(page->checklistHeader()->text(), "3 OF 4 DONE");
    EXPECT_TRUE(page->checklistCheck(0)->isDone());
    EXPECT_FALSE(page->checklistCheck(3)->isDone());
    EXPECT_FALSE(page->turnOnButton()->isVisible()); // permissions are on
    EXPECT_FALSE(flags.contains(HomeModel::completeKey));

    page->setSessions({ summary("s1", now, 3) }); // a session count change runs the check
    EXPECT_TRUE(page->getStartedComplete());
    EXPECT_EQ(flags.typedBool(HomeModel::completeKey), true);
    EXPECT_EQ(page->checklistCard(), nullptr);
    ASSERT_NE(page->recentCard(), nullptr);
    ASSERT_NE(page->weekCard(), nullptr);

    // Never cleared: every session gone and a permission revoked keep it.
    probes->screenGranted = false;
    // The refresh makes the model read the changed probe, and the check that follows a permission
    // change is queued. Without the settle below, the flag would be looked at before that check
    // had run, and the test would prove nothing.
    permissions->refresh();
    page->setSessions({});
    settle();
    EXPECT_TRUE(page->getStartedComplete());
    EXPECT_EQ(flags.typedBool(HomeModel::completeKey), true);
}

TEST_F(HomePageTest, AStoredFlagHidesTheChecklistEvenWithAPermissionMissing)
{
    // Stored before the page is built, so the page starts out complete. The permission is taken
    // away as well, to show that the stored flag outweighs the live state of the items.
    flags.set(HomeModel::completeKey, true);
    probes->accessibilityGranted = false;
    permissions->refresh();
    makePage();
    showPage();
    EXPECT_TRUE(page->getStartedComplete());
    EXPECT_EQ(page->checklistCard(), nullptr);
    EXPECT_NE(page->recentCard(), nullptr);
}

TEST_F(HomePageTest, AKeySavedBeforeThePageShowsCompletesItOnShow)
{
    // With this engine the speech item depends on the stored key instead of a model on disk.
    // Setting onDisk to false makes sure that only the key can complete the list.
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    onDisk = false;
    keyStored = true; // not yet asked: the status is unknown until the page appears
    everythingDone();
    makePage();
    EXPECT_FALSE(page->getStartedComplete());
    showPage();
    // At least one, not exactly one: what matters is that the show asks, not how often.
    EXPECT_GE(keyCalls, 1);
    EXPECT_TRUE(page->getStartedComplete());
}

TEST_F(HomePageTest, QueuedCheckAfterAPermissionChangeSeesTheNewStatus)
{
    // Not determined is neither granted nor refused, yet the item counts as off and the detail
    // line names the microphone.
    probes->microphoneAccess = MicrophoneAccess::notDetermined;
    permissions->refresh();
    everythingDone();
    makePage();
    showPage();
    EXPECT_FALSE(page->getStartedComplete());
    EXPECT_TRUE(page->turnOnButton()->isVisible());
    EXPECT_EQ(page->checklistDetail(0)->text(),
        "Off: Microphone. Accessibility and Screen Recording need an X11 session; Microphone needs an audio "
        "input. Fix that, then Check again.");
    // It takes two lines here, and the card grows to show both.
    InkText* detail = page->checklistDetail(0);
    // The first check proves that the text really wraps: at its present width it needs more height
    // than its minimum hint. Only then does the second say something, namely that the label was
    // given the height for all its lines.
    EXPECT_GT(detail->heightForWidth(detail->width()), detail->minimumSizeHint().height());
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    probes->microphoneAccess = MicrophoneAccess::authorized;
    permissions->refresh();
    EXPECT_FALSE(page->getStartedComplete()); // not before the next turn of the loop
    settle();
    EXPECT_TRUE(page->getStartedComplete());
}

TEST_F(HomePageTest, ClipboardHistoryToggleRunsTheCheck)
{
    // Turned off before the page is made, so this is the one item open. Turning it on completes
    // the list within the setter call: no settle stands between the two, unlike after a permission
    // change, where the check waits for the next turn of the loop.
    settings->setClipboardHistoryEnabled(false);
    everythingDone();
    makePage();
    showPage();
    EXPECT_FALSE(page->getStartedComplete());
    EXPECT_FALSE(page->checklistCheck(1)->isDone());
    settings->setClipboardHistoryEnabled(true);
    EXPECT_TRUE(page->getStartedComplete());
}

TEST_F(HomePageTest, CheckAgainRequestsTheMicrophoneThenOpensTheFirstMissingAndRereads)
{
    probes->microphoneAccess = MicrophoneAccess::notDetermined;
    probes->accessibilityGranted = false;
    permissions->refresh();
    makePage();
    showPage();
    ASSERT_TRUE(page->turnOnButton()->isVisible());
    EXPECT_EQ(page->turnOnButton()->text(), "Check again");
    // The click first requests the undetermined microphone, which the fake grants. It then prompts
    // for Accessibility, the first permission still missing, and opens its pane. The status is
    // read again afterwards, so the readiness line now names Accessibility alone.
    QTest::mouseClick(page->turnOnButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(probes->calls, (QStringList { "requestMicrophone", "promptAccessibility", "open:accessibility" }));
    EXPECT_TRUE(permissions->status().microphone);
    EXPECT_EQ(page->readinessMessage()->text(), "Turn on Accessibility.");
    EXPECT_EQ(page->readinessButton()->text(), "Fix");

    // The log is emptied so that only the second click counts. The test grants Accessibility in
    // the probe but does not refresh the model, so the blocker can only go away if the click
    // itself rereads the status.
    probes->calls.clear();
    probes->accessibilityGranted = true;
    QTest::mouseClick(page->readinessButton(), Qt::LeftButton); // nothing missing: no pane, a refresh
    settle();
    EXPECT_TRUE(probes->calls.isEmpty());
    EXPECT_FALSE(page->showsBlocker());
}

TEST_F(HomePageTest, ReadinessLineLeadsToTheFixAndNamesTheMic)
{
    // One blocker shows at a time, and its button leads where that one is solved: a missing model
    // to Models, a missing microphone to Sound.
    onDisk = false;
    makePage();
    showPage();
    ASSERT_TRUE(page->showsBlocker());
    EXPECT_EQ(page->readinessMessage()->text(), "Download a speech model on Models.");
    QTest::mouseClick(page->readinessButton(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList { "models" });

    onDisk = true;
    // No device has this id, as the device list is empty. The setting alone updates the line, with
    // no refresh call in between.
    settings->setInputDeviceUID("usb-9");
    EXPECT_EQ(page->readinessMessage()->text(), "Chosen mic is unavailable.");
    calls.clear();
    QTest::mouseClick(page->readinessButton(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList { "sound" });

    devices = { { "usb-9", "Desk mic" } };
    // The page is not told when the fixture's list changes, so it has to be asked to read it
    // again. The line then shows the device's name, "Desk mic", in place of its id.
    page->refreshDevices();
    EXPECT_FALSE(page->showsBlocker());
    EXPECT_EQ(page->readinessStatusText()->text(), QString::fromUtf8("small.en_217MB · Desk mic · Permissions OK"));
    EXPECT_EQ(page->talkHintText()->text(), "Talk, or hold Shift and drag");
}

TEST_F(HomePageTest, AMicPluggedInOrOutReachesTheReadinessLineWhileShownAndPaintingReadsNoDevice)
{
    auto system = std::make_shared<FakeInputDevices>();
    // In place before the page is made, so that the page listens to the same object whose signal
    // the test emits.
    platform().inputDevices = system;
    settings->setInputDeviceUID("usb-9");
    makePage();
    showPage();
    ASSERT_TRUE(page->showsBlocker());
    EXPECT_EQ(page->readinessMessage()->text(), "Chosen mic is unavailable.");

    devices = { { "usb-9", "Desk mic" } };
    int read = deviceCalls;
    // The signal is delivered directly, so the page has read the list exactly once and updated the
    // line by the time the emit returns.
    Q_EMIT system->changed();
    EXPECT_EQ(deviceCalls, read + 1);
    EXPECT_FALSE(page->showsBlocker());
    EXPECT_EQ(page->readinessStatusText()->text(), QString::fromUtf8("small.en_217MB · Desk mic · Permissions OK"));

    // Painting at either ratio must use what the page already holds. A device read inside a paint
    // would repeat with every repaint.
    read = deviceCalls;
    for (qreal ratio : { 1.0, 2.0 })
        renderWidget(*page, ratio);
    EXPECT_EQ(deviceCalls, read);

    devices = {};
    Q_EMIT system->changed();
    EXPECT_TRUE(page->showsBlocker());

    // Plugged in while the page is away: read when it comes back, not before.
    page->hide();
    devices = { { "usb-9", "Desk mic" } };
    // Counted after the hide, so the signal to the hidden page must add nothing. The blocker seen
    // before the hide is cleared by the read that comes with the next show.
    read = deviceCalls;
    Q_EMIT system->changed();
    EXPECT_EQ(deviceCalls, read);
    showPage();
    EXPECT_FALSE(page->showsBlocker());
}

TEST_F(HomePageTest, FolderTileShowsHomeAsTildeOnlyAtAFolderBoundaryAndShowMakesTheFolder)
{
    struct Row {
        const char* root;
        const char* shown;
    };
    // "/home/alice" begins with the same letters as the home path "/home/al" but is another
    // folder, so it must stay whole and not turn into "~ice". The home folder itself becomes a
    // bare "~", and a path outside it is left alone.
    for (const Row& row : { Row { "/home/al/Sessions", "~/Sessions" }, Row { "/home/alice/Sessions", "/home/alice/Sessions" },
             Row { "/home/al", "~" }, Row { "/srv/sessions", "/srv/sessions" } }) {
        root = QString::fromUtf8(row.root);
        makePage();
        EXPECT_EQ(page->folderPathText(), QString::fromUtf8(row.shown));
    }
    EXPECT_EQ(page->folderTile()->accessibleName(), "Folder");
    EXPECT_EQ(page->captureTile()->accessibleName(), "Capture");
    // The page is the one from the last row, so the folder made and opened is "/srv/sessions".
    // Making it comes first, so that there is something to open.
    QTest::mouseClick(page->showButton(), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList { "ensureRoot", "open:/srv/sessions" }));
    rootFails = true;
    calls.clear();
    QTest::mouseClick(page->showButton(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList { "ensureRoot" }); // nothing opened, nothing shown
}

TEST_F(HomePageTest, AHundredHoverChangesAskNoKeychainAndNoDevice)
{
    flags.set(HomeModel::completeKey, true);
    for (int i = 0; i < 5; ++i)
        sessions << summary(QStringLiteral("s%1").arg(i), now.addSecs(-600 * (i + 1)), 10);
    makePage(900, 700);
    showPage();
    const QList<HomeRecentRow*> rows = page->recentRows();
    ASSERT_GE(rows.size(), 2);
    // Taken after the show, so that the reads belonging to it don't count against the hovering.
    const int keysBefore = keyCalls;
    const int devicesBefore = deviceCalls;
    // Each turn enters one row and only then leaves the other: row 0 in and row 1 out, then row 1
    // in and row 0 out. A leave that cleared the page's hovered id without checking whose it was
    // would wipe out the row just entered.
    for (int i = 0; i < 100; ++i) {
        HomeRecentRow* row = rows[i % 2];
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(rows[(i + 1) % 2], &leave); // the other row's exit comes late
        EXPECT_EQ(page->hoveredRecentID(), row->summary().id);
        EXPECT_TRUE(row->isHovered());
        EXPECT_FALSE(rows[(i + 1) % 2]->isHovered()); // Copy on one row only
    }
    EXPECT_EQ(keyCalls, keysBefore);
    EXPECT_EQ(deviceCalls, devicesBefore);
}

// Rows laid out again under a pointer that rests over them (the window's first layouts at launch,
// a resize): "Copy" goes with the hover wash to the row now under the pointer.
TEST_F(HomePageTest, CopyFollowsTheRowUnderAStillPointerWhenTheRowsAreLaidOutAgain)
{
    flags.set(HomeModel::completeKey, true);
    for (int i = 0; i < 12; ++i)
        sessions << summary(QStringLiteral("s%1").arg(i), now.addSecs(-600 * (i + 1)), 10);
    makePage(900, 700);
    showPage();
    HomeRecentList* list = page->recentList();
    const QList<HomeRecentRow*> shown = list->shownRows();
    ASSERT_GE(shown.size(), 4);
    // Third from the end, so with at least four rows shown there is one above it, which can move
    // under the pointer.
    HomeRecentRow* first = shown[shown.size() - 3];
    // Three pixels below the row's top edge, so a small growth of the rows above is enough. If
    // rows went from 40 to 42 high, the row at index 4 would start at 168 instead of 160, and the
    // point at 163 would lie in row 3.
    const QPoint resting = first->geometry().topLeft() + QPoint(first->width() / 2, 3); // in the list
    QTest::mouseMove(page.get(), list->mapTo(page.get(), resting));
    ASSERT_TRUE(waitUntil([&] { return first->isHovered(); }, 2000));

    // Works from geometry alone, not from hover state, so it gives the expected row independently
    // of what the page believes.
    const auto rowUnderPointer = [&]() -> HomeRecentRow* {
        for (HomeRecentRow* row : list->shownRows())
            if (row->geometry().contains(resting))
                return row;
        return nullptr;
    };
    // Taller rows, as many: the row above comes under the pointer.
    const int height = list->height();
    page->resize(page->width(), page->height() + 20);
    // Both conditions are needed: the new height shows that the layout has run, and the other row
    // shows that the pointer's place has changed hands. The mouse itself is not moved again.
    ASSERT_TRUE(waitUntil([&] { return list->height() != height && rowUnderPointer() != first; }, 2000));
    HomeRecentRow* now = rowUnderPointer();
    ASSERT_TRUE(now);
    ASSERT_TRUE(waitUntil([&] { return RetroHover::of(now)->hovering(); }, 2000)) << "the wash moved";
    ASSERT_TRUE(waitUntil([&] { return now->isHovered(); }, 2000));
    // Goes over rows(), not just the shown ones, so a row that has lost the pointer cannot keep
    // its Copy button.
    for (HomeRecentRow* row : list->rows())
        EXPECT_EQ(row->isHovered(), row == now) << row->summary().id.toStdString();
    EXPECT_EQ(page->hoveredRecentID(), now->summary().id);
}

TEST_F(HomePageTest, RecentRowOpensHistoryAndCopiesTheTranscript)
{
    flags.set(HomeModel::completeKey, true);
    sessions = { summary("s1", now.addSecs(-60), 4) };
    makePage(900, 700);
    showPage();
    ASSERT_EQ(page->recentRows().size(), 1);
    HomeRecentRow* row = page->recentRows().first();
    QTest::mouseClick(row->openButton(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList { "history:s1" });
    // The Copy button is there only on the hovered row, so the hover is set directly before the
    // button is clicked.
    page->setHoveredRecent(true, "s1");
    ASSERT_FALSE(row->copyButton()->isHidden());
    QTest::mouseClick(row->copyButton(), Qt::LeftButton);
    EXPECT_EQ(board->string(), QStringLiteral("Preview of s1"));
}

// A recent row's Copy reads the sheet as the session's own delivery does, on a worker: a sheet
// over the image reader's limit (many whole-display captures) still puts its picture, scaled
// within the limit, and one that cannot be read lets the words go alone and is said.
TEST_F(HomePageTest, ARecentCopyPutsASheetOverTheReadersLimitAndSaysWhenOneCannotBeRead)
{
    // The limit holds for the whole process, so it is kept here and put back at the end for the
    // tests that follow.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // megabytes
    QTemporaryDir dir;
    // 900 x 700 at four bytes a pixel is 2,520,000 bytes, above the one megabyte (1,048,576) set
    // above. The plain read below confirms that the reader refuses it.
    QImage sheet(900, 700, QImage::Format_ARGB32);
    sheet.fill(Qt::darkCyan);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("large")));
    ASSERT_TRUE(sheet.save(dir.filePath("large/sheet.png")));
    ASSERT_TRUE(QImageReader(dir.filePath("large/sheet.png")).read().isNull()) << "over the reader's limit";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("broken")));
    QFile broken(dir.filePath("broken/sheet.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file starts with the PNG signature but has no image behind it, so it exists and looks
    // like a PNG yet cannot be decoded.
    broken.write("\x89PNG\r\n\x1a\n not a picture");
    broken.close();

    flags.set(HomeModel::completeKey, true);
    sessions = { summary("large", now.addSecs(-60), 4), summary("broken", now.addSecs(-120), 4) };
    sessions[0].url = dir.filePath("large");
    sessions[1].url = dir.filePath("broken");
    makePage(900, 700);
    showPage();
    // The signal marks the end of a copy. Its argument is empty when everything was put on the
    // board and holds the message for the user when the picture was left out.
    QSignalSpy copied(page.get(), &HomePage::sessionCopied);
    const auto pictureOnBoard = [&] {
        for (const PasteboardItem& item : board->items())
            if (const auto png = item.data(PasteboardType::png))
                return QImage::fromData(*png);
        return QImage();
    };
    const auto textOnBoard = [&] {
        for (const PasteboardItem& item : board->items())
            if (const auto text = item.data(PasteboardType::string))
                return QString::fromUtf8(*text);
        return QString();
    };

    page->copyRecent(sessions[0]);
    // No event loop has run since the call, so an empty board shows that the copy did not finish
    // inside it.
    EXPECT_TRUE(board->items().empty()) << "the sheet is read off the GUI thread";
    ASSERT_TRUE(waitUntil([&] { return copied.count() == 1; }));
    EXPECT_EQ(copied.at(0).at(0).value<std::optional<QString>>(), std::nullopt);
    const QImage picture = pictureOnBoard();
    ASSERT_FALSE(picture.isNull());
    // Four bytes a pixel again: the scaled picture must itself fit within the one megabyte limit.
    EXPECT_LT(qint64(picture.width()) * picture.height() * 4, 1024 * 1024);
    EXPECT_EQ(textOnBoard(), QStringLiteral("Preview of large"));

    page->copyRecent(sessions[1]);
    ASSERT_TRUE(waitUntil([&] { return copied.count() == 2; }));
    EXPECT_EQ(copied.at(1).at(0).value<std::optional<QString>>(),
        QStringLiteral("Couldn't put the picture of the captures on the clipboard. Your words were still copied to the clipboard."));
    // The first copy's picture must be gone too, or the new words would sit beside another
    // session's captures.
    EXPECT_TRUE(pictureOnBoard().isNull());
    EXPECT_EQ(textOnBoard(), QStringLiteral("Preview of broken"));
    QImageReader::setAllocationLimit(limit);
}

// A sheet like a session of many captures writes: larger than the image reader takes whole.
void writeSheetOverTheReadersLimit(const QTemporaryDir& folder)
{
    // 1352 x 25000 at four bytes a pixel is 135 MB decoded.
    QImage sheet(1352, 25000, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    ASSERT_TRUE(sheet.save(folder.filePath(QStringLiteral("sheet.png"))));
    // 135,200,000 bytes against, say, a limit of 128 megabytes, which is 134,217,728: the margin
    // is small. If the limit were higher, this fails instead of letting the caller pass with a
    // sheet that fits.
    ASSERT_GT(qint64(sheet.sizeInBytes()), qint64(QImageReader::allocationLimit()) * 1024 * 1024);
}

// A thumbnail is decoded on a worker and shows when it is ready: a sheet of many captures took
// most of a second of the GUI thread, and one over the reader's limit never showed.
TEST_F(HomePageTest, RecentThumbnailsArriveFromAWorkerWhateverTheSheetsSize)
{
    for (const bool overTheLimit : { false, true }) {
        SCOPED_TRACE(overTheLimit ? "a sheet over the reader's limit" : "a small sheet");
        QTemporaryDir folder;
        if (overTheLimit) {
            writeSheetOverTheReadersLimit(folder);
        } else {
            QImage small(400, 200, QImage::Format_RGB32);
            small.fill(Qt::red);
            ASSERT_TRUE(small.save(folder.filePath(QStringLiteral("sheet.png"))));
        }
        flags.set(HomeModel::completeKey, true);
        SessionSummary withSheet = summary("sheet", now.addSecs(-60), 4);
        withSheet.url = folder.path();
        withSheet.tiles = 1;
        sessions = { withSheet };
        makePage(900, 700);
        ASSERT_EQ(page->recentRows().size(), 1);
        EXPECT_FALSE(page->recentRows().first()->hasThumbnail()) << "decoded on the GUI thread as the row was built";
        showPage();
        // The rows are fetched anew on each try, since a layout may have replaced them. The long
        // timeout leaves room for decoding the large sheet.
        QTRY_VERIFY_WITH_TIMEOUT(page->recentRows().size() == 1 && page->recentRows().first()->hasThumbnail(), 30000);
    }
}

TEST_F(HomePageTest, TheEmptyLineShowsOnlyWhileThereAreNoSessions)
{
    flags.set(HomeModel::completeKey, true);
    makePage(900, 700);
    showPage();
    // The window hands its list in after the page was built with an empty one.
    auto emptyLines = [&] {
        // Counts the matching labels under the list whether or not they are visible, so the line
        // has to be really gone, not just hidden. The settle after each change gives deferred work
        // its turn first.
        int count = 0;
        for (const InkText* text : page->recentList()->findChildren<InkText*>())
            count += text->text().startsWith(QStringLiteral("No sessions yet")) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(emptyLines(), 1);
    page->setSessions({ summary("s1", now.addSecs(-60), 4) });
    settle();
    EXPECT_EQ(emptyLines(), 0) << "the empty line would draw over the first row";
    EXPECT_EQ(page->recentRows().size(), 1);
    page->setSessions({});
    settle();
    EXPECT_EQ(emptyLines(), 1);
    EXPECT_TRUE(page->recentRows().isEmpty());
}

// At launch the window hands Home its long list as it comes up, after the page was built with an
// empty one (or builds it with the list). Showing the rows sets the page's layouts going and the
// list shrinks under them: the rows are laid from the height it ends with, 40 apart at least,
// the last one's rule inside the list.
TEST_F(HomePageTest, RecentRowsFitTheListTheyLieInHoweverTheListArrives)
{
    flags.set(HomeModel::completeKey, true);
    QList<SessionSummary> many;
    for (int i = 0; i < 500; ++i)
        many << summary(QStringLiteral("s%1").arg(i), now.addSecs(-600 * (i + 1)), 10);
    onDisk = false; // the readiness line shows its blocker, as on a first launch
    // Covers both ways in: an empty page that gets 500 sessions right after show(), and a page
    // built with them.
    for (const bool handedLater : { true, false }) {
        SCOPED_TRACE(handedLater ? "handed in later" : "built with the list");
        sessions = handedLater ? QList<SessionSummary>() : many;
        makePage(1040, 590); // the settings window's page at its first size
        page->show();
        // The list arrives as the window comes up, before its first layouts have settled.
        if (handedLater)
            page->setSessions(many);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle(50);
        const QList<HomeRecentRow*> rows = page->recentRows();
        ASSERT_FALSE(rows.isEmpty());
        const int listHeight = page->recentList()->height();
        // The count must match the list's final height. Rows laid out for an earlier, taller
        // height would be too many here.
        EXPECT_EQ(rows.size(), HomeModel::recentRows(listHeight, 12).rows) << listHeight;
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_GE(rows[i]->height(), 40);
            if (i > 0) {
                EXPECT_GE(rows[i]->y() - rows[i - 1]->y(), 40);
            }
        }
        // QRect's bottom() is y + height - 1, so in a list 480 high the last row may end at 479 at
        // most.
        EXPECT_LE(rows.last()->geometry().bottom(), listHeight - 1) << "the last row's rule is cut";
        // Closes this window before the next pass, so the two pages don't share the screen.
        page.reset();
    }
}

// A window left open past midnight: today's column and the rows' day labels move on with the day.
TEST_F(HomePageTest, ThePageMovesOnToTheNewDayAtMidnight)
{
    flags.set(HomeModel::completeKey, true);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // 150 ms before midnight, so the page's wait for the new day is short. The session began two
    // minutes earlier, still on the old day.
    now = QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59, 850), zone);
    const QDateTime started = now.addSecs(-120);
    sessions = { summary("late", started, 7) };
    makePage(900, 700);
    showPage();
    ASSERT_EQ(page->recentRows().size(), 1);
    EXPECT_TRUE(page->recentRows().first()->accessibleName().startsWith(SessionLibrary::dayLabel(started, now, zone)));
    EXPECT_EQ(page->weekChart()->week().words[6], 7);

    // The clock is moved by hand, while the page must notice by itself: no session is handed in
    // and no refresh is called. Column 6 is today, so the 7 words move to column 5 and today
    // starts at 0.
    now = QDateTime(QDate(2026, 12, 14), QTime(0, 0, 0, 100), zone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->weekChart()->week().words[6] == 0; }, 3000));
    EXPECT_EQ(page->weekChart()->week().words[5], 7) << "yesterday is the column before today";
    EXPECT_EQ(page->weekChart()->labels().last(), HomeModel::weekdayLabel(6, now.date()));
    ASSERT_EQ(page->recentRows().size(), 1);
    EXPECT_TRUE(page->recentRows().first()->accessibleName().startsWith(SessionLibrary::dayLabel(started, now, zone)))
        << page->recentRows().first()->accessibleName().toStdString();
    // Makes sure that the label differs between the two days; otherwise the check above would pass
    // with a stale label.
    EXPECT_NE(SessionLibrary::dayLabel(started, now, zone), SessionLibrary::dayLabel(started, started, zone));
}

// Widths either side of the breakpoint, at both pixel ratios, with fixture sessions.
TEST_F(HomePageTest, RendersCompactBelow720AndWideFrom720)
{
    flags.set(HomeModel::completeKey, true);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    now = QDateTime(QDate(2026, 12, 13), QTime(15, 0), zone);
    sessions = { summary("today", now.addSecs(-3600), 40), summary("friday", now.addDays(-2), 80) };
    // The last compact width and the first wide one. The gutter is added to the page's width, and
    // the assertion on the viewport confirms that the layout gets exactly this number.
    for (int viewport : { 719, 720 }) {
        // The page's scroll column takes the rest of the width.
        makePage(viewport + int(Ink::scrollGutter), 700);
        showPage();
        const int measured = page->scrollView()->scrollArea()->viewport()->width();
        ASSERT_EQ(measured, viewport);
        const bool wide = viewport >= 720;
        EXPECT_EQ(page->isWide(), wide);
        const QList<HomeBentoCell*> cells = page->stripCells();
        // Wide: four in a row; compact: two rows of two.
        EXPECT_EQ(cells[3]->y() == cells[0]->y(), wide);
        EXPECT_EQ(page->captureTile()->y() == page->folderTile()->y(), wide);
        EXPECT_EQ(page->weekCard()->width() == 220, wide);
        everyLook([&](ColorScheme scheme, qreal ratio) {
            const QImage shot = renderWidget(*page, ratio);
            saveGallery(shot, QStringLiteral("home-%1-%2").arg(viewport).arg(look(scheme, ratio)));
            if (viewport == 720 && scheme == ColorScheme::light && ratio == 1)
                shot.save(QStringLiteral("/work/briefs/shots/home-wide-complete.png"));
            // A strip cell: its border inside the face, its shadow 3 right and below, paper inside.
            const QRectF face = cells[0]->faceRect().translated(cells[0]->mapTo(page.get(), QPoint()));
            const QColor inkColor = Ink::ink.resolve(scheme);
            // Half offsets hit the middle of a pixel. Ink at 0.5 and 1.5 and paper at 2.5 pin the
            // border at two pixels, drawn inside the face.
            EXPECT_TRUE(near(pixelAt(shot, face.topLeft() + QPointF(0.5, face.height() / 2)), inkColor));
            EXPECT_TRUE(near(pixelAt(shot, face.topLeft() + QPointF(1.5, face.height() / 2)), inkColor));
            EXPECT_TRUE(near(pixelAt(shot, face.topLeft() + QPointF(2.5, face.height() / 2)), Ink::paper.resolve(scheme)));
            EXPECT_TRUE(near(pixelAt(shot, QPointF(face.right() + 1.5, face.center().y())), Ink::paneShadow.resolve(scheme)));
            EXPECT_TRUE(near(pixelAt(shot, QPointF(face.center().x(), face.bottom() + 1.5)), Ink::paneShadow.resolve(scheme)));
            // Today's bar red at full opacity; a day without words at 0.22 over the paper.
            HomeWeekChart* chart = page->weekChart();
            const QPointF origin = chart->mapTo(page.get(), QPoint());
            // The last bar is today, which has 40 words. Friday's 80 stand two bars earlier, so
            // bar 0 is a day without any.
            EXPECT_TRUE(near(pixelAt(shot, chart->barRect(6).center() + origin), QColor(0xED1C24)));
            const QColor paper = Ink::paper.resolve(scheme);
            const QColor ink = Ink::ink.resolve(scheme);
            // Ink at 0.22 over paper, channel by channel: paper 255 and ink 0 would give 198.9,
            // cut to 198. The tolerance of 3 below takes up such rounding.
            const QColor faint(int(paper.red() * 0.78 + ink.red() * 0.22), int(paper.green() * 0.78 + ink.green() * 0.22),
                int(paper.blue() * 0.78 + ink.blue() * 0.22));
            const QColor zero = pixelAt(shot, chart->barRect(0).center() + origin);
            EXPECT_TRUE(near(zero, faint, 3)) << zero.name().toStdString() << " " << faint.name().toStdString() << " "
                                              << viewport;
        });
        page.reset();
    }
}

TEST_F(HomePageTest, CompleteContentIsAtLeast464TallAndFillsATallerWindow)
{
    flags.set(HomeModel::completeKey, true);
    for (int i = 0; i < 30; ++i)
        sessions << summary(QStringLiteral("s%1").arg(i), now.addSecs(-600 * (i + 1)), 10);
    // A viewport of 300 is less than the content's minimum, so the content stays 464 and scrolls.
    // At 800 it grows to fill the viewport.
    for (auto [visible, expected] : { std::pair { 300, 464 }, std::pair { 800, 800 } }) {
        makePage(900, visible);
        showPage();
        EXPECT_EQ(page->scrollView()->scrollArea()->viewport()->height(), visible);
        EXPECT_EQ(page->pageLayout()->height(), expected);
        if (visible == 800) {
            // The recent list takes the height left: more rows than the compact four.
            EXPECT_GT(page->recentRows().size(), 4);
            EXPECT_LE(page->recentRows().size(), 12);
            EXPECT_GE(page->recentRows().first()->height(), 40);
        }
        page.reset();
    }
}

TEST_F(HomePageTest, IncompleteContentKeepsItsNaturalHeight)
{
    // Neither the flag nor a session is there, so the checklist shows, and the layout must not
    // stretch to the 2000 on offer.
    makePage(900, 2000);
    showPage();
    EXPECT_LT(page->pageLayout()->height(), 2000);
    const QImage shot = renderWidget(*page, 1);
    shot.save(QStringLiteral("/work/briefs/shots/home-get-started.png"));
}

TEST_F(HomePageTest, StripShowsGroupedTotalsUnderTheirLabels)
{
    // Holds the default locale so it can be put back. The US locale is in force only while the
    // page is built, which is when the totals are formatted, so "12,345" comes out the same on a
    // machine with other settings.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    sessions = { summary("a", now, 12345) };
    makePage();
    QLocale::setDefault(before);
    const QList<HomeBentoCell*> cells = page->stripCells();
    EXPECT_EQ(cells[0]->titleText()->text(), "SESSION");
    EXPECT_EQ(cells[2]->titleText()->text(), "WORDS");
    EXPECT_EQ(page->stripNumbers()[2]->text(), "12,345");
    EXPECT_EQ(page->stripNumbers()[3]->text(), "1");
}

// The Start/Stop button over a real controller with doubles.
class HomeSessionCardTest : public SessionControllerTest {
protected:
    // Unlike the other fixture's, this one shows the page as well and gives it the base fixture's
    // controller. It sets only some of the services and no actions, as the tests stay with the
    // session card.
    void makePage()
    {
        permissions = std::make_unique<PermissionModel>();
        keys = std::make_unique<ApiKeyStatus>([]() -> QCoro::Task<APIKeyState> { co_return APIKeyState::absent; });
        HomePage::Services services;
        services.devices = [] { return std::vector<AudioInputDevice>(); };
        services.keyStatus = keys.get();
        services.modelOnDisk = [] { return true; };
        services.defaults = &flags;
        page = std::make_unique<HomePage>(controller.get(), *settings, *permissions, QList<SessionSummary>(),
            HomePageActions(), services);
        page->resize(900, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override
    {
        // The page holds a plain pointer to the controller, so it must be gone before the base
        // class ends the controller.
        page.reset();
        SessionControllerTest::TearDown();
    }
    UserDefaults flags;
    std::unique_ptr<PermissionModel> permissions;
    std::unique_ptr<ApiKeyStatus> keys;
    std::unique_ptr<HomePage> page;
};

TEST_F(HomeSessionCardTest, TwoClicksWithinAQuarterSecondStartOneSession)
{
    makePage();
    HomeSessionButton* button = page->sessionButton();
    EXPECT_EQ(button->text(), "Start");
    EXPECT_EQ(button->accessibleName(), "Start session");
    EXPECT_EQ(button->accessibleDescription(), "Shortcut " + settings->chord().displayString());
    EXPECT_EQ(page->statusText()->text(), "Start a session");
    QTest::mouseClick(button, Qt::LeftButton);
    // The fixture's clock moves, not real time, so the two clicks are 0.1 s apart however slowly
    // the test runs.
    clock().advance(0.1);
    QTest::mouseClick(button, Qt::LeftButton);
    settle(50);
    EXPECT_TRUE(controller->isRecording()); // the second click was ignored, not a stop
    // The log is the second witness: a stop followed by a new start would also end in recording,
    // but would leave two lines.
    EXPECT_EQ(log->filter(QRegularExpression("^audio\\.start")).size(), 1);
    EXPECT_EQ(button->text(), "Stop");
    EXPECT_EQ(button->accessibleName(), "Stop session");
    EXPECT_EQ(page->statusText()->text(), "Recording");

    // The phase is set directly, without a download. 0.014 is 1.4 percent and shows as the whole
    // number 1, and the button is disabled meanwhile.
    controller->setPhase(SessionPhase::downloading(0.014));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(page->statusText()->text(), "Downloading model 1%");
}

} // namespace
