/*
 * Tests the model behind the configuration page without any widgets: key events and choices go in,
 * and the outcome is read from its message, from AppSettings and from the stored defaults. The
 * fixture joins real settings and a real hot-key center to a fake registry, which can be told to
 * refuse a chord. Folder and file actions go through callbacks that return or record fixture
 * members. Capturing takes two steps, beginCapture for a target and then one key, and the press
 * helper joins them. Many checks pair a refusal with the old value, since a refused change must
 * leave the settings as they were.
 */
#include "app/AppLog.h"
#include "app/AppNotifier.h"
#include "app/AppSettings.h"
#include "app/SettingsKeys.h"
#include "documents/SessionsFolder.h"
#include "input/HotkeyCenter.h"
#include "input/ModifierFlags.h"
#include "platform/UserDefaults.h"
#include "settings/ConfigurationModel.h"
#include "support/FakeHotKeyRegistry.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

constexpr std::uint32_t escape = 53, deleteKey = 51, forwardDelete = 117, keyD = 2, space = 49, f5 = 96;
constexpr std::uint64_t optionFlag = EventFlags::option, commandFlag = EventFlags::command,
                        controlFlag = EventFlags::control, functionFlag = EventFlags::function;
const QString bareKeyText = QStringLiteral("Add at least one modifier, use a function key, or pick Right Ctrl.");

// Without flags this is a bare press, so key(keyD) is D alone and key(keyD, controlFlag |
// optionFlag) is ⌃⌥D.
KeyEvent key(std::uint32_t code, std::uint64_t flags = 0) { return { code, flags, 0, false }; }

class ConfigurationModelTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        registry = std::make_shared<test::FakeHotKeyRegistry>();
        settings = std::make_unique<AppSettings>(defaults);
        center = std::make_unique<HotkeyCenter>(registry);
        center->install(settings->chord(), settings->hotkeyBehavior());
        // Connected before the session keys are set and the model is built, so the changes the
        // tests make go through settings that already know the center.
        settings->setHotkeyCenter(center.get());
        // No annotate key, so Option chords are free.
        ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, std::nullopt), std::nullopt);
        ConfigurationServices services;
        // The callbacks capture the fixture and read its members when called, so a test can change
        // chosen or home after the model exists.
        services.chooseFolder = [this] { return chosen; };
        services.revealFile = [this](const QString& path) { revealed << path; };
        services.openFolder = [this](const QString& path) { opened << path; };
        services.home = [this] { return home; };
        model = std::make_unique<ConfigurationModel>(*settings, services);
    }
    void TearDown() override
    {
        // The model was given the settings by reference, so it goes first. The settings outlive
        // the center here, so their raw pointer to it is cleared before the center is destroyed.
        model.reset();
        settings->setHotkeyCenter(nullptr);
        center.reset();
        PlatformTest::TearDown();
    }
    // Listens for the target and hands it the key.
    void press(CaptureTarget target, const KeyEvent& event)
    {
        model->beginCapture(target);
        model->handleCapturedKey(event);
    }

    // Members are destroyed in reverse order, so the defaults outlive the settings that were built
    // on them.
    UserDefaults defaults;
    std::shared_ptr<test::FakeHotKeyRegistry> registry;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<HotkeyCenter> center;
    std::unique_ptr<ConfigurationModel> model;
    // What the folder chooser answers; empty stands for a dialog that was cancelled.
    std::optional<QString> chosen;
    QString home = QDir::homePath();
    QStringList revealed;
    QStringList opened;
};

// Runs one table of key presses against a single store, then checks that a key is heard once per
// beginCapture.
TEST_F(ConfigurationModelTest, EveryCapturedKeyEndsListeningAndSetsTheMessageOfItsOutcome)
{
    const HotkeyChord optionSpace { space, CarbonModifiers::option };
    ASSERT_TRUE(settings->setChord(optionSpace));
    ASSERT_TRUE(settings->setCancelChord(HotkeyChord { keyD, CarbonModifiers::control | CarbonModifiers::command }));

    // A row's message, chord and cancel are the full state expected after its key, including the
    // values that key must not touch.
    struct Case {
        const char* name;
        CaptureTarget target;
        KeyEvent event;
        std::optional<QString> message;
        HotkeyChord chord;
        std::optional<HotkeyChord> cancel;
    };
    const HotkeyChord cancelChord { keyD, CarbonModifiers::control | CarbonModifiers::command };
    // The order of the rows matters because the settings carry over. Escape clears the cancel
    // chord in the eighth row, so the last four expect none, and forward delete in the ninth
    // replaces ⌥Space with the solo key. Escape also depends on its target and flags: it keeps the
    // start chord, clears the cancel chord, and with the function flag counts as a bare key.
    const Case cases[] = {
        { "bare key for start/stop", CaptureTarget::toggle, key(keyD), bareKeyText, optionSpace, cancelChord },
        { "escape keeps the chord", CaptureTarget::toggle, key(escape), std::nullopt, optionSpace, cancelChord },
        { "Command-Space", CaptureTarget::toggle, key(space, commandFlag),
            QStringLiteral("Command-Space and Option-Command-Space stay with the system."), optionSpace, cancelChord },
        { "the cancel chord again", CaptureTarget::toggle, key(keyD, controlFlag | commandFlag),
            ConfigurationModel::takenRefusal, optionSpace, cancelChord },
        { "delete on cancel is a bare key", CaptureTarget::cancel, key(deleteKey), bareKeyText, optionSpace, cancelChord },
        { "cancel equal to start", CaptureTarget::cancel, key(space, optionFlag), ConfigurationModel::takenRefusal,
            optionSpace, cancelChord },
        { "escape with the function flag on cancel is a key", CaptureTarget::cancel, key(escape, functionFlag),
            bareKeyText, optionSpace, cancelChord },
        { "escape clears cancel", CaptureTarget::cancel, key(escape), std::nullopt, optionSpace, std::nullopt },
        { "forward delete restores the solo key", CaptureTarget::toggle, key(forwardDelete, functionFlag), std::nullopt,
            HotkeyChord::fnAlone(), std::nullopt },
        { "the solo key on cancel", CaptureTarget::cancel, key(HotkeyChord::soloKeyCode),
            ConfigurationModel::takenRefusal, HotkeyChord::fnAlone(), std::nullopt },
        { "F5 on start/stop", CaptureTarget::toggle, key(f5, functionFlag), std::nullopt, HotkeyChord { f5, 0 },
            std::nullopt },
        { "the solo key on start/stop", CaptureTarget::toggle, key(HotkeyChord::soloKeyCode), std::nullopt,
            HotkeyChord::fnAlone(), std::nullopt },
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all of them share the same checks.
        SCOPED_TRACE(c.name);
        press(c.target, c.event);
        EXPECT_FALSE(model->capture().has_value());
        EXPECT_EQ(model->message(), c.message);
        EXPECT_EQ(settings->chord(), c.chord);
        EXPECT_EQ(settings->cancelChord(), c.cancel);
    }
    // Starting to listen clears an older message; a key after listening ended changes nothing.
    press(CaptureTarget::toggle, key(keyD));
    model->beginCapture(CaptureTarget::cancel);
    EXPECT_EQ(model->message(), std::nullopt);
    model->handleCapturedKey(key(keyD, controlFlag | optionFlag));
    // The key before this one was taken as the cancel chord and ended listening. If this one were
    // still heard, the check below would find ⌥⌘D in place of ⌃⌥D.
    model->handleCapturedKey(key(keyD, commandFlag | optionFlag));
    EXPECT_EQ(settings->cancelChord(), (HotkeyChord { keyD, CarbonModifiers::control | CarbonModifiers::option }));
}

// Three requests fail here, a captured chord, the restored solo key and the ⌥Space shortcut, and
// each has its own message while the chord before it stays.
TEST_F(ConfigurationModelTest, RefusalsOfTheDesktopReadAsTheDesktops)
{
    // A chord the desktop will not grab.
    registry->refused.insert({ keyD, CarbonModifiers::control | CarbonModifiers::option });
    // The registry's refusal is written in Carbon modifiers while the event carries event flags,
    // so the refusal applies once the model has turned the press into a chord.
    press(CaptureTarget::toggle, key(keyD, controlFlag | optionFlag));
    EXPECT_EQ(model->message(), ConfigurationModel::takenRefusal);
    EXPECT_EQ(settings->chord(), HotkeyChord::fnAlone());

    // Delete under a Control screenshot key: the solo key holds Control, so it is refused.
    ASSERT_TRUE(settings->setChord({ f5, 0 }));
    // F5 alone uses no modifier, which leaves Control free for the screenshot key.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::control, std::nullopt), std::nullopt);
    press(CaptureTarget::toggle, key(deleteKey));
    EXPECT_EQ(model->message(), ConfigurationModel::defaultRefusal);
    EXPECT_EQ(settings->chord(), (HotkeyChord { f5, 0 }));

    // ⌥Space while Option is a hold key.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::option, std::nullopt), std::nullopt);
    model->useOptionSpace();
    EXPECT_EQ(model->message(), QStringLiteral("The desktop would not register that shortcut."));
    EXPECT_EQ(settings->chord(), (HotkeyChord { f5, 0 }));
}

// Follows the annotate key through four changes of chord. It moves to a free modifier while there
// is one, turns Off when there is none, and comes back when the chord lets go.
TEST_F(ConfigurationModelTest, AChordThatTurnsTheAnnotateKeyOffSaysSo)
{
    constexpr std::uint32_t keyK = 40;
    // A fresh install's hold keys, then ⌥Space: the annotate hold follows to Control.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, SessionModifier::option), std::nullopt);
    // ⌥Space needs Option and the screenshot key has Shift, so the hold that was on Option lands
    // on Control. A hold that merely moves gives no message.
    model->useOptionSpace();
    ASSERT_EQ(model->message(), std::nullopt);
    ASSERT_EQ(settings->annotateKey(), SessionModifier::control);

    // ⌃⌥K holds both: taken, the hold is Off, and the line says so.
    press(CaptureTarget::toggle, key(keyK, controlFlag | optionFlag));
    EXPECT_EQ(settings->chord(), (HotkeyChord { keyK, CarbonModifiers::control | CarbonModifiers::option }));
    EXPECT_EQ(settings->annotateKey(), std::nullopt);
    // Off is stored as a word of its own, so it can be told apart from a key that was never set.
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::annotateKey)), QStringLiteral("off"));
    EXPECT_EQ(model->message(), QStringLiteral("Start and stop uses ⌃⌥K, so the annotate key is Off now."));

    // Back to the solo key: the hold comes back with it, nothing to say.
    press(CaptureTarget::toggle, key(deleteKey));
    // What returns is Option, the key first chosen, and not the Control it had moved to in
    // between.
    EXPECT_EQ(settings->annotateKey(), SessionModifier::option);
    EXPECT_EQ(model->message(), std::nullopt);

    // "Use ⌥Space" beside a cancel chord holding Control leaves no hold either.
    ASSERT_TRUE(settings->setCancelChord(HotkeyChord { keyD, CarbonModifiers::control | CarbonModifiers::command }));
    // The cancel chord by itself leaves the hold on Option. Only when ⌥Space takes Option as well
    // are all three used up: Shift by the screenshot key, Control by cancel and Option by start.
    ASSERT_EQ(settings->annotateKey(), SessionModifier::option);
    model->useOptionSpace();
    EXPECT_EQ(settings->chord(), (HotkeyChord { space, CarbonModifiers::option }));
    EXPECT_EQ(settings->annotateKey(), std::nullopt);
    EXPECT_EQ(model->message(), QStringLiteral("Start and stop uses ⌥Space, so the annotate key is Off now."));
}

// Choosing the solo key changes the chord and the activation style together, so a refusal has to
// undo both. The test meets the refusal first and then the accepted case.
TEST_F(ConfigurationModelTest, ARefusedSoloKeyPutsThePreviousStyleBack)
{
    ASSERT_TRUE(settings->setChord({ f5, 0 }));
    settings->setHotkeyBehavior(HotkeyBehavior::holdOnly);
    // Control as the screenshot key is what makes the solo key impossible; changing it to Shift
    // further down lifts the refusal.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::control, std::nullopt), std::nullopt);
    // Listening is started so that the test can see useSoloKey end it even when the key is
    // refused.
    model->beginCapture(CaptureTarget::toggle);

    model->useSoloKey();
    EXPECT_FALSE(model->capture().has_value());
    EXPECT_EQ(model->message(), QStringLiteral("Could not enable the Right Ctrl shortcut."));
    EXPECT_EQ(settings->chord(), (HotkeyChord { f5, 0 }));
    EXPECT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::holdOnly);
    // The stored text is checked too, because a style put back only in memory would be lost at the
    // next start.
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::hotkeyBehavior)), QStringLiteral("holdOnly"));

    // Accepted, it ends as tap-and-hold.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, std::nullopt), std::nullopt);
    model->useSoloKey();
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(settings->chord(), HotkeyChord::fnAlone());
    EXPECT_EQ(settings->hotkeyBehavior(), HotkeyBehavior::holdAndDoubleTap);
    EXPECT_EQ(model->startStopDetail(), QStringLiteral("Right Ctrl — tap to toggle, hold to talk."));
}

// The chosen style and the one in effect can differ: holdOnly under ⌥Space runs as toggleOnly,
// while under F5 it runs as chosen.
TEST_F(ConfigurationModelTest, HoldToTalkRunsOnlyWhereTheChordCanHold)
{
    model->useOptionSpace();
    ASSERT_EQ(settings->chord(), (HotkeyChord { space, CarbonModifiers::option }));
    model->chooseActivation(HotkeyBehavior::holdOnly);
    EXPECT_EQ(settings->effectiveHotkeyBehavior(), HotkeyBehavior::toggleOnly);
    EXPECT_EQ(model->startStopDetail(), QStringLiteral("⌥Space — toggle only."));
    EXPECT_EQ(model->activationDetail(), QStringLiteral("Press once to start, press again to stop."));

    press(CaptureTarget::toggle, key(f5, functionFlag));
    // Chosen again after the chord changes, so the result does not rest on whether the earlier
    // choice was kept.
    model->chooseActivation(HotkeyBehavior::holdOnly);
    EXPECT_EQ(settings->effectiveHotkeyBehavior(), HotkeyBehavior::holdOnly);
    EXPECT_EQ(model->startStopDetail(), QStringLiteral("F5 — hold to talk."));
}

// The settings decide whether a hold key can be used; the model passes on their reason or, when
// the choice is accepted, shows nothing.
TEST_F(ConfigurationModelTest, HoldKeyChoicesShowTheStoresAnswer)
{
    model->useOptionSpace();
    model->chooseScreenshotKey(SessionModifier::option);
    EXPECT_EQ(model->message(), QStringLiteral("Start and stop uses ⌥Space, so Option stays free for it."));
    EXPECT_EQ(settings->screenshotKey(), SessionModifier::shift);

    // Puts the annotate key on Control first, so that there is a hold for the next call to turn
    // off.
    ASSERT_EQ(settings->setSessionKeys(SessionModifier::shift, SessionModifier::control), std::nullopt);
    model->chooseAnnotateKey(std::nullopt);
    // This also shows that an accepted choice removes the refusal left by the screenshot key.
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(defaults.typedString(QString(SettingsKeys::annotateKey)), QStringLiteral("off"));
}

TEST_F(ConfigurationModelTest, PageWrittenSettingsAreStoredUnderTheirKeys)
{
    model->setSilenceStopSeconds(1.25);
    // Zero must arrive as a stored 0.0 and not be treated as a missing value.
    model->setMaxSessionMinutes(0);
    model->setPasteOnStop(false);
    model->setErrorLogging(true);
    // Read from the defaults by key and type, past AppSettings, so a value written under a wrong
    // key or as another type would show.
    EXPECT_EQ(defaults.typedDouble(QString(SettingsKeys::silenceStopSeconds)), 1.25);
    EXPECT_EQ(defaults.typedDouble(QString(SettingsKeys::maxSessionMinutes)), 0.0);
    EXPECT_EQ(defaults.typedBool(QString(SettingsKeys::pasteOnStop)), false);
    EXPECT_EQ(defaults.typedBool(QString(SettingsKeys::errorLogging)), true);
    EXPECT_FALSE(settings->pasteOnStop());
}

TEST_F(ConfigurationModelTest, AFolderChangeTellsTheSessionListsAtOnce)
{
    QTemporaryDir place;
    const QString folder = place.filePath(QStringLiteral("Picked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Connected before the first change. No event loop runs between a call and its count, so the
    // signal has to be sent within the call itself.
    QSignalSpy changed(&AppNotifier::shared(), &AppNotifier::scrivoltSessionsChanged);
    ConfigurationServices services;
    services.chooseFolder = [&] { return std::optional(folder); };
    // A second model over the same settings, with a chooser that always returns the existing
    // folder.
    ConfigurationModel real(*settings, services);

    real.chooseSessionsFolder();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(real.customFolder());
    EXPECT_EQ(SessionsFolder::root(), folder);

    real.useDocumentsFolder();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(real.customFolder());
    EXPECT_EQ(SessionsFolder::root(), SessionsFolder::defaultRoot());
}

// The note about an unusable folder stays until a folder is accepted; neither a cancelled dialog
// nor a return to the default already in use removes it.
TEST_F(ConfigurationModelTest, FolderNotesAndCancelledChoices)
{
    EXPECT_FALSE(model->customFolder());
    // A path that does not exist: the choice is rejected, so a note appears and the default folder
    // stays in use.
    chosen = QStringLiteral("/nowhere/at/all");
    model->chooseSessionsFolder();
    ASSERT_TRUE(model->folderNote().has_value());
    EXPECT_FALSE(model->customFolder());
    const QString note = *model->folderNote();

    chosen.reset();
    model->chooseSessionsFolder();
    EXPECT_EQ(model->folderNote(), note);
    model->useDocumentsFolder();
    EXPECT_EQ(model->folderNote(), note);

    QTemporaryDir place;
    chosen = place.path();
    model->chooseSessionsFolder();
    EXPECT_EQ(model->folderNote(), std::nullopt);
    EXPECT_TRUE(model->customFolder());
}

// Both paths begin with the same characters as home, which ends in "al". A plain prefix test would
// shorten alice/Sessions to "~ice/Sessions", so the match must end at a separator.
TEST_F(ConfigurationModelTest, TheFolderPathAbbreviatesHomeOnlyAtAFolderBoundary)
{
    QTemporaryDir place;
    home = place.filePath(QStringLiteral("al"));
    const QString inside = home + QStringLiteral("/Sessions");
    const QString beside = place.filePath(QStringLiteral("alice/Sessions"));
    ASSERT_TRUE(QDir().mkpath(inside));
    ASSERT_TRUE(QDir().mkpath(beside));

    chosen = inside;
    model->chooseSessionsFolder();
    EXPECT_EQ(model->folderPath(), QStringLiteral("~/Sessions"));
    chosen = beside;
    model->chooseSessionsFolder();
    EXPECT_EQ(model->folderPath(), beside);
}

TEST_F(ConfigurationModelTest, ShowLogMakesAnEmptyPrivateFileAndRevealsIt)
{
    const QString path = errorLogURL();
    // The file must be absent at first, or the checks below would not show that showErrorLog
    // created it.
    ASSERT_FALSE(QFileInfo::exists(path));
    model->showErrorLog();
    const QFileInfo info(path);
    EXPECT_TRUE(info.exists());
    EXPECT_EQ(info.size(), 0);
    // Masks out the owner's bits: nobody but the owner may read or write the log.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    EXPECT_EQ(revealed, QStringList { path });

    // A log with lines is left as it is.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("line\n");
    // Closing flushes Qt's write buffer, so the five bytes of "line\n" are on disk before the size
    // is read.
    file.close();
    model->showErrorLog();
    EXPECT_EQ(QFileInfo(path).size(), 5);
}

TEST_F(ConfigurationModelTest, ShowOpensTheSessionsFolderItMade)
{
    model->showSessionsFolder();
    // An assertion and not an expectation, because constFirst below needs a list that is not
    // empty.
    ASSERT_EQ(opened, QStringList { SessionsFolder::defaultRoot() });
    EXPECT_TRUE(QFileInfo(opened.constFirst()).isDir());
}

} // namespace
