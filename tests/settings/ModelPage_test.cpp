#include "app/AppLog.h"
#include "app/AppSettings.h"
#include "app/ErrorSentences.h"
#include "app/SerialQueue.h"
#include "design/InkButtons.h"
#include "design/InkMeters.h"
#include "design/InkRows.h"
#include "design/InkSurfaces.h"
#include "design/InkText.h"
#include "platform/UserDefaults.h"
#include "settings/ApiKeyStatus.h"
#include "settings/SettingsPageChrome.h"
#include "settings/pages/ModelPage.h"
#include "settings/pages/SpeechModelPicker.h"
#include "speech/OpenAICompatibleTranscriber.h"
#include "speech/SharedDownloads.h"
#include "speech/WhisperModelFolder.h"
#include "speech/WhisperTranscriber.h"
#include "support/Looks.h"
#include "support/MemoryKeychain.h"
#include "support/Render.h"
#include "support/ScriptedWhisperEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QCoroFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

bool until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

const QString kService = QString::fromLatin1(kBundleIdentifier);
const QString kAccount = QString::fromLatin1(kOpenAIAPIKeyAccount);

// Three compiled bundles, each with its program and weights: all the engine loads but its config files.
void makeBundles(const QString& path)
{
    for (const char* bundle : kWhisperBundles) {
        const QString dir = path + "/" + bundle + ".mlmodelc";
        QDir().mkpath(dir + "/weights");
        for (const QString& file : { dir + "/model.mil", dir + "/weights/weight.bin" }) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
}

// A folder the local engine loads: the bundles, a config.json naming the model and a generation_config.json.
void makeLoadableFolder(const QString& path)
{
    makeBundles(path);
    for (const auto& [name, text] : { std::pair { "config.json", R"({"_name_or_path": "openai/whisper-base"})" },
             std::pair { "generation_config.json", "{}" } }) {
        QFile f(path + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
}

// A model family's tokenizer where the engine keeps it, as a first load would have fetched it.
void writeTokenizer(const QString& family)
{
    const QString path = whisperTokenizerPath(WhisperTranscriber::modelsFolderPath(), family);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"model": {"vocab": {"a": 0}}})");
}

// A keyring whose every write and delete waits until the test lets it finish, in any order.
class HeldKeychain final : public Keychain {
public:
    QMap<QPair<QString, QString>, QByteArray> items;
    bool holdReads = false;
    int inFlight = 0;
    int maxInFlight = 0;
    std::deque<std::shared_ptr<QPromise<void>>> held;

    QCoro::Task<ReadResult> readPassword(QString service, QString account, UnlockPrompt) override
    {
        if (holdReads) {
            co_await hold();
            --inFlight;
        }
        const auto it = items.constFind({ service, account });
        co_return it == items.cend() ? ReadResult {} : ReadResult { *it, std::nullopt };
    }
    QCoro::Task<WriteResult> writePassword(QString service, QString account, QByteArray data, UnlockPrompt) override
    {
        co_await hold();
        items.insert({ service, account }, data);
        --inFlight;
        co_return WriteResult {};
    }
    QCoro::Task<WriteResult> deletePassword(QString service, QString account, UnlockPrompt) override
    {
        co_await hold();
        items.remove({ service, account });
        --inFlight;
        co_return WriteResult {};
    }
    // Lets the newest held operation finish first: the order a slow bus may answer in.
    void releaseNewest()
    {
        auto promise = held.back();
        held.pop_back();
        promise->finish();
    }

private:
    QCoro::Task<> hold()
    {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        held.push_back(promise);
        QFuture<void> future = promise->future();
        co_await future;
    }
};

QStringList titlesOf(const ModelPage& page, const QList<SettingsSection*>& sections)
{
    QStringList titles;
    for (SettingsSection* section : sections)
        titles << page.sectionTitle(section);
    return titles;
}

std::optional<QString> footerOf(SettingsSection* section)
{
    auto* header = qobject_cast<InkSectionHeader*>(section->headerWidget());
    if (!header || !header->captionText())
        return std::nullopt;
    return header->captionText()->text();
}

QString textOf(QWidget* view)
{
    if (auto* text = qobject_cast<InkText*>(view))
        return text->text();
    return {};
}

// The page over a real settings store, the scripted Whisper engine and an in-memory keyring; the
// key status asks the keyring's items directly, so the keyring's counts are the page's own.
class ModelPageTest : public LooksTest {
protected:
    void SetUp() override
    {
        LooksTest::SetUp();
        useScheme(ColorScheme::light);
        keychain = std::make_shared<MemoryKeychain>();
        platform().keychain = keychain;
        whisper = std::make_shared<ScriptedWhisperEngine>();
        platform().whisper = whisper;
        settings = std::make_unique<AppSettings>(defaults);
        settings->onSpeechSelectionChange = [this] { ++selectionChanges; };
        status = std::make_unique<ApiKeyStatus>([this]() -> QCoro::Task<APIKeyState> {
            const QByteArray key = platform().keychain == keychain ? keychain->items.value({ kService, kAccount })
                                                                   : QByteArray();
            if (key.isEmpty())
                co_return APIKeyState::absent;
            co_return keychain->isLocked() ? APIKeyState::locked : APIKeyState::saved;
        });
    }
    void TearDown() override
    {
        until([] { return SharedDownloads::runningCount() == 0; });
        page.reset();
        LooksTest::TearDown();
    }
    void storeKey(const QByteArray& key) { keychain->items[{ kService, kAccount }] = key; }
    QByteArray storedKey() const { return keychain->items.value({ kService, kAccount }); }

    ModelPage& makePage()
    {
        ModelPage::Services services;
        services.preloadModel = [] { };
        services.model.keyStatus = status.get();
        services.model.modelsFolder = dir.filePath("Models");
        services.model.openFolder = [this](const QString& path) { opened << path; };
        services.chooseFolder = [this](QWidget*) {
            ++chooserRuns;
            return nextFolder;
        };
        page = std::make_unique<ModelPage>(*settings, std::move(services));
        page->resize(760, 1600);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    static void clear(QLineEdit* edit)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    void chooseServer() { QTest::mouseClick(page->engineTile(SpeechEngineKind::openAICompatible), Qt::LeftButton); }

    QTemporaryDir dir;
    UserDefaults defaults;
    std::shared_ptr<MemoryKeychain> keychain;
    std::shared_ptr<ScriptedWhisperEngine> whisper;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ApiKeyStatus> status;
    std::unique_ptr<ModelPage> page;
    std::optional<QString> nextFolder;
    QStringList opened;
    int chooserRuns = 0;
    int selectionChanges = 0;
};

} // namespace

// A folder whose programs the engine cannot read is refused in a user's words; where in which
// file the engine met the fault goes to the log, not to the page.
TEST_F(ModelPageTest, AddRefusesAFolderTheEngineCannotReadInAUsersWordsAndLogsTheDetail)
{
    ModelPage& p = makePage();
    const QString cut = dir.filePath("cutweights");
    makeLoadableFolder(cut);
    const QString detail = "The model's TextDecoder.mlmodelc can't be read: line 842: weight blob at offset 6959488 "
                           "holds 39831552 bytes but the file ends 6959360 bytes after its record.";
    whisper->folderProblems[QDir::cleanPath(cut)] = detail;
    nextFolder = cut;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
    EXPECT_EQ(p.model().status()->message, modelFolderRefusalMessage(detail));
    EXPECT_FALSE(p.model().status()->message.contains("line 842"));
    EXPECT_TRUE(settings->customModels().isEmpty());
    AppLog::queue().drain();
    QFile log(AppLog::fileURL());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(cut + ": " + detail));
}

TEST_F(ModelPageTest, SectionsFollowTheEngineAndHiddenFieldsKeepTheirText)
{
    ModelPage& p = makePage();
    const QStringList local { "Engine", "Built-in models", "Your models", "Add from Hugging Face", "On disk" };
    EXPECT_EQ(titlesOf(p, p.visibleSections()), local);
    EXPECT_EQ(footerOf(p.visibleSections().first()), std::nullopt);
    EXPECT_TRUE(p.engineTile(SpeechEngineKind::onDevice)->isSelected());
    // A fresh page: the preset repository, empty fields, no status line.
    EXPECT_EQ(p.repoField()->edit()->text(), ModelPageModel::defaultRepository());
    EXPECT_EQ(p.variantField()->edit()->text(), QString());
    EXPECT_EQ(p.nameField()->edit()->text(), QString());
    EXPECT_FALSE(p.statusView());
    EXPECT_TRUE(p.picker()->isVisible());

    type(p.variantField()->edit(), "tiny");
    chooseServer();
    EXPECT_EQ(settings->speechEngine(), SpeechEngineKind::openAICompatible);
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(titlesOf(p, p.visibleSections()), (QStringList { "Engine", "Server" }));
    EXPECT_EQ(footerOf(p.visibleSections().first()),
        QStringLiteral("Live captions are off. Audio goes to your server only when you stop."));
    EXPECT_EQ(footerOf(p.visibleSections().last()),
        QStringLiteral("tolvane posts the session audio to {base}/v1/audio/transcriptions when you stop. The API key "
                       "stays in the keyring."));
    EXPECT_TRUE(p.engineTile(SpeechEngineKind::openAICompatible)->isSelected());
    EXPECT_FALSE(p.engineTile(SpeechEngineKind::onDevice)->isSelected());

    // A change made elsewhere shows at once, and the hidden form kept its text.
    settings->setSpeechEngine(SpeechEngineKind::onDevice);
    EXPECT_EQ(titlesOf(p, p.visibleSections()), local);
    EXPECT_EQ(p.variantField()->edit()->text(), "tiny");
    EXPECT_TRUE(p.addHubButton()->isEnabled());
}

TEST_F(ModelPageTest, StatusLineFollowsTheActions)
{
    ModelPage& p = makePage();
    const QString bad = dir.filePath("half");
    QDir().mkpath(bad + "/MelSpectrogram.mlmodelc");

    // A folder the engine could not load is refused with the check's sentence.
    nextFolder = bad;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
    EXPECT_EQ(p.model().status()->message, validateCustomModelFolder(QUrl::fromLocalFile(bad)).message);
    EXPECT_TRUE(settings->customModels().isEmpty());

    // So is one of loadable bundles without the config files the engine reads beside them.
    const QString bundlesOnly = dir.filePath("openai_whisper-tiny");
    makeBundles(bundlesOnly);
    nextFolder = bundlesOnly;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
    EXPECT_TRUE(p.model().status()->message.contains("config.json")) << p.model().status()->message.toStdString();
    EXPECT_TRUE(settings->customModels().isEmpty());
    EXPECT_EQ(settings->customModelID(), std::nullopt);

    // A cancelled chooser leaves the error as it was.
    nextFolder.reset();
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(chooserRuns, 3);
    ASSERT_TRUE(p.model().status());
    EXPECT_TRUE(p.model().status()->isError);

    // Choosing the engine already chosen stores nothing and clears the error.
    QTest::mouseClick(p.engineTile(SpeechEngineKind::onDevice), Qt::LeftButton);
    EXPECT_FALSE(p.statusView());
    EXPECT_EQ(selectionChanges, 0);

    // A loadable folder is added, selected and named after its variant; the footer appears.
    const QString good = dir.filePath("openai_whisper-small.en_217MB");
    makeLoadableFolder(good);
    writeTokenizer("openai/whisper-base");
    nextFolder = good;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(textOf(p.statusView()), "Added small.en_217MB.");
    ASSERT_EQ(settings->customModels().size(), 1);
    const CustomWhisperModel added = settings->customModels().first();
    EXPECT_EQ(added.folderPath, good);
    EXPECT_EQ(resolveFolderBookmark(added.folderBookmark.value()), QUrl::fromLocalFile(good));
    EXPECT_EQ(settings->customModelID(), added.id);
    ASSERT_EQ(p.customRows().size(), 1);
    EXPECT_TRUE(p.customRows().first()->isSelected());
    const SettingsSection* yours = p.visibleSections().at(2);
    EXPECT_EQ(footerOf(const_cast<SettingsSection*>(yours)),
        QStringLiteral("Selecting a model unloads the previous one and prepares the new weights."));

    // The same folder again is a second entry; removing the chosen one clears the choice.
    QTest::mouseClick(p.addFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.customRows().size() == 2; }));
    const QString secondID = settings->customModels().last().id;
    EXPECT_EQ(settings->customModelID(), secondID);
    QTest::mouseClick(p.customRows().first()->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.customRows().size() == 1; }));
    EXPECT_EQ(textOf(p.statusView()), "Removed small.en_217MB.");
    EXPECT_EQ(settings->customModelID(), secondID) << "removing another row keeps the choice";
    QTest::mouseClick(p.customRows().first()->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.emptyModels() != nullptr; }));
    EXPECT_EQ(settings->customModelID(), std::nullopt);
    EXPECT_EQ(footerOf(p.visibleSections().at(2)), std::nullopt);

    // "Show" makes the models folder, then opens it.
    QTest::mouseClick(p.showButton(), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(dir.filePath("Models")).isDir());
    EXPECT_EQ(opened, QStringList { dir.filePath("Models") });
}

// What the check cannot read before a first load, a tokenizer never fetched, is said instead of
// a plain "Added": the folder is kept and chosen, and its first dictation needs the network.
TEST_F(ModelPageTest, AFolderWhoseTokenizerIsNotHereYetIsAddedSayingSo)
{
    ModelPage& p = makePage();
    const QString folder = dir.filePath("openai_whisper-base");
    makeLoadableFolder(folder);
    nextFolder = folder;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(p.model().status());
    EXPECT_FALSE(p.model().status()->isError);
    EXPECT_EQ(p.model().status()->message,
        "Added base. Its tokenizer isn't on this computer yet: the first dictation with it downloads it from "
        "Hugging Face, which needs an internet connection.");
    ASSERT_EQ(settings->customModels().size(), 1);
    EXPECT_EQ(settings->customModelID(), settings->customModels().first().id);

    writeTokenizer("openai/whisper-base");
    QTest::mouseClick(p.addFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.customRows().size() == 2; }));
    EXPECT_EQ(p.model().status()->message, "Added base.");
}

TEST_F(ModelPageTest, AnErrorSentenceIsScrolledIntoViewWhenItAppears)
{
    ModelPage& p = makePage();
    p.resize(760, 520); // the status line under the last section is far below the fold
    auto* area = p.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    ASSERT_TRUE(until([&] { return area->verticalScrollBar()->maximum() > 0; }));
    // Judged once the layouts the new line set off have run: a line placed on the old layout
    // may look in view until then.
    const auto inView = [&](QWidget* w) {
        QTest::qWait(50);
        return w->height() > 0
            && area->viewport()->rect().contains(QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()));
    };
    // From the hub form near the top: a bad repository id.
    area->verticalScrollBar()->setValue(0);
    clear(p.repoField()->edit());
    type(p.repoField()->edit(), "no-slash");
    type(p.variantField()->edit(), "small.en");
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
    EXPECT_TRUE(inView(p.statusView()));

    // From the empty list's button: a folder that is not a model.
    area->verticalScrollBar()->setValue(0);
    nextFolder = dir.filePath("nothing");
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
    EXPECT_TRUE(inView(p.statusView()));
}

TEST_F(ModelPageTest, HubFormRefusesBadInputAndStoresNothing)
{
    ModelPage& p = makePage();
    const QString repoHint = validateHuggingFaceModel("", "x").message;
    const struct {
        QString repo;
        QString variant;
        QString message;
    } cases[] = {
        { "", "small.en", repoHint },
        { "no-slash", "small.en", repoHint },
        { "a/" + QString(199, u'r'), "v", "Repo or variant name is too long." },
        { "a/b", QString(121, u'v'), "Repo or variant name is too long." },
        { "a/b", "../up", "The variant folder name may only use letters, digits, dots, underscores and hyphens." },
        { "a/b", " parakeet-tdt-0.6b-v2 ", "Parakeet models do not run on Linux. Whisper stays available." },
        { "nvidia/parakeet-tdt-0.6b-v3", "parakeet-ultra", "Parakeet models do not run on Linux. Whisper stays available." },
        { "a/b", "Parakeet-TDT-0.6B-v2", "Parakeet models do not run on Linux. Whisper stays available." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.left(20).toStdString() + " " + c.variant.left(20).toStdString());
        clear(p.repoField()->edit());
        if (!c.repo.isEmpty())
            type(p.repoField()->edit(), c.repo);
        clear(p.variantField()->edit());
        type(p.variantField()->edit(), c.variant);
        ASSERT_TRUE(p.addHubButton()->isEnabled());
        QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
        ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.statusView()));
        EXPECT_EQ(p.model().status()->message, c.message);
        EXPECT_TRUE(settings->customModels().isEmpty());
        EXPECT_TRUE(whisper->downloads().empty());
        EXPECT_EQ(p.model().transfer().message(), std::nullopt);
    }
    // Spaces alone keep the button disabled.
    clear(p.variantField()->edit());
    type(p.variantField()->edit(), "   ");
    EXPECT_FALSE(p.addHubButton()->isEnabled());
    EXPECT_FALSE(p.addHubButton()->looksEnabled());
}

TEST_F(ModelPageTest, HubVariantIsStoredSelectedAndDownloadsWithTheBarMoving)
{
    ModelPage& p = makePage();
    auto gate = std::make_shared<Gate>();
    whisper->downloadScripts["v1"] = { .fractions = { 0.25, 0.5 }, .gate = gate };

    clear(p.repoField()->edit());
    type(p.repoField()->edit(), " a/b ");
    type(p.variantField()->edit(), " v1 ");
    EXPECT_FALSE(p.hubProgress()->isVisible());
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);

    EXPECT_EQ(textOf(p.statusView()), QStringLiteral("Downloading v1\u2026"));
    ASSERT_EQ(settings->customModels().size(), 1);
    const CustomWhisperModel entry = settings->customModels().first();
    EXPECT_EQ(entry.name, "v1") << "an empty display name takes the variant";
    EXPECT_EQ(entry.source, CustomWhisperModel::Source::huggingFace);
    EXPECT_EQ(entry.hfRepo, "a/b");
    EXPECT_EQ(entry.hfVariant, "v1");
    EXPECT_EQ(settings->customModelID(), entry.id);

    // While it runs: the bar shows the fraction within 160, every row button and the add
    // buttons wait; the fields keep their text.
    ASSERT_TRUE(until([&] { return p.model().transfer().fraction() == 0.5; }));
    EXPECT_TRUE(p.hubProgress()->isVisible());
    EXPECT_LE(p.hubProgress()->width(), 160);
    EXPECT_EQ(p.hubProgress()->litSlots(), 20);
    EXPECT_FALSE(p.addHubButton()->isEnabled());
    ASSERT_EQ(p.customRows().size(), 1);
    EXPECT_FALSE(p.customRows().first()->chooseButton()->isEnabled());
    EXPECT_FALSE(p.customRows().first()->removeButton()->isEnabled());
    EXPECT_FALSE(p.addFolderButton()->isEnabled());
    EXPECT_EQ(p.variantField()->edit()->text(), " v1 ");

    gate->open();
    ASSERT_TRUE(until([&] { return !p.model().isDownloading(); }));
    EXPECT_FALSE(p.hubProgress()->isVisible());
    EXPECT_TRUE(p.addHubButton()->isEnabled());
    EXPECT_TRUE(p.customRows().first()->chooseButton()->isEnabled());
    EXPECT_EQ(textOf(p.statusView()), QStringLiteral("Downloading v1\u2026")) << "the end of a download keeps the status";
    ASSERT_EQ(whisper->downloads().size(), 1u);

    // A failing download shows the transfer's banner under the form; the entry stays.
    whisper->downloadScripts["v2"] = { .failure = QStringLiteral("The server said no.") };
    clear(p.variantField()->edit());
    type(p.variantField()->edit(), "v2");
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.hubBanner() != nullptr; }));
    EXPECT_EQ(p.model().transfer().message(), p.hubBanner()->accessibleDescription());
    EXPECT_EQ(settings->customModels().size(), 2);

    // Choosing a hub row asks for its download again, though it is on disk, and clears the status.
    ASSERT_TRUE(until([&] { return !p.model().isDownloading(); }));
    const qint64 asked = p.model().transfer().generation();
    QTest::mouseClick(p.customRows().first()->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return settings->customModelID() == entry.id; }));
    EXPECT_EQ(p.model().transfer().generation(), asked + 1);
    EXPECT_FALSE(p.statusView());
}

// Names and variants of any length: the page stays within its window, every button on it, and
// what is cut shows whole in the tool tip.
TEST_F(ModelPageTest, LongNamesAndVariantsAreCutAndThePageKeepsToItsWindow)
{
    ModelPage& p = makePage();
    p.resize(760, 900);
    const QString variant = QString(120, u'v');
    const QString longWord = QString(300, u'n');
    const QString underBadge = "A model name of seventy-nine characters that would run on under its own badge";
    CustomWhisperModel folder;
    folder.id = "F";
    folder.name = longWord;
    folder.folderPath = "/models/" + QString(200, u'p');
    folder.addedAt = QDateTime::currentDateTimeUtc();
    CustomWhisperModel::upsert(folder, defaults);
    folder.id = "G";
    folder.name = underBadge;
    CustomWhisperModel::upsert(folder, defaults);
    settings->reloadCustomModels();
    // The form's default name for a hub entry is its variant.
    whisper->downloadScripts[variant] = { .gate = std::make_shared<Gate>() };
    type(p.variantField()->edit(), variant);
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
    ASSERT_EQ(p.customRows().size(), 3);
    QTest::qWait(20);

    const auto inside = [&](QWidget* w) {
        const QRect r(w->mapTo(page.get(), QPoint()), w->size());
        return r.left() >= 0 && r.right() < p.width();
    };
    auto* area = p.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    EXPECT_LE(area->widget()->width(), area->viewport()->width()) << "nothing to scroll sideways to";
    for (CustomModelRow* row : p.customRows()) {
        SCOPED_TRACE(row->nameText()->text().left(20).toStdString());
        EXPECT_TRUE(inside(row->removeButton()));
        EXPECT_TRUE(row->chooseButton()->toolTip().startsWith(row->nameText()->text() + "\n"));
        // The name ends before its badge begins.
        auto* badge = row->findChild<InkBadge*>();
        ASSERT_TRUE(badge);
        EXPECT_LE(row->nameText()->mapTo(row, QPoint(row->nameText()->width(), 0)).x(), badge->mapTo(row, QPoint()).x());
        EXPECT_LE(row->detailText()->height(), 2 * QFontMetricsF(InkFont::mono11()).lineSpacing() + 1);
    }
    EXPECT_TRUE(p.customRows()[0]->nameText()->isCut());
    EXPECT_TRUE(p.customRows()[0]->detailText()->isCut());
    EXPECT_TRUE(p.customRows()[2]->nameText()->isCut()) << "the hub entry named after its variant";
    EXPECT_TRUE(p.customRows()[2]->chooseButton()->toolTip().contains(variant));
    EXPECT_TRUE(inside(p.showButton()));
    EXPECT_TRUE(inside(p.engineTile(SpeechEngineKind::openAICompatible)));
    auto* line = qobject_cast<InkText*>(p.statusView());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "Downloading " + variant + "\u2026");
    EXPECT_TRUE(inside(line));
    EXPECT_LE(line->height(), 2 * QFontMetricsF(line->textFont()).lineSpacing() + 1);
    whisper->downloadScripts[variant].gate->open();
}

TEST_F(ModelPageTest, APickerDownloadDisablesTheListButNotTheEmptyStateButton)
{
    ModelPage& p = makePage();
    auto gate = std::make_shared<Gate>();
    whisper->downloadScripts["tiny.en"] = { .fractions = { 0.1 }, .gate = gate };
    type(p.variantField()->edit(), "v");
    SpeechModelRowView* tiny = p.picker()->rowFor("tiny.en");
    ASSERT_TRUE(tiny && tiny->actionButton());
    QTest::mouseClick(tiny->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.model().isDownloading(); }));
    ASSERT_TRUE(p.emptyModels());
    EXPECT_TRUE(p.emptyModels()->actionButton()->isEnabled());
    EXPECT_FALSE(p.addHubButton()->isEnabled());
    gate->open();
    ASSERT_TRUE(until([&] { return !p.model().isDownloading(); }));
    EXPECT_TRUE(p.addHubButton()->isEnabled());
}

TEST_F(ModelPageTest, OpeningThePageReadsTheKeyOnceAndWritesNothing)
{
    storeKey("sk-old");
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return p.keyField()->edit()->text() == "sk-old"; }));
    ASSERT_TRUE(until([&] { return status->isKnown(); }));
    EXPECT_EQ(keychain->reads, 1);
    EXPECT_EQ(keychain->writes, 0);
    EXPECT_EQ(keychain->deletes, 0);
    EXPECT_EQ(selectionChanges, 0);

    // Shown again, and switched to the server: the loaded key shows without another read.
    p.hide();
    p.show();
    chooseServer();
    QTest::qWait(20);
    EXPECT_EQ(keychain->reads, 1);
    EXPECT_EQ(keychain->writes + keychain->deletes, 0);
    EXPECT_EQ(p.keyField()->edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(textOf(p.keyStatusView()), "API key saved in keyring.");
    EXPECT_EQ(storedKey(), "sk-old");
}

TEST_F(ModelPageTest, AFailedReadLeavesTheFieldEmptyAndWritesNothing)
{
    storeKey("sk-old");
    keychain->failure = QStringLiteral("The bus is gone.");
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return keychain->reads == 1; }));
    QTest::qWait(20);
    EXPECT_EQ(p.keyField()->edit()->text(), QString());
    EXPECT_EQ(keychain->writes + keychain->deletes, 0);
    keychain->failure.reset();
    EXPECT_EQ(storedKey(), "sk-old");
}

TEST_F(ModelPageTest, TypingStoresClearingDeletesAndAFailedWriteKeepsTheOldKey)
{
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    selectionChanges = 0;
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return qobject_cast<InkErrorBanner*>(p.keyStatusView()); }));

    type(p.keyField()->edit(), "k");
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "k");
    ASSERT_TRUE(until([&] { return textOf(p.keyStatusView()) == "API key saved in keyring."; }));
    EXPECT_EQ(selectionChanges, 1);

    clear(p.keyField()->edit());
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_FALSE(keychain->items.contains({ kService, kAccount }));
    ASSERT_TRUE(until([&] { return qobject_cast<InkErrorBanner*>(p.keyStatusView()); }));
    EXPECT_EQ(p.model().keyStatusLine().text, ModelPageModel::keyMissingText());

    storeKey("sk-old");
    keychain->writeFailure = QStringLiteral("The collection is locked.");
    type(p.keyField()->edit(), "sk-new");
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-old");
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.keyStatusView()));
    EXPECT_EQ(p.model().keyStatusLine().text, "Couldn't save the API key in the keyring. The collection is locked.");

    keychain->writeFailure.reset();
    type(p.keyField()->edit(), "1");
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-new1");
    ASSERT_TRUE(until([&] { return textOf(p.keyStatusView()) == "API key saved in keyring."; }));
}

// The keyring locked as the user types a key, one key at a time: no keystroke raises the unlock
// prompt (it would take the keyboard, and the rest of the key would go into its password box).
// The field gets every character, the text is held, and the edit's end (Return) raises the one
// prompt; answered, the typed key is the stored one, and with the keyring open each keystroke is
// stored again.
TEST_F(ModelPageTest, ALockedKeyringHoldsTheTypedKeyUntilTheEditEndsAndThenPromptsOnce)
{
    status = std::make_unique<ApiKeyStatus>(); // asks the keyring, as the app's status does
    storeKey("sk-old");
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    keychain->lock();
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return status->isKnown(); }));
    selectionChanges = 0;

    QLineEdit* field = p.keyField()->edit();
    EXPECT_EQ(field->text(), "");
    field->setFocus();
    for (const QChar c : QStringLiteral("sk-new-KEY456")) {
        QTest::keyClick(field, c.toLatin1());
        ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
        ASSERT_EQ(keychain->prompts, 0) << "a keystroke raised the unlock prompt";
    }
    EXPECT_EQ(field->text(), "sk-new-KEY456");
    EXPECT_TRUE(p.model().isKeyHeld());
    EXPECT_EQ(storedKey(), "sk-old");
    EXPECT_EQ(selectionChanges, 0);
    EXPECT_EQ(p.model().keyStatusLine(), (ApiKeyStatusLine { ApiKeyStatusLine::Kind::held, ModelPageModel::keyHeldText() }));
    EXPECT_FALSE(qobject_cast<InkErrorBanner*>(p.keyStatusView()));

    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(until([&] { return keychain->waitingReads() == 1; }));
    EXPECT_EQ(keychain->prompts, 1);
    keychain->unlock();
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-new-KEY456");
    EXPECT_FALSE(p.model().isKeyHeld());
    EXPECT_EQ(selectionChanges, 1);
    ASSERT_TRUE(until([&] { return textOf(p.keyStatusView()) == "API key saved in keyring."; }));

    QTest::keyClick(field, '7');
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-new-KEY4567");
    EXPECT_EQ(keychain->prompts, 1);
}

// Every end of an edit asks for the held text once: leaving the field for another control, or
// the page going (a page switch, the window closing), even after the user dismissed a prompt.
// Dismissed, nothing changes, the field keeps the text and the page says the key wasn't saved
// (or removed); typing on holds again without a prompt.
TEST_F(ModelPageTest, EachEndOfAnEditAsksOnceAndADismissalKeepsTheStoredKey)
{
    status = std::make_unique<ApiKeyStatus>();
    storeKey("sk-old");
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    ModelPage& p = makePage();
    p.activateWindow(); // focus moves between the fields
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    QLineEdit* field = p.keyField()->edit();
    ASSERT_TRUE(until([&] { return field->text() == "sk-old"; }));
    keychain->lock();

    clear(field);
    ASSERT_TRUE(until([&] { return p.model().isKeyHeld(); }));
    p.baseURLField()->edit()->setFocus();
    ASSERT_TRUE(until([&] { return keychain->waitingReads() == 1; }));
    keychain->dismiss();
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-old");
    EXPECT_EQ(field->text(), "");
    ASSERT_TRUE(qobject_cast<InkErrorBanner*>(p.keyStatusView()));
    EXPECT_EQ(p.model().keyStatusLine().text, "The API key wasn't removed because the keyring is locked.");

    type(field, "sk-x");
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_TRUE(p.model().isKeyHeld());
    EXPECT_EQ(keychain->prompts, 1);
    p.baseURLField()->edit()->setFocus();
    ASSERT_TRUE(until([&] { return keychain->waitingReads() == 1; }));
    keychain->dismiss();
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(p.model().keyStatusLine().text, "The API key wasn't saved because the keyring is locked.");
    EXPECT_EQ(keychain->prompts, 2);

    type(field, "y");
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_TRUE(p.model().isKeyHeld());
    EXPECT_EQ(keychain->prompts, 2);
    p.hide();
    ASSERT_TRUE(until([&] { return keychain->waitingReads() == 1; }));
    EXPECT_EQ(keychain->prompts, 3);
    keychain->unlock();
    ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    EXPECT_EQ(storedKey(), "sk-xy");
}

// Opening the page with the key behind a locked keyring raises no prompt: the field stays empty
// and the page says the keyring is locked, not that no key exists. Once the keyring answers (here
// unlocked outside the app, seen when the page appears again), the stored key fills the field.
TEST_F(ModelPageTest, AKeyBehindALockedKeyringIsSaidLockedAndReadOnceUnlocked)
{
    status = std::make_unique<ApiKeyStatus>();
    storeKey("sk-old");
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    keychain->lock();
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return status->isKnown(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(keychain->prompts, 0);
    EXPECT_EQ(p.keyField()->edit()->text(), "");
    EXPECT_EQ(p.model().keyStatusLine(), (ApiKeyStatusLine { ApiKeyStatusLine::Kind::locked, ModelPageModel::keyLockedText() }));
    EXPECT_FALSE(qobject_cast<InkErrorBanner*>(p.keyStatusView()));
    EXPECT_EQ(textOf(p.keyStatusView()), ModelPageModel::keyLockedText());

    keychain->unlock();
    p.hide();
    p.show();
    ASSERT_TRUE(until([&] { return p.keyField()->edit()->text() == "sk-old"; }));
    ASSERT_TRUE(until([&] { return textOf(p.keyStatusView()) == "API key saved in keyring."; }));
    EXPECT_EQ(keychain->prompts, 0);
    EXPECT_EQ(keychain->writes + keychain->deletes, 0);

    // With no key stored, a locked keyring still says to add one.
    keychain->items.clear();
    keychain->lock();
    status->refresh();
    ASSERT_TRUE(until([&] { return status->state() == APIKeyState::absent; }));
    EXPECT_EQ(p.model().keyStatusLine().text, ModelPageModel::keyMissingText());
}

// A key copied with its line break, or white space around it, is stored without them; white space
// alone is no key. A key stored with them before is read into the field without them.
TEST_F(ModelPageTest, APastedKeyIsStoredTrimmedAndWhiteSpaceAloneIsNoKey)
{
    storeKey(" sk-old\n");
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return p.keyField()->edit()->text() == "sk-old"; }));
    const auto paste = [&](const QString& text) {
        clear(p.keyField()->edit());
        ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
        QGuiApplication::clipboard()->setText(text);
        p.keyField()->edit()->paste();
        ASSERT_TRUE(until([&] { return !p.model().isWritingKey(); }));
    };
    paste("sk-x\n");
    EXPECT_EQ(storedKey(), "sk-x");
    ASSERT_TRUE(until([&] { return textOf(p.keyStatusView()) == "API key saved in keyring."; }));

    paste(" \t\r\n");
    EXPECT_FALSE(keychain->items.contains({ kService, kAccount }));
    ASSERT_TRUE(until([&] { return qobject_cast<InkErrorBanner*>(p.keyStatusView()); }));
}

TEST_F(ModelPageTest, TypeThenClearEndsWithNoKeyOneWriteAtATime)
{
    auto held = std::make_shared<HeldKeychain>();
    platform().keychain = held;
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    ModelPage& p = makePage();
    type(p.keyField()->edit(), "sk-abc");
    clear(p.keyField()->edit());
    // The slow bus answers newest first, each time.
    while (!held->held.empty() || p.model().isWritingKey()) {
        ASSERT_TRUE(until([&] { return !held->held.empty() || !p.model().isWritingKey(); }));
        if (!held->held.empty())
            held->releaseNewest();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(held->maxInFlight, 1);
    EXPECT_FALSE(held->items.contains({ kService, kAccount }));
}

TEST_F(ModelPageTest, TypingBeforeTheKeyringAnswersWinsOverTheStoredKey)
{
    auto held = std::make_shared<HeldKeychain>();
    held->holdReads = true;
    held->items.insert({ kService, kAccount }, "sk-old");
    platform().keychain = held;
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    ModelPage& p = makePage();
    ASSERT_TRUE(until([&] { return held->held.size() == 1; }));
    type(p.keyField()->edit(), "x");
    // The keyring answers the read only after the user typed.
    while (!held->held.empty()) {
        auto first = held->held.front();
        held->held.pop_front();
        first->finish();
        ASSERT_TRUE(until([&] { return !held->held.empty() || !p.model().isWritingKey(); }));
    }
    QTest::qWait(20);
    EXPECT_EQ(p.keyField()->edit()->text(), "x");
    EXPECT_EQ(held->items.value({ kService, kAccount }), "x");
}

TEST_F(ModelPageTest, ServerFieldsShowTheStoredTrimmedValues)
{
    settings->setSpeechEngine(SpeechEngineKind::openAICompatible);
    ModelPage& p = makePage();
    QLineEdit* base = p.baseURLField()->edit();
    EXPECT_EQ(base->text(), AppSettings::kDefaultOpenAIBaseURL);
    EXPECT_TRUE(p.baseURLProblem()->isHidden());
    // Cleared, the field shows the default again and what is typed next replaces it; while the
    // stored address is half typed, the transcriber's sentence shows under the field.
    for (const QString& before : { QString("http://lan:8000"), QString(AppSettings::kDefaultOpenAIBaseURL) }) {
        SCOPED_TRACE(before.toStdString());
        settings->setOpenAIBaseURL(before);
        clear(base);
        EXPECT_EQ(base->text(), AppSettings::kDefaultOpenAIBaseURL);
        type(base, "http:/");
        EXPECT_EQ(settings->openAIBaseURL(), "http:/");
        EXPECT_FALSE(p.baseURLProblem()->isHidden());
        type(base, "/host:8000");
        EXPECT_EQ(settings->openAIBaseURL(), "http://host:8000");
        EXPECT_TRUE(p.baseURLProblem()->isHidden());
    }
    settings->setOpenAIBaseURL("ftp://host");
    EXPECT_FALSE(p.baseURLProblem()->isHidden()) << "a change made elsewhere is judged too";
    EXPECT_EQ(p.model().baseURLProblem(), "The OpenAI-compatible base URL is not valid.");

    QLineEdit* model = p.serverModelField()->edit();
    clear(model);
    EXPECT_EQ(model->text(), "whisper-1");
    // A space typed at either end disappears at once.
    type(model, "m ");
    EXPECT_EQ(settings->openAIModel(), "m");
    EXPECT_EQ(model->text(), "m");
    model->setCursorPosition(0);
    type(model, " ");
    EXPECT_EQ(settings->openAIModel(), "m");
    EXPECT_EQ(model->text(), "m");
    EXPECT_EQ(keychain->writes + keychain->deletes, 0) << "no key write from the other fields";
}

TEST_F(ModelPageTest, FormsKeepTheirPaddingAndSpacingAtBothRatios)
{
    const QString good = dir.filePath("openai_whisper-base");
    makeLoadableFolder(good);
    nextFolder = good;
    ModelPage& p = makePage();
    p.addCoreMLFolder();
    ASSERT_EQ(p.customRows().size(), 1);
    QCoreApplication::processEvents();

    // The hub form: fields 16 in and 12 down, 12 apart, labels 4 over their fields, 16 between
    // the pair.
    const QRect repo = p.repoField()->geometry();
    EXPECT_EQ(repo.topLeft(), QPoint(16, 12));
    EXPECT_EQ(p.variantField()->geometry().left() - repo.right() - 1, 16);
    EXPECT_EQ(p.nameField()->geometry().top() - repo.bottom() - 1, 12);
    EXPECT_EQ(p.nameField()->geometry().right(), p.hubForm()->width() - 16 - 1);
    EXPECT_EQ(p.repoField()->face()->geometry().top() - p.repoField()->label()->geometry().bottom() - 1, 4);
    // The on-disk row and the server form are padded alike.
    const QWidget* chip = p.onDiskRow()->findChild<InkIconChip*>();
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->geometry().topLeft(), QPoint(16, 12));
    EXPECT_EQ(p.baseURLField()->geometry().topLeft(), QPoint(16, 12));

    // The chosen row: a 2-pt ink bar along the leading edge on the wash.
    QAbstractButton* choose = p.customRows().first()->chooseButton();
    everyLook([&](ColorScheme scheme, qreal ratio) {
        const QImage image = renderWidget(*choose, ratio);
        EXPECT_EQ(image.size(), choose->size() * ratio);
        const qreal mid = choose->height() / 2.0;
        EXPECT_TRUE(near(pixelAt(image, { 1, mid }), Ink::ink.current())) << pixelAt(image, { 1, mid }).name().toStdString();
        EXPECT_TRUE(near(pixelAt(image, { 4, mid }), Ink::wash.current()));
        saveGallery(renderWidget(p, ratio), "ModelPage-local-" + look(scheme, ratio));
    });
}

// Acting on the lists and the forms rebuilds or disables the control used: the focus stays near
// it and never lands in a text field with its text selected, where the next key would replace it.
TEST_F(ModelPageTest, TheFocusStaysNearTheControlUsed)
{
    ModelPage& p = makePage();
    const QString folder = dir.filePath("openai_whisper-small.en_217MB");
    makeLoadableFolder(folder);
    nextFolder = folder;
    QTest::mouseClick(p.emptyModels()->actionButton(), Qt::LeftButton);
    for (int rows = 2; rows <= 3; ++rows) {
        ASSERT_TRUE(p.addFolderButton());
        QTest::mouseClick(p.addFolderButton(), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return p.customRows().size() == rows; }));
    }
    const auto focused = [] { return QApplication::focusWidget(); };
    const auto noFieldTaken = [&] {
        auto* edit = qobject_cast<QLineEdit*>(focused());
        return !edit || !edit->hasSelectedText();
    };
    // The list is made again at once when the action runs.
    const auto settled = [&](qsizetype rows) {
        return until([&] { return rows == 0 ? p.emptyModels() != nullptr : p.customRows().size() == rows; });
    };

    // Choosing a row keeps the focus on that row.
    QTest::mouseClick(p.customRows()[1]->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.customRows().size() == 3 && p.customRows()[1]->isSelected(); }));
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(focused(), p.customRows()[1]->chooseButton());

    // Removing one gives it to the row that takes its place, or the row before it when it was
    // the last, and the last row's to the empty list's button.
    QTest::mouseClick(p.customRows()[1]->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(focused(), p.customRows()[1]->chooseButton());
    QTest::mouseClick(p.customRows()[1]->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(focused(), p.customRows()[0]->chooseButton());
    QTest::mouseClick(p.customRows()[0]->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(focused(), p.emptyModels()->actionButton());

    // "Add and download" waits while its download runs: the form's field before it takes the
    // focus, its text left as it is; the repository is not touched.
    auto gate = std::make_shared<Gate>();
    whisper->downloadScripts["v1"] = { .failure = QStringLiteral("Offline."), .gate = gate };
    type(p.variantField()->edit(), "v1");
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.model().isDownloading(); }));
    EXPECT_EQ(focused(), p.nameField()->edit());
    EXPECT_TRUE(noFieldTaken());
    gate->open();
    ASSERT_TRUE(until([&] { return !p.model().isDownloading(); }));

    // Choosing a hub row asks for its download again, which makes the list and the built-in
    // models wait: no control takes the focus, the Repo field under the list least of all.
    gate = std::make_shared<Gate>();
    whisper->downloadScripts["v1"] = { .gate = gate };
    ASSERT_EQ(p.customRows().size(), 1);
    QTest::mouseClick(p.customRows()[0]->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.model().isDownloading(); }));
    EXPECT_EQ(focused(), nullptr) << focused()->metaObject()->className();
    EXPECT_EQ(p.repoField()->edit()->text(), ModelPageModel::defaultRepository());
    gate->open();
}

// A failed download is told where it was asked for: a built-in row's under the picker's card,
// brought into view, and a hub variant's under the form.
TEST_F(ModelPageTest, ADownloadsFailureIsToldWhereItWasAskedFor)
{
    ModelPage& p = makePage();
    p.resize(760, 520);
    auto* area = p.findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    const QString offline = QStringLiteral("Couldn't download the speech model. Check the network and try again.");
    whisper->downloadScripts["tiny.en"] = { .failure = offline };
    SpeechModelRowView* tiny = p.picker()->rowFor("tiny.en");
    ASSERT_TRUE(tiny && tiny->actionButton());
    area->ensureWidgetVisible(tiny->actionButton());
    QTest::mouseClick(tiny->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.picker()->banner() != nullptr; }));
    EXPECT_EQ(p.model().transfer().message(), offline);
    EXPECT_EQ(p.hubBanner(), nullptr) << "the hub form asked for nothing";
    const auto inView = [&](QWidget* w) {
        return w->isVisible() && w->height() > 0
            && area->viewport()->rect().contains(QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(until([&] { return inView(p.picker()->banner()); }));

    // The hub form's own download tells its failure under the form.
    whisper->downloadScripts["v2"] = { .failure = QStringLiteral("The server said no.") };
    type(p.variantField()->edit(), "v2");
    QTest::mouseClick(p.addHubButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return p.hubBanner() != nullptr; }));
    EXPECT_EQ(p.hubBanner()->accessibleDescription(), "The server said no.");
}
