/*
 * Runs AppSettings against a UserDefaults store that each test fills beforehand, and compares
 * three things: the value in memory, the value in the store and the callbacks fired. Construction
 * loads the store, so keys must be set before the AppSettings object is made. Loading leaves wrong
 * or out-of-range values on disk, except for an unusable speech model, which is replaced there
 * too. Some setters change memory only, others also store their key, and a few fire one of three
 * callbacks. The login item tests swap a fake into the test platform to make registration fail on
 * demand.
 */
#include "app/AppSettings.h"
#include "app/AppError.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Only the id differs between two models made here; the fixed addedAt keeps them the same on every
// run.
CustomWhisperModel hubModel(const QString& id)
{
    CustomWhisperModel m;
    m.id = id;
    m.source = CustomWhisperModel::Source::huggingFace;
    m.hfRepo = "org/models";
    m.hfVariant = "v";
    m.addedAt = QDateTime::fromSecsSinceEpoch(1700000000);
    return m;
}

// An unrelated type with just a name is enough for setDefaultColor, and that name is what ends up
// under ink.default.
struct NamedColor {
    QString name;
};

// The order matters for the braces used below: { 1, 2, 0 } means one chrome, two app and no speech
// callbacks.
struct CallbackCounts {
    int chrome = 0, app = 0, speech = 0;
    bool operator==(const CallbackCounts&) const = default;
};

// The callbacks hold c by reference, so it must be alive whenever a setter runs. They can only be
// attached once the object exists, so counting starts after the load.
void count(AppSettings& s, CallbackCounts& c)
{
    s.onChromeChange = [&c] { ++c.chrome; };
    s.onAppChange = [&c] { ++c.app; };
    s.onSpeechSelectionChange = [&c] { ++c.speech; };
}

} // namespace

TEST(AppSettings, FirstLaunchLoadsDefaultsAndStoresOnlyFiveKeys)
{
    UserDefaults d;
    AppSettings s(d);
    // The constructor loads before it returns, so the getters can be read at once.
    EXPECT_FALSE(s.isLoading());
    EXPECT_EQ(s.chord(), HotkeyChord::fnAlone());
    EXPECT_EQ(s.cancelChord(), std::nullopt);
    EXPECT_EQ(s.clipboardChord(), (HotkeyChord { 8, 0x300 }));
    EXPECT_EQ(s.hotkeyBehavior(), HotkeyBehavior::holdAndDoubleTap);
    EXPECT_EQ(s.screenshotKey(), SessionModifier::shift);
    EXPECT_EQ(s.annotateKey(), SessionModifier::option); // the solo key holds Control
    EXPECT_EQ(s.islandStyle(), IslandStyle::classic);
    EXPECT_TRUE(s.soundEnabled());
    EXPECT_EQ(s.soundVolume(), 0.7);
    EXPECT_EQ(s.soundTheme(), SoundTheme::classic);
    EXPECT_EQ(s.inputDeviceUID(), "");
    EXPECT_EQ(s.defaultTool(), AnnotationTool::pen);
    EXPECT_EQ(s.defaultColorName(), "red");
    EXPECT_FALSE(s.launchAtLogin());
    EXPECT_FALSE(s.keepWindowOnTop());
    EXPECT_FALSE(s.errorLogging());
    EXPECT_TRUE(s.showInDock());
    EXPECT_EQ(s.appearance(), AppAppearance::system);
    EXPECT_EQ(s.silenceStopSeconds(), 0.0);
    EXPECT_EQ(s.maxSessionMinutes(), 0.0);
    EXPECT_TRUE(s.pasteOnStop());
    EXPECT_FALSE(s.capitalizeTranscript());
    EXPECT_EQ(s.speechModel(), "small.en_217MB");
    EXPECT_EQ(s.transcriptionLanguage(), "en");
    EXPECT_EQ(s.speechEngine(), SpeechEngineKind::onDevice);
    EXPECT_EQ(s.customModelID(), std::nullopt);
    EXPECT_TRUE(s.customModels().isEmpty());
    EXPECT_EQ(s.openAIBaseURL(), "https://api.openai.com");
    EXPECT_EQ(s.openAIModel(), "whisper-1");
    EXPECT_EQ(s.loginItemNote(), std::nullopt);
    EXPECT_TRUE(s.clipboardHistoryEnabled());
    EXPECT_EQ(s.clipboardHistoryLimit(), 200);

    // Sorted because the test cares which keys exist and not in which order the store lists them.
    // Every other default above stays in memory only.
    QStringList keys = d.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({ "hotkey.behavior", "hotkey.migratedToOptionSpace", "session.annotateKey",
                        "session.screenshotKey", "speech.model" }));
    EXPECT_EQ(d.typedString("speech.model"), "small.en_217MB");
    EXPECT_EQ(d.typedString("hotkey.behavior"), "holdAndDoubleTap");
    EXPECT_EQ(d.typedBool("hotkey.migratedToOptionSpace"), true);
    EXPECT_EQ(d.typedString("session.screenshotKey"), "shift");
    EXPECT_EQ(d.typedString("session.annotateKey"), "option");
}

TEST(AppSettings, ValuesOfAnotherTypeReadAsDefaults)
{
    UserDefaults d;
    d.set("sound.enabled", "no");
    d.set("sound.volume", "loud");
    d.set("island.style", 2);
    d.set("sound.theme", true);
    // Names match by exact case: "Pen" is not "pen" and falls back to the default, as "Dark" and
    // "OpenAICompatible" do below.
    d.set("tool.default", "Pen");
    d.set("ink.default", 7);
    d.set("app.showInDock", "false");
    d.set("app.appearance", "Dark");
    d.set("session.silenceStop", "10");
    d.set("session.pasteOnStop", 0); // a number, not a Boolean
    d.set("speech.language", 5);
    d.set("speech.engine", "OpenAICompatible");
    d.set("speech.openai.model", 3);
    d.set("audio.inputUID", 12);
    AppSettings s(d);
    EXPECT_TRUE(s.soundEnabled());
    EXPECT_EQ(s.soundVolume(), 0.7);
    EXPECT_EQ(s.islandStyle(), IslandStyle::classic);
    EXPECT_EQ(s.soundTheme(), SoundTheme::classic);
    EXPECT_EQ(s.defaultTool(), AnnotationTool::pen);
    EXPECT_EQ(s.defaultColorName(), "red");
    EXPECT_TRUE(s.showInDock());
    EXPECT_EQ(s.appearance(), AppAppearance::system);
    EXPECT_EQ(s.silenceStopSeconds(), 0.0);
    EXPECT_TRUE(s.pasteOnStop());
    EXPECT_EQ(s.transcriptionLanguage(), "en");
    EXPECT_EQ(s.speechEngine(), SpeechEngineKind::onDevice);
    EXPECT_EQ(s.openAIModel(), "whisper-1");
    EXPECT_EQ(s.inputDeviceUID(), "");
    // Nothing of this is corrected on disk.
    EXPECT_EQ(d.typedString("sound.volume"), "loud");
    EXPECT_EQ(d.typedString("speech.engine"), "OpenAICompatible");
}

TEST(AppSettings, StoredValuesLoad)
{
    UserDefaults d;
    d.set("sound.enabled", false);
    d.set("sound.theme", "deep");
    d.set("tool.default", "arrow");
    d.set("ink.default", "not-a-preset"); // taken as it is
    d.set("app.launchAtLogin", true);
    d.set("app.errorLog", 1); // the lenient Boolean reading
    d.set("app.appearance", "dark");
    d.set("session.silenceStop", 2.5);
    d.set("session.maxMinutes", -3.0); // taken as it is
    d.set("speech.language", "de");
    d.set("speech.engine", "openAICompatible");
    // Surrounding spaces and the newline are trimmed on load, but the trailing slash is kept.
    d.set("speech.openai.baseURL", "  http://localhost:8080/ \n");
    // Nothing is left after trimming, so the default model name is used.
    d.set("speech.openai.model", "   ");
    AppSettings s(d);
    EXPECT_FALSE(s.soundEnabled());
    EXPECT_EQ(s.soundTheme(), SoundTheme::deep);
    EXPECT_EQ(s.defaultTool(), AnnotationTool::arrow);
    EXPECT_EQ(s.defaultColorName(), "not-a-preset");
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_TRUE(s.errorLogging());
    EXPECT_EQ(s.appearance(), AppAppearance::dark);
    // The load also applies the stored appearance, which is visible here outside the settings
    // object.
    EXPECT_EQ(appliedAppAppearance(), AppAppearance::dark);
    EXPECT_EQ(s.silenceStopSeconds(), 2.5);
    EXPECT_EQ(s.maxSessionMinutes(), -3.0);
    EXPECT_EQ(s.transcriptionLanguage(), "de");
    EXPECT_EQ(s.speechEngine(), SpeechEngineKind::openAICompatible);
    EXPECT_EQ(s.openAIBaseURL(), "http://localhost:8080/");
    EXPECT_EQ(s.openAIModel(), "whisper-1");
}

TEST(AppSettings, IslandStyleReadsTheOldMiniName)
{
    // Only the exact text "mini" is an alias for compact. "Hidden" differs in case from a known
    // name, so it is unknown and reads as classic instead of hidden.
    const std::pair<const char*, IslandStyle> cases[] = { { "mini", IslandStyle::compact },
        { "classic", IslandStyle::classic }, { "compact", IslandStyle::compact }, { "minimal", IslandStyle::minimal },
        { "hidden", IslandStyle::hidden }, { "Classic", IslandStyle::classic }, { "Hidden", IslandStyle::classic } };
    for (const auto& [stored, expected] : cases) {
        UserDefaults d;
        d.set("island.style", stored);
        EXPECT_EQ(AppSettings(d).islandStyle(), expected) << stored;
    }
}

TEST(AppSettings, ClampsCorrectMemoryOnly)
{
    // Each pair is the stored volume and the one expected after limiting it to 0...1. NaN counts
    // as the lower end.
    const std::pair<double, double> cases[] = { { 1.5, 1.0 }, { -2.0, 0.0 }, { 0.25, 0.25 }, { NAN, 0.0 } };
    for (const auto& [stored, expected] : cases) {
        UserDefaults d;
        d.set("sound.volume", stored);
        AppSettings s(d);
        EXPECT_EQ(s.soundVolume(), expected) << stored;
        // NaN is not equal to itself, so this comparison would fail even on an untouched value.
        if (!std::isnan(stored)) {
            EXPECT_EQ(d.typedDouble("sound.volume"), stored);
        }
        // The setter stores even when memory already holds the result: 1.5 loaded as 1.0, and
        // passing 1.5 again now replaces the 1.5 on disk with 1.0.
        s.setSoundVolume(stored);
        EXPECT_EQ(d.typedDouble("sound.volume"), expected) << stored;
    }
}

TEST(AppSettings, UnusableSpeechModelLoadsAsTheDefaultAndIsWrittenBack)
{
    // Model names that can't be used here, whether they look like real ones or not, all take the
    // same path.
    for (const char* stored : { "parakeet-tdt-0.6b-v2", "parakeet-ultra", "gone", "" }) {
        UserDefaults d;
        d.set("speech.model", stored);
        AppSettings s(d);
        EXPECT_EQ(s.speechModel(), "small.en_217MB") << stored;
        // Unlike a clamped volume, the replacement is written to the store, so the next launch
        // finds a usable name.
        EXPECT_EQ(d.typedString("speech.model"), "small.en_217MB") << stored;
    }
    UserDefaults d;
    d.set("speech.model", "tiny.en");
    EXPECT_EQ(AppSettings(d).speechModel(), "tiny.en");
}

TEST(AppSettings, PlainAssignmentStoresNothingAndLoadFiresNoCallback)
{
    UserDefaults d;
    d.set("app.appearance", "light");
    AppSettings s(d);
    CallbackCounts c;
    count(s, c);
    // Taken after construction, because the first load stores five keys of its own.
    const QStringList before = d.keys();
    // Observers still hear of the change through the signal, although the store and the three
    // callbacks stay untouched.
    QSignalSpy spy(&s, &AppSettings::soundEnabledChanged);
    s.setSoundEnabled(false);
    s.setPasteOnStop(false);
    s.setSilenceStopSeconds(4);
    s.setClipboardCapturePaused(true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(s.soundEnabled());
    EXPECT_EQ(d.keys(), before);
    EXPECT_EQ(c, CallbackCounts {});
}

TEST(AppSettings, OperationsStoreTheirKeyAndFireTheirCallback)
{
    UserDefaults d;
    AppSettings s(d);
    CallbackCounts c;
    count(s, c);
    // Collects what the applier is given, so the test can tell an appearance that was applied from
    // one that was merely stored.
    std::vector<AppAppearance> applied;
    s.setAppearanceApplier([&](AppAppearance a) { applied.push_back(a); });

    s.setIslandStyle(IslandStyle::minimal);
    EXPECT_EQ(d.typedString("island.style"), "minimal");
    EXPECT_EQ(c, (CallbackCounts { 1, 0, 0 }));

    s.setKeepWindowOnTop(true);
    s.setShowInDock(false);
    EXPECT_EQ(d.typedBool("app.windowOnTop"), true);
    EXPECT_EQ(d.typedBool("app.showInDock"), false);
    EXPECT_EQ(c, (CallbackCounts { 1, 2, 0 }));

    s.setAppearance(AppAppearance::system); // unchanged: nothing at all
    EXPECT_EQ(c.app, 2);
    EXPECT_TRUE(applied.empty());
    // The equality check comes before everything else, so choosing the default again doesn't even
    // create its key.
    EXPECT_FALSE(d.contains("app.appearance"));
    s.setAppearance(AppAppearance::dark);
    EXPECT_EQ(d.typedString("app.appearance"), "dark");
    EXPECT_EQ(applied, std::vector { AppAppearance::dark });
    EXPECT_EQ(c.app, 3);

    s.setSpeechEngine(SpeechEngineKind::onDevice); // unchanged
    EXPECT_EQ(c.speech, 0);
    s.setSpeechEngine(SpeechEngineKind::openAICompatible);
    EXPECT_EQ(d.typedString("speech.engine"), "openAICompatible");
    EXPECT_EQ(c.speech, 1);

    s.setSoundTheme(SoundTheme::click);
    // A language that isn't known is stored as "en", and the blank URL and model name below are
    // stored as their defaults: the setters correct the value before writing it.
    s.setTranscriptionLanguage("xx");
    s.setOpenAIBaseURL("   ");
    s.setOpenAIModel("");
    s.setDefaultTool(AnnotationTool::text);
    s.setDefaultColor(NamedColor { "blue" });
    EXPECT_EQ(d.typedString("sound.theme"), "click");
    EXPECT_EQ(d.typedString("speech.language"), "en");
    EXPECT_EQ(d.typedString("speech.openai.baseURL"), "https://api.openai.com");
    EXPECT_EQ(d.typedString("speech.openai.model"), "whisper-1");
    EXPECT_EQ(d.typedString("tool.default"), "text");
    EXPECT_EQ(d.typedString("ink.default"), "blue");
    s.setOpenAIBaseURL(" http://10.0.0.2:9000\n");
    EXPECT_EQ(d.typedString("speech.openai.baseURL"), "http://10.0.0.2:9000");
    // The same counts as before the sound theme was set: the theme, language, server, tool and
    // colour setters fire none of the three callbacks.
    EXPECT_EQ(c, (CallbackCounts { 1, 3, 1 }));

    // An unchanged tool or colour name stores nothing.
    d.remove("tool.default");
    // Removing the keys directly leaves the values in memory. The setters compare with memory,
    // find no change and return without writing, so the keys stay away.
    d.remove("ink.default");
    s.setDefaultTool(AnnotationTool::text);
    s.setDefaultColor(NamedColor { "blue" });
    EXPECT_FALSE(d.contains("tool.default"));
    EXPECT_FALSE(d.contains("ink.default"));
}

TEST(AppSettings, SpeechSelection)
{
    UserDefaults d;
    // The list goes into the same store and has to be there before AppSettings loads, since a
    // stored selection is checked against it.
    CustomWhisperModel::saveAll({ hubModel("a"), hubModel("b") }, d);
    d.set("speech.customModelID", "gone");
    AppSettings s(d);
    EXPECT_EQ(s.customModels().size(), 2);
    EXPECT_EQ(s.customModelID(), std::nullopt); // not in the list
    EXPECT_EQ(d.typedString("speech.customModelID"), "gone"); // the key is left as it is
    CallbackCounts c;
    count(s, c);

    // An id that isn't in the list is ignored completely; even the stale "gone" stays in the
    // store.
    s.selectCustomModel("nope");
    EXPECT_EQ(c.speech, 0);
    EXPECT_EQ(d.typedString("speech.customModelID"), "gone");

    s.selectCustomModel("a");
    EXPECT_EQ(s.customModelID(), "a");
    EXPECT_EQ(d.typedString("speech.customModelID"), "a");
    // The built-in model keeps its own value next to the custom selection, so there is something
    // to return to when that is dropped.
    EXPECT_EQ(s.speechModel(), "small.en_217MB");
    EXPECT_EQ(c.speech, 1);

    s.removeCustomModel("b"); // not the selection: the list reloads, no callback
    EXPECT_EQ(s.customModels().size(), 1);
    EXPECT_EQ(s.customModelID(), "a");
    EXPECT_EQ(c.speech, 1);

    // An unusable name doesn't become the model, but the call still drops the custom selection and
    // its key, and this alone fires the callback.
    s.selectSpeechModel("parakeet-tdt-0.6b-v3"); // not usable here
    EXPECT_EQ(s.speechModel(), "small.en_217MB");
    EXPECT_EQ(s.customModelID(), std::nullopt);
    EXPECT_FALSE(d.contains("speech.customModelID"));
    EXPECT_EQ(c.speech, 2);
    s.selectSpeechModel("large-v3_turbo");
    EXPECT_EQ(d.typedString("speech.model"), "large-v3_turbo");
    EXPECT_EQ(c.speech, 3);

    // Two callbacks, one for selecting and one for removing the selected model, take the count
    // from 3 to 5.
    s.selectCustomModel("a");
    s.removeCustomModel("a");
    EXPECT_TRUE(s.customModels().isEmpty());
    EXPECT_EQ(s.customModelID(), std::nullopt);
    EXPECT_FALSE(d.contains("speech.customModelID"));
    EXPECT_EQ(c.speech, 5);
}

TEST(AppSettings, FallbackToTheDefaultWhisperModelFiresNothing)
{
    UserDefaults d;
    CustomWhisperModel::saveAll({ hubModel("a") }, d);
    d.set("speech.customModelID", "a");
    d.set("speech.model", "tiny.en");
    d.set("speech.engine", "openAICompatible");
    AppSettings s(d);
    CallbackCounts c;
    count(s, c);
    // Written straight to the store, so the settings object still lists one model. The size of 2
    // after the fallback shows that the fallback reads the list again.
    CustomWhisperModel::upsert(hubModel("b"), d); // added behind the store's back

    s.fallBackToDefaultWhisperModel();
    EXPECT_EQ(s.customModelID(), std::nullopt);
    EXPECT_FALSE(d.contains("speech.customModelID"));
    EXPECT_EQ(s.speechModel(), "small.en_217MB");
    EXPECT_EQ(d.typedString("speech.model"), "small.en_217MB");
    EXPECT_EQ(s.customModels().size(), 2);
    // The fallback changes the models only; a chosen HTTP engine stays chosen.
    EXPECT_EQ(s.speechEngine(), SpeechEngineKind::openAICompatible);
    EXPECT_EQ(d.typedString("speech.engine"), "openAICompatible");
    EXPECT_EQ(c, CallbackCounts {});
}

namespace {

// Stands in for the system's login item. While failure holds a text, registering throws an error
// with it; unregistering always succeeds.
class FakeLoginItem : public LoginItem {
public:
    bool isRegistered() const override { return registered; }
    void registerApp() override
    {
        // Thrown before the flag is set, so a failed registration leaves the item unregistered.
        if (failure)
            throw AppError("posix", 13, *failure);
        registered = true;
    }
    void unregisterApp() override { registered = false; }
    bool registered = false;
    std::optional<QString> failure;
};

} // namespace

// Provides the test platform, whose login item and defaults the test replaces or reads.
class AppSettingsLaunchAtLogin : public test::PlatformTest { };

TEST_F(AppSettingsLaunchAtLogin, FailureKeepsTheSwitchAndShowsTheText)
{
    // The test keeps its own pointer to the item so that it can change failure between calls and
    // look at registered.
    auto item = std::make_shared<FakeLoginItem>();
    platform().loginItem = item;
    UserDefaults& d = *platform().defaults;
    AppSettings s(d);
    item->failure = "The autostart folder is not writable.";
    // Registration comes first. As it throws, the switch stays off, no key is stored and the
    // error's text becomes the note.
    s.setLaunchAtLogin(true);
    EXPECT_FALSE(s.launchAtLogin());
    EXPECT_FALSE(d.contains("app.launchAtLogin"));
    EXPECT_EQ(s.loginItemNote(), "The autostart folder is not writable.");

    // The same call now succeeds, and that also clears the note left by the failure.
    item->failure.reset();
    s.setLaunchAtLogin(true);
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_TRUE(item->registered);
    EXPECT_EQ(d.typedBool("app.launchAtLogin"), true);
    EXPECT_EQ(s.loginItemNote(), std::nullopt);

    s.setLaunchAtLogin(false);
    EXPECT_FALSE(item->registered);
    // Switching off stores false; it doesn't remove the key.
    EXPECT_EQ(d.typedBool("app.launchAtLogin"), false);

    // Without a login item nothing can be registered, and the switch says so.
    platform().loginItem.reset();
    s.setLaunchAtLogin(true);
    EXPECT_FALSE(s.launchAtLogin());
    EXPECT_TRUE(s.loginItemNote().has_value());
}
