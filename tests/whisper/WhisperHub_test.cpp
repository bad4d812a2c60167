/*
 * Runs WhisperHub's downloads against an HTTP server inside the test process and checks the files,
 * the failures and the requests that result. FakeHub holds the repository as a map from path to
 * content; a test first changes that map or sets an override, then makes a hub on the server's
 * address and calls it away from the main thread. The two hub calls under test are the download of
 * a variant folder and the fetch of one file. Failures come back as exception pointers, so one
 * error can be checked for its type, its description and the sentence shown for it. After a
 * failure the tests look for leftovers on disk, staging files included.
 */
#include "whisper/WhisperHub.h"

#include "app/ErrorSentences.h"
#include "platform/WhisperEngine.h"
#include "speech/WhisperModelFolder.h"
#include "support/Await.h"
#include "support/FolderEntries.h"
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::whisper;
using tolvane::test::offMain;
using tolvane::test::LoopbackHttpServer;

namespace {

// A hub-like server: a paged file listing of one repository and its files.
struct FakeHub {
    // What the hub serves and what its listing claims are kept apart here, so a test can make the
    // two disagree. With 200000 bytes of content and a listedSize of 300000, the listing promises
    // 100000 bytes that do not come.
    struct Entry {
        QByteArray content;
        bool lfs = true;
        qint64 listedSize = -1; // -1: the content's size
        QByteArray listedSha; // empty: the content's SHA-256
    };
    // Both the listing address and the file addresses are built from this name, so changing it
    // makes requests for the former repository end in 404.
    QString repository = QStringLiteral("acme/models");
    std::map<QString, Entry> files;
    LoopbackHttpServer server;
    // Asked before the normal answers. Returning nullopt leaves the request to them, so a test can
    // spoil one file and have the listing and the other files served as usual.
    std::function<std::optional<LoopbackHttpServer::Response>(const LoopbackHttpServer::Request&)> override;

    FakeHub()
    {
        // The handler keeps this object's address, so a FakeHub has to stay where it was made for
        // as long as its server can be asked.
        server.handler = [this](const LoopbackHttpServer::Request& request) { return answer(request); };
    }

    // Adds seven files: a program and a weight file for each of three bundles, and one
    // config.json. Call it again with another folder name to put a second variant beside the
    // first; the same name replaces the earlier content.
    void addVariantFolder(const QString& folder, int weightBytes = 200000)
    {
        for (const char* bundle : { "MelSpectrogram", "AudioEncoder", "TextDecoder" }) {
            const QString dir = folder + "/" + bundle + ".mlmodelc";
            files[dir + "/model.mil"] = { QByteArray("program ") + bundle, false };
            QByteArray weights(weightBytes, '\0');
            // The pattern starts at a value taken from the folder's name and repeats after 256
            // bytes, since the step of 7 is odd. The three bundles of one folder get equal
            // weights; folders differ unless their hashes share the lowest byte.
            for (int i = 0; i < weightBytes; ++i)
                weights[i] = char((i * 7 + int(qHash(folder))) & 0xFF);
            files[dir + "/weights/weight.bin"] = { weights, true };
        }
        files[folder + "/config.json"] = { R"({"d_model": 384})", false };
    }

    QJsonObject listingEntry(const QString& path, const Entry& e) const
    {
        // Zero counts as a claimed size; only a negative value falls back to the real one. The
        // same number goes into the entry and its lfs part, so the two agree even when both are
        // wrong.
        const qint64 size = e.listedSize >= 0 ? e.listedSize : e.content.size();
        QJsonObject o { { "type", "file" }, { "path", path }, { "size", size } };
        // Only lfs entries carry a checksum. For the small files listed without one, the size is
        // the only thing in the listing to compare the content with.
        if (e.lfs) {
            const QByteArray sha = e.listedSha.isEmpty()
                ? QCryptographicHash::hash(e.content, QCryptographicHash::Sha256).toHex()
                : e.listedSha;
            o["lfs"] = QJsonObject { { "oid", QString::fromLatin1(sha) }, { "size", size } };
        }
        return o;
    }

    // Tries the override, then the listing, then a file of the repository, and ends in 404. The
    // listing address is compared whole, query included, so a request without recursive=true is
    // not recognised.
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request)
    {
        if (override)
            if (auto scripted = override(request))
                return *scripted;
        const QByteArray listing = "/api/models/" + repository.toUtf8() + "/tree/main?recursive=true";
        if (request.target == listing || request.target == listing + "&cursor=2") {
            // Two pages: the first half of the files, then the rest.
            const bool second = request.target.endsWith("cursor=2");
            QJsonArray page;
            size_t i = 0;
            for (const auto& [path, entry] : files) {
                // The comparison keeps the first half on page one and the rest on page two. With
                // the seven files of one variant, 7 / 2 is 3: positions 0 to 2 go on the first
                // page and 3 to 6 on the second. The map's fixed order keeps the pages from
                // overlapping.
                if ((i++ < files.size() / 2) != second)
                    page.append(listingEntry(path, entry));
            }
            LoopbackHttpServer::Response r;
            r.body = QJsonDocument(page).toJson(QJsonDocument::Compact);
            // Only the first page names a next one, which is how the client learns that there is
            // more and where to stop. A client that ignored this header would miss the second half
            // of the files.
            if (!second)
                r.headers.append({ "Link", "<" + server.baseUrl().toUtf8() + listing + "&cursor=2>; rel=\"next\"" });
            return r;
        }
        const QByteArray prefix = "/" + repository.toUtf8() + "/resolve/main/";
        if (request.target.startsWith(prefix)) {
            // The request carries the path percent-encoded while the map's keys are plain, so it
            // is decoded before the lookup.
            const QString path = QUrl::fromPercentEncoding(request.target.mid(prefix.size()));
            const auto found = files.find(path);
            if (found != files.end())
                return { 200, found->second.content, {} };
        }
        return { 404, "not here", {} };
    }

    // The hub is given just the server's address and perhaps a token, so the FakeHub must outlive
    // the transfers made through it.
    WhisperHub hub(std::optional<QString> token = {}) const { return WhisperHub(server.baseUrl(), std::move(token)); }
};

// A file that cannot be opened reads as empty. Comparing with content that is not empty therefore
// also proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Drops every event meant for one thread, as Qt does for every thread once the application object
// is being destroyed: no timer, network reply or queued call reaches that thread's loop.
class DeafThread {
public:
    // Made before the threads of the test start: Qt's list of hooks is read without a lock, so
    // the hook stays for the rest of the process.
    DeafThread()
    {
        // A static local is initialised once per process, so further DeafThread objects do not
        // register the hook again. They share one s_thread as well, so a single thread can be deaf
        // at a time.
        static const bool hooked = QInternal::registerCallback(QInternal::EventNotifyCallback, &drop);
        Q_UNUSED(hooked);
    }
    // The hook outlives the object, so the target is cleared here. With a null target the hook
    // matches no thread and events pass as usual.
    ~DeafThread() { s_thread.store(nullptr); }
    void deafen(QThread* thread) { s_thread.store(thread); }

private:
    // Qt calls this on the thread that is about to deliver the event. Returning true tells Qt that
    // the event has been dealt with, and the bool behind data[2] is then the result of the
    // delivery. A dropped event is lost, not postponed.
    static bool drop(void** data)
    {
        if (QThread::currentThread() != s_thread.load())
            return false;
        *static_cast<bool*>(data[2]) = false;
        return true;
    }
    static inline std::atomic<QThread*> s_thread { nullptr };
};

// Keeps this thread's event loop turning while it waits, so timers and sockets that live here go
// on working. A plain sleep would hold them up.
bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition that became true during the last pass still
    // counts when the time has run out.
    return condition();
}

// Runs the call off the main thread and hands back what it threw, or a null pointer if it
// succeeded. Callers assert that the pointer is set before rethrowing it, since rethrowing a null
// one is undefined.
std::exception_ptr failureOf(const std::function<void()>& call)
{
    try {
        offMain(call);
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

} // namespace

TEST(WhisperHubTest, DownloadsTheVariantFolderWholeIntoTheRepositoryFolder)
{
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-tiny");
    fake.addVariantFolder("openai_whisper-tiny.en");
    fake.files["README.md"] = { "readme", false };
    QTemporaryDir base;
    // The progress callback may run on the download's thread, so the list is locked while it
    // grows. The checks below read it without the lock because offMain has returned by then.
    QMutex mutex;
    std::vector<double> fractions;
    const WhisperHub hub = fake.hub();
    const QString folder = offMain([&] {
        return hub.downloadVariant(fake.repository, "tiny", base.path(), [&](double f) {
            QMutexLocker lock(&mutex);
            fractions.push_back(f);
        }, CancelToken());
    });

    EXPECT_EQ(folder, base.path() + "/acme/models/openai_whisper-tiny");
    // The slash at the end of the prefix matters: without it the files of openai_whisper-tiny.en
    // would match too, and those must not be on disk.
    for (const auto& [path, entry] : fake.files)
        if (path.startsWith("openai_whisper-tiny/"))
            EXPECT_EQ(readAll(base.path() + "/acme/models/" + path), entry.content) << path.toStdString();
    // Only the one folder: no tiny.en, no README, no staging left over.
    QStringList top = QDir(base.path() + "/acme/models").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(top, QStringList { "openai_whisper-tiny" });

    // Three values at least: the 0 at the start, something in between and the 1 at the end. A bar
    // that only jumped from empty to full would fail here.
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    // The Models folder lookups find it where the hub put it, by the same whole-name rule.
    const auto located = WhisperModelFolder::locate(QUrl::fromLocalFile(base.path()), QString("tiny"));
    ASSERT_TRUE(located);
    EXPECT_EQ(located->url.toLocalFile(), folder);
    EXPECT_FALSE(WhisperModelFolder::locate(QUrl::fromLocalFile(base.path()), QString("tiny.en")));

    // Both listing pages were read, and no credential was sent without a token.
    EXPECT_TRUE(std::any_of(fake.server.requests.begin(), fake.server.requests.end(),
        [](const auto& r) { return r.target.endsWith("cursor=2"); }));
    for (const auto& r : fake.server.requests)
        EXPECT_FALSE(r.headers.contains("authorization"));
}

TEST(WhisperHubTest, ATokenGoesToTheHubOnlyNeverToAServerItRedirectsTo)
{
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-base", 1000);
    LoopbackHttpServer storage;
    // The second server hands out the very bytes the hub lists, so size and checksum hold after
    // the redirect and the download can succeed.
    storage.response = { 200, fake.files["openai_whisper-base/TextDecoder.mlmodelc/weights/weight.bin"].content, {} };
    fake.override = [&](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
        if (!r.target.endsWith("TextDecoder.mlmodelc/weights/weight.bin"))
            return std::nullopt;
        return LoopbackHttpServer::Response { 302, {}, { { "Location", storage.baseUrl().toUtf8() + "/blob" } } };
    };
    QTemporaryDir base;
    const WhisperHub hub = fake.hub(QString("hf_secret"));
    offMain([&] { return hub.downloadVariant(fake.repository, "base", base.path(), {}, CancelToken()); });

    ASSERT_FALSE(fake.server.requests.isEmpty());
    for (const auto& r : fake.server.requests)
        EXPECT_EQ(r.headers.value("authorization"), "Bearer hf_secret") << r.target.toStdString();
    // Exactly one request proves that the redirect was followed. Without it the header check below
    // would have nothing to look at.
    ASSERT_EQ(storage.requests.size(), 1);
    EXPECT_FALSE(storage.requests[0].headers.contains("authorization"));
}

TEST(WhisperHubTest, FailuresNameTheirCauseAndLeaveNothingBehind)
{
    // Each row spoils one thing in a hub that could otherwise serve the variant. An empty sentence
    // means that the user sees the error's own description; only the dropped connection and the
    // 503 answer are expected to give the general network sentence.
    struct Case {
        const char* name;
        QString variant;
        std::function<void(FakeHub&)> arrange;
        const char* text; // in the failure's description
        QString sentence; // the download sentence; empty: the description itself
    };
    const QString network = "Couldn't download the speech model. Check the network and try again.";
    const std::vector<Case> cases {
        { "no folder of that name", "small", [](FakeHub&) {}, "No models found", {} },
        { "the name is only part of a folder name", "tiny.e", [](FakeHub&) {}, "No models found", {} },
        { "two folders of that name", "base",
          [](FakeHub& f) {
              // The folders have the same last name under different parents, so the variant's name
              // alone cannot decide between them.
              f.addVariantFolder("v1/openai_whisper-base", 100);
              f.addVariantFolder("v2/openai_whisper-base", 100);
          },
          "Multiple models found", {} },
        { "checksum mismatch", "tiny",
          [](FakeHub& f) { f.files["openai_whisper-tiny/TextDecoder.mlmodelc/weights/weight.bin"].listedSha = QByteArray(64, 'a'); },
          "checksum", {} },
        { "a file shorter than listed", "tiny",
          [](FakeHub& f) { f.files["openai_whisper-tiny/TextDecoder.mlmodelc/weights/weight.bin"].listedSize = 300000; },
          "incomplete", {} },
        { "a file longer than listed", "tiny",
          [](FakeHub& f) { f.files["openai_whisper-tiny/TextDecoder.mlmodelc/weights/weight.bin"].listedSize = 10; },
          "larger than", {} },
        { "the connection drops mid-file", "tiny",
          [](FakeHub& f) {
              f.override = [](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
                  if (!r.target.endsWith("TextDecoder.mlmodelc/weights/weight.bin"))
                      return std::nullopt;
                  // The declared length equals the listed size, so nothing looks wrong until the
                  // connection ends after 1000 of 200000 bytes. That must count as a network
                  // failure, not as a file shorter than listed.
                  LoopbackHttpServer::Response cut { 200, QByteArray(1000, 'x'), {} };
                  cut.declaredLength = 200000;
                  return cut;
              };
          },
          "network", network },
        { "a file the hub does not have", "tiny",
          [](FakeHub& f) {
              f.override = [](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
                  if (r.target.endsWith("config.json"))
                      return LoopbackHttpServer::Response { 404, "gone", {} };
                  return std::nullopt;
              };
          },
          "was not found", {} },
        { "the hub fails", "tiny",
          [](FakeHub& f) {
              f.override = [](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
                  if (r.target.endsWith("model.mil"))
                      return LoopbackHttpServer::Response { 503, "busy", {} };
                  return std::nullopt;
              };
          },
          "HTTP 503", network },
        { "an unknown repository", "tiny", [](FakeHub& f) { f.repository = "acme/other"; }, "was not found", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub fake;
        fake.addVariantFolder("openai_whisper-tiny");
        fake.addVariantFolder("openai_whisper-tiny.en", 100);
        // Runs after the two standard folders are in place, so a row can alter their files or add
        // to them.
        c.arrange(fake);
        QTemporaryDir base;
        const WhisperHub hub = fake.hub();
        // The repository is spelled out instead of read from the fake, because the last row
        // renames the fake's repository and needs the request to miss it.
        const auto error = failureOf([&] { hub.downloadVariant("acme/models", c.variant, base.path(), {}, CancelToken()); });
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const WhisperEngineError& e) {
            EXPECT_TRUE(e.description().contains(c.text)) << e.description().toStdString();
        } catch (...) {
            ADD_FAILURE() << "not a WhisperEngineError";
        }
        EXPECT_EQ(modelDownloadErrorMessage(error), c.sentence.isEmpty() ? errorDescription(error) : c.sentence);
        // Expects no entries at all, so the folders made on the way to the variant have to go as
        // well as the files.
        EXPECT_EQ(test::entriesUnder(base.path()), QStringList());
    }
}

TEST(WhisperHubTest, AStalledTransferTimesOutAsANetworkFailure)
{
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-tiny", 100);
    fake.override = [](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
        // The listing is still answered, so it is the transfer of a file that stalls, after the
        // hub has started its work.
        if (!r.target.contains("/resolve/"))
            return std::nullopt;
        LoopbackHttpServer::Response silent;
        silent.silent = true;
        return silent;
    };
    QTemporaryDir base;
    WhisperHub hub = fake.hub();
    hub.setInactivityTimeout(300);
    const auto error = failureOf([&] { hub.downloadVariant(fake.repository, "tiny", base.path(), {}, CancelToken()); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(errorDescription(error).contains("timed out")) << errorDescription(error).toStdString();
    EXPECT_EQ(modelDownloadErrorMessage(error), "Couldn't download the speech model. Check the network and try again.");
    EXPECT_EQ(test::entriesUnder(base.path()), QStringList());
}

TEST(WhisperHubTest, CancellingStopsAWaitingDownloadSoonAndKeepsNothing)
{
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-tiny", 1000);
    CancelToken cancel;
    fake.override = [&](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
        if (!r.target.endsWith("TextDecoder.mlmodelc/weights/weight.bin"))
            return std::nullopt;
        // The cancel comes 50 ms after the request has arrived, when the download is already
        // waiting for the answer. The lambda holds a copy of the token; the test relies on copies
        // sharing one cancelled state.
        QTimer::singleShot(50, [cancel] { cancel.cancel(); });
        LoopbackHttpServer::Response silent;
        silent.silent = true; // the hub never answers; only the cancel ends the wait
        return silent;
    };
    QTemporaryDir base;
    const WhisperHub hub = fake.hub();
    const auto error = failureOf([&] { hub.downloadVariant(fake.repository, "tiny", base.path(), {}, cancel); });
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    EXPECT_EQ(modelDownloadErrorMessage(error), "Download was cancelled.");
    EXPECT_EQ(test::entriesUnder(base.path()), QStringList());
}

TEST(WhisperHubTest, NamesThatCouldLeaveTheFolderOrChangeTheAddressAreRefusedBeforeAnyRequest)
{
    // Each row has one bad name beside a good one, so the refusal can only come from the bad one.
    // The name ending in a line break is there because a pattern closed with $ also matches just
    // before a final line break.
    const std::vector<std::pair<QString, QString>> cases {
        { "acme", "tiny" }, { "acme/models/extra", "tiny" }, { "../models", "tiny" }, { "acme/..", "tiny" },
        { ".acme/models", "tiny" }, { "acme/mo dels", "tiny" }, { "acme/models?x=1", "tiny" }, { "", "tiny" },
        { "acme/models", "" }, { "acme/models", "../tiny" }, { "acme/models", "a/b" }, { "acme/models", ".tiny" },
        { "acme/models", "tiny\n" }, { "acme/models", QString(121, 'a') },
    };
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-tiny", 10);
    QTemporaryDir base;
    const WhisperHub hub = fake.hub();
    for (const auto& [repository, variant] : cases) {
        SCOPED_TRACE((repository + " | " + variant).toStdString());
        EXPECT_THROW(offMain([&] { hub.downloadVariant(repository, variant, base.path(), {}, CancelToken()); }),
            WhisperEngineError);
    }
    // The fake does hold acme/models with a tiny variant, so an empty request list shows that the
    // names were turned down before the network was used.
    EXPECT_TRUE(fake.server.requests.isEmpty());
    EXPECT_EQ(test::entriesUnder(base.path()), QStringList());
}

TEST(WhisperHubTest, FetchesAMissingFileOnceAndKeepsNoPartOfAFailure)
{
    FakeHub fake;
    fake.repository = "openai/whisper-tiny.en";
    fake.files["tokenizer.json"] = { R"({"model": {}})", false };
    QTemporaryDir dir;
    const QString destination = dir.path() + "/tokenizers/openai/whisper-tiny.en/tokenizer.json";
    const WhisperHub hub = fake.hub();
    offMain([&] { hub.fetchFile(fake.repository, "tokenizer.json", destination, CancelToken()); });
    EXPECT_EQ(readAll(destination), fake.files["tokenizer.json"].content);
    // The destination exists now, so this second call has to return without asking the hub; the
    // request count of 1 covers both calls.
    offMain([&] { hub.fetchFile(fake.repository, "tokenizer.json", destination, CancelToken()); });
    EXPECT_EQ(fake.server.requests.size(), 1);

    const QString other = dir.path() + "/other/tokenizer.json";
    // The fake serves another repository, so this request gets a 404 after the hub may already
    // have made the destination's folder.
    EXPECT_THROW(offMain([&] { hub.fetchFile("openai/whisper-base", "tokenizer.json", other, CancelToken()); }),
        WhisperEngineError);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/other")) << "the folder made for the file goes with it";
    EXPECT_THROW(offMain([&] { hub.fetchFile(fake.repository, "../tokenizer.json", other, CancelToken()); }),
        WhisperEngineError);
}

TEST(WhisperHubTest, ACancelEndsATransferWhoseThreadNoLongerGetsAnyEvent)
{
    // Comes first so that the hook is registered before QtConcurrent starts a worker below.
    DeafThread deaf;
    FakeHub fake;
    fake.addVariantFolder("openai_whisper-tiny", 1000);
    bool fileAsked = false;
    fake.override = [&](const LoopbackHttpServer::Request& r) -> std::optional<LoopbackHttpServer::Response> {
        if (!r.target.contains("/resolve/"))
            return std::nullopt;
        fileAsked = true;
        LoopbackHttpServer::Response silent;
        silent.silent = true;
        return silent;
    };
    QTemporaryDir base;
    const WhisperHub hub = fake.hub();
    CancelToken cancel;
    std::atomic<QThread*> worker { nullptr };
    // Started in the background rather than through offMain, because the test thread has to go on
    // and make the worker deaf while the transfer waits. The worker notes its thread before it
    // asks for anything, so the pointer is set once fileAsked is true.
    QFuture<void> download = QtConcurrent::run([&] {
        worker.store(QThread::currentThread());
        hub.downloadVariant(fake.repository, "tiny", base.path(), {}, cancel);
    });
    ASSERT_TRUE(waitFor([&] { return fileAsked; }, 20000));
    ASSERT_TRUE(test::entriesUnder(base.path()).join(u'|').contains(".partial-")) << "the download stages its files";

    // From here on nothing reaches the worker's loop, and the cancel comes.
    deaf.deafen(worker.load());
    cancel.cancel();
    const bool ended = waitFor([&] { return download.isFinished(); }, 20000);
    // Has to come before the wait below: if the cancel did not get through, a worker that stayed
    // deaf could keep waitForFinished from returning.
    deaf.deafen(nullptr); // a transfer still waiting hears its events again, so the test can end
    // waitForFinished rethrows what the background call threw, so failureOf can collect it like
    // the failure of a direct call.
    const auto failure = failureOf([&] { download.waitForFinished(); });
    ASSERT_TRUE(ended) << "the cancel did not reach a transfer whose thread gets no events";
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancelledError);
    EXPECT_EQ(test::entriesUnder(base.path()), QStringList()) << "nothing of the download is left";
}

TEST(WhisperHubTest, AFetchEndsAsTheApplicationGoesWhetherItWaitsOrStartsLate)
{
    // Each case needs a process of its own, because the application object has to be destroyed and
    // the test process still needs its own.
    for (const char* when : { "waiting", "late" }) {
        SCOPED_TRACE(when);
        QTemporaryDir folder;
        QProcess helper;
        helper.start(QStringLiteral(TOLVANE_HUB_QUIT), { folder.path(), QString::fromLatin1(when) });
        ASSERT_TRUE(helper.waitForStarted(10000));
        // Its fetch waits on a hub that never answers: only the application's end can end it.
        if (!helper.waitForFinished(30000)) {
            ADD_FAILURE() << "the process outlived its application object";
            helper.kill();
            helper.waitForFinished(10000);
            // A killed process has no exit code or output worth checking, so the other case is
            // tried next.
            continue;
        }
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0);
        EXPECT_EQ(helper.readAllStandardOutput(), "fetch ended\n");
        EXPECT_EQ(test::entriesUnder(folder.path()), QStringList());
    }
}
