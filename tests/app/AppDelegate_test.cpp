/*
 * Drives the application delegate through launch, reopen and quit, and checks what those calls
 * leave behind in the hot-key registry, the user defaults, the log, the clipboard history and the
 * models folder. The fixture swaps fakes into the platform and installs its own session controller
 * as the shared one before a test touches the delegate. A test first puts defaults and files in
 * place, since the launch reads them, then calls the delegate, and pumps the event loop for work
 * that arrives later. The hotkey centre, settings and clipboard store are shared instances, so
 * state set through them has to be reset between cases that run in one test.
 */
#include "app/AppDelegate.h"

#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/SerialQueue.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "documents/EmptySessionPurge.h"
#include "input/AudioInputDevice.h"
#include "platform/WhisperEngine.h"
#include "whisper/WhisperHub.h"
#include "session/SessionControllerFixture.h"
#include "speech/ModelTransfer.h"
#include "speech/WhisperTranscriber.h"
#include "support/FakeAudio.h"
#include "support/FakeFocusedElementProbe.h"
#include "support/FolderEntries.h"
#include "support/HeldWorkers.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RecordingAlerts.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// The tests store these values in the defaults and look the same values up in the fake registry,
// so both sides have to use these constants.
constexpr std::uint32_t kF5 = 96;
constexpr std::uint32_t kEscape = 53;
constexpr std::uint32_t kControlOption = 0x1800;

// The real model-hub client over a loopback server that lists one variant and then never sends
// its files: a download that only a cancel ends.
class StalledHubEngine final : public WhisperEngine {
public:
    explicit StalledHubEngine(QString endpoint) : m_endpoint(std::move(endpoint)) { }

    // The hub client is a temporary that lives for this one call. The cancel token goes straight
    // through to it, so a cancel made by the quit is handled by the real client code and not by a
    // double.
    QString download(const DownloadRequest& request, const Progress& progress, const CancelToken& cancel) override
    {
        return whisper::WhisperHub(m_endpoint, {}).downloadVariant(request.repository, request.variant,
            request.downloadBase, progress, cancel);
    }
    // Only the download path does real work here: creating a pipeline throws, and the folder check
    // reports a problem for any configuration, so a test with this engine cannot get as far as a
    // loaded model.
    std::shared_ptr<WhisperPipeline> create(const WhisperEngineConfiguration&) override
    {
        throw WhisperEngineError(QStringLiteral("no model here"));
    }
    QString modelFolderProblem(const WhisperEngineConfiguration&) override { return QStringLiteral("no model here"); }

private:
    QString m_endpoint;
};

// Creates the missing parent folders, then a file of `size` bytes, all 'w'; a size of 0 leaves an
// empty file. A failed ASSERT_TRUE returns from this helper only, so the calling test is marked
// failed but runs on.
void writeBytes(const QString& path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'w'));
}

// The delegate over the shared instances it wires: the shared hotkey centre and paste follow-up
// over a fake hot-key registry, and a session controller of doubles installed as the shared one.
class AppDelegateTest : public test::SessionControllerTest {
protected:
    void SetUp() override
    {
        SessionControllerTest::SetUp();
        // The fake has to be in the platform before a test launches the delegate, or the chords
        // would not land in the registry the test looks at.
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        platform().hotKeys = registry;
        // The shared slot gets a plain pointer while the fixture keeps the controller, which is
        // why TearDown empties the slot before the base class tears down.
        SessionController::installShared(controller.get());
        // The notifier outlives the fixture: the context ends the connection with it.
        QObject::connect(&AppNotifier::shared(), &AppNotifier::scrivoltSettingsShown, &notifierContext,
            [this] { ++settingsShown; });
    }

    void TearDown() override
    {
        SessionController::installShared(nullptr);
        // The environment belongs to the whole process. Clearing the variable here and not at the
        // end of the one test that sets it keeps later tests out of the automated-run path even
        // when that test ends early.
        qunsetenv("XCTestConfigurationFilePath");
        SessionControllerTest::TearDown();
    }

    // A bare F5 that starts and stops a session, and a cancel chord.
    void storeChords(const char* behavior = "toggleOnly")
    {
        // Only writes the defaults; nothing is grabbed until a launch reads them, so call this
        // before applicationDidFinishLaunching.
        defaults().set("hotkey.keyCode", int(kF5));
        defaults().set("hotkey.modifiers", 0);
        defaults().set("hotkey.behavior", behavior);
        defaults().set("hotkey.cancel.keyCode", int(kEscape));
        defaults().set("hotkey.cancel.modifiers", int(kControlOption));
    }

    UserDefaults& defaults() { return *platform().defaults; }
    // Matches the exact pair of key and modifiers: F5 grabbed with a modifier does not count as F5
    // with 0.
    bool grabbed(std::uint32_t key, std::uint32_t modifiers) const { return registry->grabbed.contains({ key, modifiers }); }

    QString appLog()
    {
        // Log lines go through a queue, so it is drained before the file is read; otherwise a line
        // just logged could be missing. A file that cannot be opened reads as an empty string.
        AppLog::queue().drain();
        QFile file(AppLog::fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    // Built with the fixture object, so before SetUp runs and before the fake registry is in
    // place. The tests therefore depend on the delegate doing its wiring at launch.
    AppDelegate delegate;
    int settingsShown = 0;
    // Declared after settingsShown because members are destroyed in reverse order: the connection
    // ends first, and its lambda cannot count into a member that is already gone.
    QObject notifierContext;
};

TEST_F(AppDelegateTest, AnAutomatedTestRunStopsAfterTheFonts)
{
    // The chords and the finished onboarding are what would make an ordinary launch grab keys and
    // show the settings, so their absence below comes from the environment variable alone.
    storeChords();
    defaults().set("onboarding.finished", true);
    qputenv("XCTestConfigurationFilePath", ""); // presence counts, also when empty
    delegate.applicationDidFinishLaunching();
    // Outlasts the 0.45 s an ordinary launch waits before warming the model, so zero prepares
    // below means no warm-up was scheduled and not that it is still to come.
    settle(600);

    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_FALSE(AppSettings::shared().onAppChange);
    EXPECT_FALSE(ClipboardHistoryController::shared().isRunning());
    EXPECT_FALSE(defaults().contains(purgedEmptyKey));
    EXPECT_EQ(settingsShown, 0);
    EXPECT_EQ(engine->prepares, 0);
    EXPECT_FALSE(appLog().contains("launch "));

    // The reopen is still answered with true, but it shows no window in such a run, although
    // onboarding is finished and no window is visible.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(settingsShown, 0);
}

TEST_F(AppDelegateTest, LaunchWiresHotKeysLogsAndWarmsTheModelLater)
{
    storeChords();
    defaults().set("onboarding.finished", true);
    auto focus = std::make_shared<test::FakeFocusedElementProbe>();
    platform().focusProbe = focus;
    delegate.applicationDidFinishLaunching();

    const QString log = appLog();
    // Expects the word launch, one token, a second token in parentheses, some more text and then
    // an absolute path after "at".
    EXPECT_TRUE(log.contains(QRegularExpression(R"(\[info\] launch \S+ \(\S+\) .+ at /)"))) << log.toStdString();
    EXPECT_TRUE(grabbed(kF5, 0));
    EXPECT_TRUE(grabbed(kEscape, kControlOption));
    EXPECT_TRUE(grabbed(PasteFollowUp::hotKeyCode, PasteFollowUp::hotKeyModifiers));
    EXPECT_TRUE(AppSettings::shared().onAppChange);
    EXPECT_TRUE(ClipboardHistoryController::shared().isRunning());
    // The clipboard history's chord, Super+Shift+C by default.
    EXPECT_TRUE(grabbed(8, 0x300));
    EXPECT_EQ(settingsShown, 1);
    // The warm-up waits 0.45 s after the sequence has returned.
    EXPECT_EQ(engine->prepares, 0);
    // Waited for rather than timed: showing the settings window may hold the loop a while on a
    // busy machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->prepares > 0; }, 5000));
    // Leaves time for a second warm-up to show itself; the wait above ends at the first one, so
    // the exact count is only worth checking after this pause.
    settle(100);
    EXPECT_EQ(engine->prepares, 1);
    // The accessibility bus is reached with it, off the GUI thread, before the first paste asks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return focus->warmUps > 0; }, 5000));
    // Warming the probe up must not ask it about the focus: the fake counts warm-ups and questions
    // separately.
    EXPECT_EQ(focus->calls, 0);
    // The purge of empty sessions runs on a worker; its flag is set once it has run to its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return defaults().boolValue(purgedEmptyKey); }, 5000));

    // The chord's press reaches the shared session controller.
    registry->press(kF5, 0, 1.0);
    settle(100);
    EXPECT_TRUE(controller->isRecording());

    // With an alert of the app in front, the paste decision hears from Qt's focus, not from an
    // accessibility bus that answers unknown (and would have the result pasted into the alert).
    QMessageBox alert(QMessageBox::Warning, "The microphone went away", "It went away.", QMessageBox::Ok);
    // Uses show() and not exec(), which would run a loop of its own and keep the test from
    // continuing while the alert is in front.
    alert.show();
    alert.activateWindow();
    // Qt's focus only speaks for the alert once its window is active, so without this wait the
    // probe could be asked too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&alert));
    EXPECT_EQ(test::awaitTask(SystemFocusedEditableProbe().probeAsync()), FocusedEditability::notEditable);
}

TEST_F(AppDelegateTest, LaunchPutsBackTheMicrophoneACrashedSessionLeftSwitched)
{
    auto devices = std::make_shared<test::FakeInputDevices>();
    devices->list = { { "usb", QString("USB Mic"), 1 }, { "builtin", QString("Built-in"), 1 } };
    // The devices stand as the two records below describe them: the session's "usb" is still the
    // default and its element 0 is still at the raised volume.
    devices->defaultUid = "usb";
    devices->volumes = { { { "usb", 0 }, AudioInputDevice::kRaisedVolume } };
    platform().inputDevices = devices;
    defaults().set(AudioInputDevice::switchedDefaultKey, QVariantMap { { "previous", "builtin" }, { "session", "usb" } });
    defaults().set(AudioInputDevice::raisedVolumeKey, QVariantMap { { "device", "usb" }, { "element", 0 }, { "volume", 0.25 } });
    storeChords();
    delegate.applicationDidFinishLaunching();

    // "previous" in the first record names the device to return to, and "volume" in the second
    // gives the level to restore. 0.25 has an exact binary form, so the float can be compared for
    // equality.
    EXPECT_EQ(devices->defaultUid, QString("builtin"));
    EXPECT_EQ((devices->volumes[{ "usb", 0 }]), 0.25f);
    // Both records go once they have been used, so that a later launch does not undo a choice the
    // user has made since.
    EXPECT_FALSE(defaults().contains(AudioInputDevice::switchedDefaultKey));
    EXPECT_FALSE(defaults().contains(AudioInputDevice::raisedVolumeKey));
    EXPECT_TRUE(grabbed(kF5, 0)) << "the launch goes on";
}

TEST_F(AppDelegateTest, FirstWindowAndReopenFollowOnboarding)
{
    // An empty `finished` means the key is absent, which differs from a stored false. Both counts
    // are totals since the launch, so shownAfterReopen includes shownAtLaunch.
    struct Case {
        const char* name;
        std::optional<bool> finished;
        bool snapshotSwitch;
        bool visibleWindows;
        int shownAtLaunch;
        int shownAfterReopen;
    };
    // The finished case shows the settings at launch and again on reopen, 1 then 2. With a window
    // visible the reopen adds nothing, so it stays at 1. The snapshot switch holds back the launch
    // only, 0 then 1. A first launch shows them neither time.
    const Case cases[] = {
        { "first launch", std::nullopt, false, false, 0, 0 },
        { "finished", true, false, false, 1, 2 },
        { "finished, a window visible", true, false, true, 1, 1 },
        { "finished, snapshot switch", true, true, false, 0, 1 },
    };
    for (const Case& c : cases) {
        // The defaults last through the whole loop, so each round sets or removes both keys;
        // otherwise a value from the round before would decide this one.
        defaults().remove("onboarding.finished");
        if (c.finished)
            defaults().set("onboarding.finished", *c.finished);
        if (c.snapshotSwitch)
            defaults().set("QXOnboardingSnapshotDir", QDir::home().filePath("shots"));
        else
            defaults().remove("QXOnboardingSnapshotDir");
        settingsShown = 0;
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(settingsShown, c.shownAtLaunch) << c.name;
        EXPECT_TRUE(delegate.applicationShouldHandleReopen(c.visibleWindows)) << c.name;
        EXPECT_EQ(settingsShown, c.shownAfterReopen) << c.name;
        // The same delegate launches again in the next round, so the hot keys of this one are
        // taken down first.
        HotkeyCenter::shared().uninstall();
    }
}

TEST_F(AppDelegateTest, QuitReleasesHotKeysStopsTheRecordingAndKeepsItsFolder)
{
    storeChords();
    defaults().set("onboarding.finished", true);
    delegate.applicationDidFinishLaunching();
    startSession();

    // A quit during a recording: the hot keys are gone before the session is abandoned.
    bool grabbedAtStop = true;
    // Records the state at the moment the audio stops, which the end state checked below cannot
    // show. The flag starts as true so that a stop that never comes fails the test too.
    audio->onStop = [&] { grabbedAtStop = !registry->grabbed.empty(); };
    delegate.applicationWillTerminate();

    EXPECT_TRUE(registry->grabbed.empty());
    EXPECT_FALSE(grabbedAtStop);
    EXPECT_TRUE(log->contains("audio.stop"));
    // The recording is stopped but its folder stays on disk, so what was said before the quit is
    // not lost.
    EXPECT_FALSE(log->contains("files.removeFolder"));
    EXPECT_FALSE(ClipboardHistoryController::shared().isRunning());
}

TEST_F(AppDelegateTest, QuitDuringAModelDownloadCancelsItAtOnceAndLeavesNothing)
{
    const QString repository = QStringLiteral("argmaxinc/whisperkit-coreml");
    test::LoopbackHttpServer hub;
    // Answers two kinds of request: the model listing gets one file of 50,000,000 bytes, and
    // whatever else is asked for is left hanging.
    hub.handler = [&](const test::LoopbackHttpServer::Request& request) {
        test::LoopbackHttpServer::Response answer;
        if (request.target.startsWith("/api/models/")) {
            const QJsonObject file { { "type", "file" }, { "path", "openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin" },
                { "size", 50000000 } };
            answer.body = QJsonDocument(QJsonArray { file }).toJson(QJsonDocument::Compact);
        } else {
            answer.silent = true; // the weights never come
        }
        return answer;
    };
    platform().whisper = std::make_shared<StalledHubEngine>(hub.baseUrl());
    const QString models = WhisperTranscriber::modelsFolder();

    ModelTransfer transfer(nullptr, false);
    transfer.download(QStringLiteral("tiny"), repository);
    // Only a file request has "/resolve/" in its target, so this stays false while the client is
    // still at the listing.
    const auto fileRequested = [&] {
        return std::any_of(hub.requests.begin(), hub.requests.end(),
            [](const auto& request) { return request.target.contains("/resolve/"); });
    };
    QElapsedTimer waited;
    waited.start();
    // Pumps the event loop in turns of up to 10 ms, for at most 10 s, so that the download can
    // move on while the test waits for it.
    while (!fileRequested() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(fileRequested());
    // Without this check the empty folder expected after the quit would prove nothing, as it would
    // also be empty if the download had not staged anything.
    ASSERT_TRUE(test::entriesUnder(models).join(u'|').contains(".partial-")) << "the download stages its files";

    delegate.applicationWillTerminate();
    // Qt waits for its pool without limit as the application object goes, and so does this. The
    // hub never answers: a download the quit did not cancel ends only at its minute of silence,
    // and then as a failure.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(test::entriesUnder(models), QStringList()) << "nothing of the download is left";
    EXPECT_TRUE(log->contains("engine.abandonPasses"));
    // The pool being done does not mean the transfer knows it: the news arrives through the event
    // loop, so the test has to let it run before reading the state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transfer.workingVariant(); }, 5000)) << "the transfer heard of the end";
    EXPECT_FALSE(transfer.message()) << "a cancel is no failure";
}

TEST_F(AppDelegateTest, LaunchRemovesTheStagingFoldersOfDownloadsCutShort)
{
    const QString repository = WhisperTranscriber::modelsFolder() + "/argmaxinc/whisperkit-coreml";
    // One staging folder with a partly fetched file, next to a finished model that the clean-up
    // must leave alone.
    writeBytes(repository + "/.partial-Ab12Cd/openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin", 4096);
    writeBytes(repository + "/openai_whisper-base/config.json", 16);
    // A link of that name is not ours to follow: what it points to stays.
    QTemporaryDir elsewhere;
    writeBytes(elsewhere.filePath("kept.bin"), 16);
    // The link has the staging prefix but leads outside the models folder. A clean-up that
    // followed it would delete kept.bin.
    ASSERT_TRUE(QFile::link(elsewhere.path(), repository + "/.partial-link"));

    defaults().set("onboarding.finished", true);
    delegate.applicationDidFinishLaunching();

    EXPECT_FALSE(QFileInfo::exists(repository + "/.partial-Ab12Cd"));
    EXPECT_TRUE(QFileInfo::exists(repository + "/openai_whisper-base/config.json"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("kept.bin")));
}

TEST_F(AppDelegateTest, QuitClearsTheSystemClipboardOnlyWhenBothSettingsAreOn)
{
    struct Case {
        bool clearOnQuit;
        bool clearSystem;
        bool cleared;
    };
    for (const Case& c : { Case { false, false, false }, Case { true, false, false }, Case { false, true, false },
             Case { true, true, true } }) {
        // Filled anew in each round, so that an emptied board can only come from this round's
        // quit.
        board->setData("kept", "text/plain");
        AppSettings::shared().setClipboardClearOnQuit(c.clearOnQuit);
        AppSettings::shared().setClipboardClearSystemClipboard(c.clearSystem);
        delegate.applicationWillTerminate();
        EXPECT_EQ(board->items().empty(), c.cleared) << c.clearOnQuit << c.clearSystem;
    }
}

TEST_F(AppDelegateTest, ADamagedClipboardIndexIsToldOnceAfterLaunchWhereItWasKept)
{
    // Cut off in the middle of an item, as a full disk or a kill during a copy leaves it.
    const QString index = ClipboardHistoryStore::defaultFolder() + "/index.json";
    // Ends inside the key that starts with "crea", so the text is not valid JSON and no whole item
    // can be read from it.
    const QByteArray truncated = "[\n    {\n        \"applicationName\": \"Mail\",\n        \"copyCount\": 3,\n        \"crea";
    // Called for the folder it creates; the file itself is opened again and filled just below.
    writeBytes(index, 0);
    {
        QFile file(index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(truncated);
    }
    auto& alerts = static_cast<test::RecordingAlerts&>(*platform().alerts);
    defaults().set("onboarding.finished", true);
    delegate.applicationDidFinishLaunching();
    // Not from inside the launch: the alert is modal.
    EXPECT_TRUE(alerts.warnings.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.warnings.isEmpty(); }, 5000));
    // Time for a second alert to turn up, since the wait above returns at the first one and the
    // damage must be told only once.
    settle(300);
    ASSERT_EQ(alerts.warnings.size(), 1);
    const auto kept = ClipboardHistoryStore::shared().damagedIndex();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->keptAt.startsWith(index + ".corrupt-")) << kept->keptAt.toStdString();
    EXPECT_EQ(alerts.warnings.first(), "Clipboard history couldn\u2019t be read|The clipboard history file was damaged, so the "
                                       "history starts empty. The old file was kept as \u201C" + kept->keptAt + "\u201D.");
    QFile aside(kept->keptAt);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The file set aside has to match byte for byte, so that whatever can still be recovered by
    // hand is there.
    EXPECT_EQ(aside.readAll(), truncated);
    EXPECT_TRUE(ClipboardHistoryStore::shared().items().isEmpty());
}

TEST_F(AppDelegateTest, ADamagedClipboardIndexTooLargeToReadAtOnceIsToldOnceItHasBeenRead)
{
    const QString index = ClipboardHistoryStore::defaultFolder() + "/index.json";
    // The 2 MiB of text push the index over the size that is read during the launch, and the
    // missing closing quote makes it damaged. The damage is therefore found only when the
    // background read ends.
    const QByteArray truncated = "[\n    {\n        \"text\": \"" + QByteArray(2 * 1024 * 1024, 'w');
    {
        QDir().mkpath(QFileInfo(index).absolutePath());
        QFile file(index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(truncated);
    }
    auto& alerts = static_cast<test::RecordingAlerts&>(*platform().alerts);
    defaults().set("onboarding.finished", true);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.warnings.isEmpty(); }, 10000));
    settle(300);
    ASSERT_EQ(alerts.warnings.size(), 1);
    const auto kept = ClipboardHistoryStore::shared().damagedIndex();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(alerts.warnings.first().contains(kept->keptAt)) << alerts.warnings.first().toStdString();
    QFile aside(kept->keptAt);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), truncated);
}

TEST_F(AppDelegateTest, QuitWaitsForQueuedClipboardIndexWrites)
{
    // Atomic because the queue's task sets it while the test's thread reads it.
    std::atomic<bool> written = false;
    ClipboardHistoryStore::shared().persistQueue().async([&] {
        // Keeps the task unfinished for 150 ms, so a quit that did not wait for the queue would
        // return with the flag still false.
        QThread::msleep(150);
        written = true;
    });
    delegate.applicationWillTerminate();
    EXPECT_TRUE(written);
}

// A history too large to read at once, whose read is held until the quit: a stored item and a
// copy made while it is read.
class AppDelegateLargeHistoryTest : public AppDelegateTest {
protected:
    void SetUp() override
    {
        AppDelegateTest::SetUp();
        // 18 characters repeated 100,000 times make 1.8 million, enough for the store to load the
        // index in the background.
        const QString huge = QString("a line of the log\n").repeated(100'000);
        const ClipboardItem stored = ClipboardItem::make(QUuid::createUuid(), QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC),
            ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, huge, std::nullopt, std::nullopt, false,
            textFingerprint(huge), std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt);
        QFile index(ClipboardHistoryStore::defaultFolder() + "/index.json");
        QDir().mkpath(QFileInfo(index).absolutePath());
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonArray { stored.toJson() }).toJson());
        // Closing flushes the file, which must be complete before the store is first asked for
        // below and starts to read it.
        index.close();

        // Holds the workers until SetUp returns, so the read cannot finish before the copy below
        // is taken in.
        test::HeldWorkers workers;
        ClipboardHistoryStore& store = ClipboardHistoryStore::shared();
        // Guards the premise of these tests: had the index been read at once, the copy would join
        // a loaded history and the case would not be covered.
        ASSERT_TRUE(store.isLoading());
        ASSERT_TRUE(store.ingestCapture(PasteboardCapture::plainText("copied meanwhile"), ClipboardItemSource::pasteboard, {}));
        // The read may end now, but nothing serves its arrival before the quit.
    }

    QStringList textsOnDisk()
    {
        QFile index(ClipboardHistoryStore::shared().indexPath());
        // A missing file gives this marker and not an empty list, so it cannot pass for a history
        // that was cleared and written out.
        if (!index.open(QIODevice::ReadOnly))
            return { "(no index)" };
        QStringList texts;
        // 17 characters are exactly one line of the huge text without its line break, and "copied
        // meanwhile", at 16, fits whole.
        for (const QJsonValue& item : QJsonDocument::fromJson(index.readAll()).array())
            texts << item.toObject().value("text").toString().left(17);
        return texts;
    }
};

TEST_F(AppDelegateLargeHistoryTest, AQuitWhileTheHistoryIsReadSavesTheCopiesMadeMeanwhileWithIt)
{
    delegate.applicationWillTerminate();
    // The copy made during the read comes first and the stored item after it, so the quit has to
    // merge the two and not write only what was in memory.
    EXPECT_EQ(textsOnDisk(), (QStringList { "copied meanwhile", "a line of the log" }));
}

TEST_F(AppDelegateLargeHistoryTest, AQuitWhileTheHistoryIsReadClearsTheStoredItemsToo)
{
    AppSettings::shared().setClipboardClearOnQuit(true);
    delegate.applicationWillTerminate();
    // The stored item had not reached the store when the quit began, so emptying the items in
    // memory would not be enough. An empty list also shows that the index file exists.
    EXPECT_EQ(textsOnDisk(), QStringList {});
}

TEST_F(AppDelegateTest, QuitWithClearOnQuitEmptiesTheHistoryOnDiskAndItsPictures)
{
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    // The picture is encoded to PNG in memory, as the capture takes encoded bytes.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    ClipboardHistoryStore& store = ClipboardHistoryStore::shared();
    const auto image = store.ingestCapture(PasteboardCapture::image(png), ClipboardItemSource::pasteboard, {});
    const auto text = store.ingestCapture(PasteboardCapture::plainText("kept?"), ClipboardItemSource::pasteboard, {});
    ASSERT_TRUE(image && text);
    // A pinned item must go as well: clearing on quit makes no exception for pins.
    store.togglePin(image->id);
    // Taken before the quit, while the item is still in the store, to check afterwards that its
    // file has gone.
    const QString picturePath = store.imagePath(*image);
    ASSERT_TRUE(QFile::exists(picturePath));

    AppSettings::shared().setClipboardClearOnQuit(true);
    delegate.applicationWillTerminate();

    // The delegate waited for the write: no drain here.
    QFile index(store.indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonDocument written = QJsonDocument::fromJson(index.readAll());
    // Needed beside the check for emptiness: a file that does not parse gives a null document,
    // whose array() is empty too.
    EXPECT_TRUE(written.isArray());
    EXPECT_TRUE(written.array().isEmpty());
    EXPECT_FALSE(QFile::exists(picturePath));
    EXPECT_TRUE(store.items().isEmpty());
}

} // namespace
} // namespace tolvane
