/*
 * Lists a model repository over HTTP and brings one variant folder, or one single file, to disk.
 * downloadVariant reads the listing, picks the one matching folder, streams its files into a
 * hidden staging folder while counting and hashing them, and renames the finished folder into
 * place; fetchFile writes its file through QSaveFile. Both rest on Transfer, a blocking GET that
 * runs an event loop on the calling thread and is woken through LoopWaker by a cancel or by
 * ApplicationEnd. Names from the caller and from the listing are checked before they become paths.
 * Problems leave as WhisperEngineError with a sentence for the user, a cancel as CancelledError.
 */
#include "whisper/WhisperHub.h"

#include "platform/WhisperEngine.h"
#include "speech/WhisperModelFolder.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

namespace tolvane::whisper {

namespace {

constexpr int kMaxRedirects = 10;
constexpr int kMaxListingPages = 1000;
// Counts for each page of a listing on its own, not for all pages together.
constexpr qint64 kMaxListingBytes = 64ll * 1024 * 1024;
constexpr int kCancelPollMs = 50;

[[noreturn]] void fail(const QString& text) { throw WhisperEngineError(text); }

// The first character must be a letter or a digit, which rules out hidden names and a lone dot.
// What passes needs no percent-encoding, and listFiles puts the repository into its address as it
// stands.
bool isSafeNamePart(const QString& part)
{
    // Anchored whole: "$" alone would let a trailing newline through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*")));
    return pattern.match(part).hasMatch() && !part.contains(QLatin1String(".."));
}

// One component of a path inside a repository: anything but separators, control characters and
// the names that walk the tree.
bool isSafePathComponent(const QString& part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.size() > 255)
        return false;
    // A backslash separates folders on some platforms, so it is refused like a slash would be.
    for (const QChar c : part)
        if (c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    // Empty parts survive the split, so "a//b" and "a/" are refused through their empty component.
    const QStringList parts = path.split(u'/');
    return std::all_of(parts.begin(), parts.end(), isSafePathComponent);
}

// Encodes the components one by one so that the slashes stay separators: "a b/c#1" becomes
// "a%20b/c%231".
QString encodedPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(u'/'))
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    return parts.join(u'/');
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The next page of a listing from a Link header: <url>; rel="next".
QUrl nextPageLink(const QByteArray& header)
{
    // Each part is an address in angle brackets followed by its parameters; the first whose
    // parameters say rel=next wins, with or without quotes. No such part gives an empty address,
    // which ends the loop in listFiles.
    for (const QByteArray& part : header.split(',')) {
        const qsizetype open = part.indexOf('<');
        const qsizetype close = part.indexOf('>', open + 1);
        if (open < 0 || close < 0)
            continue;
        const QByteArray params = part.mid(close + 1);
        static const QRegularExpression rel(QStringLiteral("rel\\s*=\\s*\"?next\"?"), QRegularExpression::CaseInsensitiveOption);
        if (rel.match(QString::fromLatin1(params)).hasMatch())
            return QUrl::fromEncoded(part.mid(open + 1, close - open - 1).trimmed());
    }
    return {};
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

// Wakes a transfer's loop from any thread. Once the application object is being destroyed Qt
// hands no event to any thread (it drops them while it waits for its worker pool), so neither a
// cancel nor the application's end may reach a waiting transfer as an event: each wakes the
// loop's dispatcher directly, and the loop asks for itself why it woke.
class LoopWaker {
public:
    // Detaching takes the same lock as wake, so once attach(nullptr) returns no other thread is
    // still using the dispatcher of a loop that is about to go.
    void attach(QAbstractEventDispatcher* dispatcher)
    {
        std::lock_guard lock(m_mutex);
        m_dispatcher = dispatcher;
    }
    void wake()
    {
        std::lock_guard lock(m_mutex);
        if (m_dispatcher)
            m_dispatcher->wakeUp();
    }

private:
    std::mutex m_mutex;
    QAbstractEventDispatcher* m_dispatcher = nullptr; // while a loop waits
};

// The application object's end, as a worker sees it: from then on no transfer can get an answer,
// so every one ends, whoever started it and whether or not anybody cancels it.
class ApplicationEnd {
public:
    static ApplicationEnd& shared()
    {
        static auto* instance = new ApplicationEnd; // outlives every worker
        return *instance;
    }

    // Whether the application object is gone or going; the first call under a new one hooks its end.
    bool reached()
    {
        QCoreApplication* const app = QCoreApplication::instance();
        std::lock_guard lock(m_mutex);
        if (!app || app == m_ended)
            return true;
        // reached is asked at every turn of every waiting loop; remembering the hooked object
        // keeps it from registering the routine again each time.
        if (app != m_hooked) {
            m_hooked = app;
            qAddPostRoutine(&ApplicationEnd::onEnd);
        }
        return false;
    }

    // Holds a plain pointer, so whoever adds a waker must remove it before the waker is destroyed;
    // Transfer::once does so through a scope guard.
    void add(LoopWaker* waker)
    {
        std::lock_guard lock(m_mutex);
        m_waiting.insert(waker);
    }
    void remove(LoopWaker* waker)
    {
        std::lock_guard lock(m_mutex);
        m_waiting.erase(waker);
    }

private:
    // Runs on the main thread as the application object goes, before it waits for the workers.
    static void onEnd()
    {
        ApplicationEnd& end = shared();
        std::lock_guard lock(end.m_mutex);
        end.m_ended = end.m_hooked;
        // Takes each waker's lock while holding this one. LoopWaker does not call back into
        // ApplicationEnd, so the two locks are taken in this order alone and cannot deadlock.
        for (LoopWaker* waker : end.m_waiting)
            waker->wake();
    }

    std::mutex m_mutex;
    QCoreApplication* m_hooked = nullptr;
    QCoreApplication* m_ended = nullptr;
    std::set<LoopWaker*> m_waiting;
};

// One GET, redirects followed by hand so that the bearer token never leaves the hub's own origin
// and an https address is never followed to plain http.
class Transfer {
public:
    struct Answer {
        int status = 0;
        QByteArray body; // only when no sink took it
        QByteArray link; // the Link header
    };
    // Takes each piece of a successful body; answers an error text to stop the transfer.
    using Sink = std::function<QString(const QByteArray& chunk)>;

    // The callback is registered in the body, when m_waker already exists. A cancel that came
    // earlier is found by the check at the head of get.
    Transfer(QUrl origin, std::optional<QString> token, int inactivityMs, CancelToken cancel)
        : m_origin(std::move(origin)), m_token(std::move(token)), m_inactivityMs(inactivityMs), m_cancel(std::move(cancel))
    {
        // The token may outlive this transfer; its callback holds the waker, not the transfer.
        m_cancel.whenCancelled([waker = std::weak_ptr<LoopWaker>(m_waker)] {
            if (const auto alive = waker.lock())
                alive->wake();
        });
    }

    // Follows redirects until an answer without one arrives; hop 0 is the request itself, so up to
    // kMaxRedirects + 1 requests are sent. An HTTP error status is returned and not thrown, so the
    // caller can say what it means. bodyLimit bounds what is gathered in Answer::body, not what
    // goes to the sink.
    Answer get(QUrl url, const Sink& sink, qint64 bodyLimit)
    {
        for (int hop = 0; hop <= kMaxRedirects; ++hop) {
            if (ending())
                throw CancelledError();
            Answer answer;
            QUrl location;
            once(url, sink, bodyLimit, answer, location);
            if (location.isEmpty())
                return answer;
            // Moving from http up to https is allowed; leaving https is refused before anything is
            // sent to the new address.
            if (url.scheme() == QLatin1String("https") && location.scheme() != QLatin1String("https"))
                fail(QStringLiteral("The model hub redirected a download to an insecure address; nothing was downloaded."));
            url = location;
        }
        fail(QStringLiteral("The model hub redirected a download too many times."));
    }

private:
    bool ending() const { return m_cancel.isCancelled() || ApplicationEnd::shared().reached(); }

    // Makes one request and waits for it on this thread. It ends in one of three ways: answer is
    // filled in, location is set for the next hop, or an exception says what stopped it.
    void once(const QUrl& url, const Sink& sink, qint64 bodyLimit, Answer& answer, QUrl& location)
    {
        QEventLoop loop; // gives this thread its dispatcher if it has none yet
        // Woken by a cancel or the application's end from here on; whatever came before, the
        // loop's first look sees.
        m_waker->attach(QAbstractEventDispatcher::instance());
        ApplicationEnd::shared().add(m_waker.get());
        // Runs on the throwing paths too, so neither list keeps a pointer to a waker or dispatcher
        // that has gone.
        const auto detach = qScopeGuard([this] {
            ApplicationEnd::shared().remove(m_waker.get());
            m_waker->attach(nullptr);
        });

        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tolvane/" TOLVANE_VERSION));
        // Tested again for every hop, so a redirect to another host is requested without the
        // token.
        if (m_token && !m_token->isEmpty() && sameOrigin(url, m_origin))
            request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
        std::unique_ptr<QNetworkReply> reply(m_manager.get(request));

        bool finished = false;
        bool cancelled = false;
        bool timedOut = false;
        bool tooLarge = false;
        QString sinkError;
        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(m_inactivityMs);
        // Wakes the loop now and then even when its events are dropped.
        QTimer poll;
        poll.setInterval(kCancelPollMs);
        // Whoever calls this sets its flag or error text first: abort() can emit signals before it
        // returns, and take must then already see that the transfer is over.
        auto stop = [&] {
            idle.stop();
            poll.stop();
            reply->abort();
        };
        auto statusOf = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
        auto take = [&] {
            const QByteArray chunk = reply->readAll();
            // Bytes that arrive after a stop are read and thrown away, so a sink that reported an
            // error is not called again.
            if (chunk.isEmpty() || cancelled || timedOut || !sinkError.isEmpty() || tooLarge)
                return;
            const int status = statusOf();
            // The sink gets the body of a success alone. An error page or the text of a redirect
            // goes to answer.body, so it cannot end up in a model file.
            if (sink && status >= 200 && status < 300) {
                sinkError = sink(chunk);
                if (!sinkError.isEmpty())
                    stop();
                return;
            }
            // Tested before appending, so the body held in memory stays within the limit.
            if (answer.body.size() + chunk.size() > bodyLimit) {
                tooLarge = true;
                stop();
                return;
            }
            answer.body.append(chunk);
        };
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            stop();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            // Every arrival starts the wait afresh: the limit is on silence, not on the whole
            // download, so a large file over a slow line does not time out while data keeps
            // coming.
            idle.start();
            take();
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] { finished = true; });
        idle.start();
        poll.start();
        // Looks for a cancel before each wait, so one that came before the waker was attached is
        // noticed on the first turn. The poll timer brings the loop back here about every
        // kCancelPollMs even when nothing arrives.
        while (!finished && !reply->isFinished()) {
            if (ending()) {
                cancelled = true;
                stop();
                break;
            }
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        idle.stop();
        poll.stop();
        // Bytes can still sit in the reply when it finishes; without this last read the end of a
        // body could be lost.
        if (reply->error() == QNetworkReply::NoError)
            take();

        // The order matters. Each of these causes aborted the reply, which then reports an error
        // of its own; asking for the cause first gives the user the real reason and not a general
        // network error.
        if (cancelled || m_cancel.isCancelled())
            throw CancelledError();
        if (timedOut)
            fail(QStringLiteral("The model hub stopped answering: the download timed out. Check the network and try again."));
        if (!sinkError.isEmpty())
            fail(sinkError);
        if (tooLarge)
            fail(QStringLiteral("The model hub sent an answer larger than expected."));

        answer.status = statusOf();
        answer.link = reply->rawHeader("Link");
        const bool httpAnswer = answer.status >= 100;
        // Qt reports a 4xx or 5xx answer as an error too, but those go back with their status for
        // the caller to explain. A failure without any HTTP status, or in the middle of a 2xx or
        // 3xx answer, is a broken connection and is reported here.
        if (reply->error() != QNetworkReply::NoError && (!httpAnswer || (answer.status >= 200 && answer.status < 400)))
            fail(QStringLiteral("Couldn't download from the model hub (%1): network error: %2.")
                     .arg(url.host(), reply->errorString()));
        // 304 lies in the redirect range but names no new address, so it goes back as an ordinary
        // answer.
        if (answer.status >= 300 && answer.status < 400 && answer.status != 304) {
            const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (target.isEmpty())
                fail(QStringLiteral("The model hub sent a redirect without an address."));
            // Resolved against the address just asked, as a Location header may be relative.
            location = url.resolved(target);
        }
    }

    // Belongs to the thread that builds the Transfer, so get must be called on that same thread.
    QNetworkAccessManager m_manager;
    std::shared_ptr<LoopWaker> m_waker = std::make_shared<LoopWaker>();
    QUrl m_origin;
    std::optional<QString> m_token;
    int m_inactivityMs;
    CancelToken m_cancel;
};

// The sentence for an HTTP answer that is not a success; `missing` says what a 404 means.
[[noreturn]] void failForStatus(int status, const QString& repository, const QString& missing)
{
    if (status == 404)
        fail(missing);
    if (status == 401 || status == 403)
        fail(QStringLiteral("The model hub refused access to “%1” (HTTP %2); the repository may need an access token.")
                 .arg(repository)
                 .arg(status));
    // These answers usually pass with time, so the sentence suggests trying again, unlike the
    // final one below.
    if (status == 429 || status >= 500)
        fail(QStringLiteral("The model hub could not answer (HTTP %1). Check the network and try again later.").arg(status));
    fail(QStringLiteral("The model hub answered HTTP %1 for “%2”.").arg(status).arg(repository));
}

void checkRepository(const QString& repository)
{
    if (!WhisperHub::isValidRepository(repository))
        fail(QStringLiteral("“%1” is not a model-hub repository name (owner/name).").arg(repository));
}

// Removes the given folders when they are empty, innermost first.
void removeEmptyFolders(const QStringList& innermostFirst)
{
    // rmdir refuses a folder that still holds something. Its parents are then not empty either, so
    // the first refusal ends the walk.
    for (const QString& folder : innermostFirst)
        if (!QDir().rmdir(folder))
            return;
}

QString writeFailure(const QFileDevice& file, const QString& name)
{
    // Taken before anything else, because building the message may itself change errno.
    const int code = errno;
    QString text = QStringLiteral("Couldn't write the model file “%1”: %2").arg(name, file.errorString());
    if (code == ENOSPC || code == EDQUOT)
        text += QStringLiteral(" (no space left on the disk)");
    return text + u'.';
}

} // namespace

QString WhisperHub::defaultEndpoint() { return QStringLiteral("https://huggingface.co"); }

WhisperHub::WhisperHub(const std::optional<QString>& endpoint, std::optional<QString> token)
    : m_endpoint(endpoint && !endpoint->trimmed().isEmpty() ? endpoint->trimmed() : defaultEndpoint())
    , m_token(std::move(token))
{
    // Addresses are built by appending a slash and a path, so a trailing slash here would double
    // it.
    while (m_endpoint.endsWith(u'/'))
        m_endpoint.chop(1);
}

bool WhisperHub::isValidRepository(const QString& repository)
{
    const QStringList parts = repository.split(u'/');
    return repository.size() <= 200 && parts.size() == 2 && isSafeNamePart(parts[0]) && isSafeNamePart(parts[1]);
}

bool WhisperHub::isValidVariant(const QString& variant)
{
    return variant.size() <= 120 && isSafeNamePart(variant);
}

// Gathers the whole listing page by page, following the Link header of each answer. The endpoint
// is checked first, so a mistyped address gets its own sentence and not a network error.
std::vector<WhisperHub::RepoFile> WhisperHub::listFiles(const QString& repository, const CancelToken& cancel) const
{
    checkRepository(repository);
    const QUrl origin(m_endpoint);
    if (!origin.isValid() || origin.host().isEmpty()
        || (origin.scheme() != QLatin1String("https") && origin.scheme() != QLatin1String("http")))
        fail(QStringLiteral("The model hub address “%1” is not an http or https address.").arg(m_endpoint));

    Transfer transfer(origin, m_token, m_inactivityMs, cancel);
    std::vector<RepoFile> files;
    QUrl page = QUrl::fromEncoded((m_endpoint + QStringLiteral("/api/models/") + repository
                                      + QStringLiteral("/tree/main?recursive=true"))
                                      .toUtf8());
    for (int n = 0; n < kMaxListingPages && !page.isEmpty(); ++n) {
        const auto answer = transfer.get(page, {}, kMaxListingBytes);
        if (answer.status < 200 || answer.status >= 300)
            failForStatus(answer.status, repository,
                QStringLiteral("The model repository “%1” was not found on the model hub.").arg(repository));
        for (RepoFile& file : readListing(answer.body, repository))
            files.push_back(std::move(file));
        page = nextPageLink(answer.link);
        if (!page.isEmpty()) {
            // A link may be relative; it is made absolute before its origin is compared.
            page = QUrl(m_endpoint).resolved(page);
            if (!sameOrigin(page, origin))
                fail(QStringLiteral("The model hub sent a file list that continues on another server."));
        }
    }
    return files;
}

// Turns one page of JSON into files, passing over folders and entries without a path. Needs no
// network, so a listing can be read from bytes alone.
std::vector<WhisperHub::RepoFile> WhisperHub::readListing(const QByteArray& page, const QString& repository)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(page, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        fail(QStringLiteral("The model hub sent a file list of “%1” that cannot be read.").arg(repository));
    std::vector<RepoFile> files;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QLatin1String("type")).toString() != QLatin1String("file"))
            continue;
        RepoFile file;
        file.path = entry.value(QLatin1String("path")).toString();
        // -1 marks a size the hub did not give; downloadVariant refuses such a file, since it
        // could not tell whether it arrived whole.
        file.size = entry.value(QLatin1String("size")).toInteger(-1);
        const QJsonObject lfs = entry.value(QLatin1String("lfs")).toObject();
        // For a file in large-file storage these values take precedence: the size, and a SHA-256
        // to check the content against.
        if (!lfs.isEmpty()) {
            file.size = lfs.value(QLatin1String("size")).toInteger(file.size);
            // 64 hexadecimal digits make a SHA-256. Anything else leaves sha256 empty, and the
            // download is then checked by size alone. It is lowered because toHex answers in lower
            // case.
            static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
            const QString oid = lfs.value(QLatin1String("oid")).toString();
            if (hex.match(oid).hasMatch())
                file.sha256 = oid.toLower().toLatin1();
        }
        if (!file.path.isEmpty())
            files.push_back(std::move(file));
    }
    return files;
}

// Finds the one folder whose last component matches the variant. No match and several matches are
// both errors; with several, the names are listed so the user can be more precise.
QString WhisperHub::variantFolder(const std::vector<RepoFile>& files, const QString& variant, const QString& repository)
{
    QSet<QString> folders;
    for (const RepoFile& file : files) {
        QString path = file.path;
        // Collects every folder above the file, since the listing's own folder entries were
        // skipped: "a/b/c.bin" gives "a/b" and "a". The set keeps each once, however many files it
        // holds.
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/')) {
            path.truncate(slash);
            folders.insert(path);
        }
    }
    QStringList matches;
    for (const QString& folder : folders)
        if (folderNameMatchesVariant(folder.section(u'/', -1), variant))
            matches.append(folder);
    // A QSet has no fixed order; sorting keeps the error message the same from run to run.
    matches.sort();
    if (matches.isEmpty())
        fail(QStringLiteral("No models found for “%1” in “%2”.").arg(variant, repository));
    if (matches.size() > 1)
        fail(QStringLiteral("Multiple models found for “%1” in “%2”: %3.").arg(variant, repository, matches.join(QLatin1String(", "))));
    return matches.front();
}

// Downloads into downloadBase/owner/name/folder and returns that path. The target changes only
// after every file has arrived and passed its checks. progress is called on this thread with a
// fraction from 0 to 1.
QString WhisperHub::downloadVariant(const QString& repository, const QString& variant, const QString& downloadBase,
    const Progress& progress, const CancelToken& cancel) const
{
    checkRepository(repository);
    if (!isValidVariant(variant))
        fail(QStringLiteral("“%1” is not a model variant name.").arg(variant));
    if (downloadBase.isEmpty())
        fail(QStringLiteral("No folder was given for the model download."));

    const std::vector<RepoFile> listing = listFiles(repository, cancel);
    const QString folder = variantFolder(listing, variant, repository);
    // The folder name comes from the hub's listing and becomes part of a local path, so it is
    // checked before anything is created on disk.
    if (!isSafeRelativePath(folder))
        fail(QStringLiteral("The model folder “%1” of “%2” has a name that cannot be stored safely.").arg(folder, repository));
    std::vector<RepoFile> files;
    qint64 total = 0;
    for (const RepoFile& file : listing) {
        // The added slash keeps neighbours apart: the folder "x/tiny" must not take in
        // "x/tiny.en/model.bin".
        if (!file.path.startsWith(folder + u'/'))
            continue;
        if (!isSafeRelativePath(file.path))
            fail(QStringLiteral("The model file “%1” of “%2” has a name that cannot be stored safely.").arg(file.path, repository));
        if (file.size < 0)
            fail(QStringLiteral("The model hub listed “%1” without its size.").arg(file.path));
        total += file.size;
        files.push_back(file);
    }

    const QString owner = repository.section(u'/', 0, 0);
    const QString name = repository.section(u'/', 1, 1);
    const QString ownerDir = QDir(downloadBase).filePath(owner);
    const QString repoDir = QDir(ownerDir).filePath(name);
    const QString target = QDir(repoDir).filePath(folder);
    const QString leaf = folder.section(u'/', -1);
    QStringList createdFolders; // innermost first, for the clean-up after a failure
    // Walks up from the target's parent to just below downloadBase and notes what does not exist
    // yet, so a failure removes folders this call made and leaves those that were there before.
    for (QString dir = QFileInfo(target).absolutePath(); dir.size() > QDir(downloadBase).absolutePath().size();
         dir = QFileInfo(dir).absolutePath())
        if (!QFileInfo::exists(dir))
            createdFolders.append(dir);
    try {
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            fail(QStringLiteral("Couldn't create the model folder “%1”.").arg(repoDir));
        // Asked after mkpath, because the folder must exist for its volume to be found.
        const QStorageInfo storage(repoDir);
        if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < total)
            fail(QStringLiteral("Not enough disk space for the model: it needs %1 MB and %2 MB are free.")
                     .arg(megabytes(total), megabytes(storage.bytesAvailable())));

        // Hidden, so that no lookup of the Models folder ever finds a half-downloaded variant.
        QTemporaryDir staging(QDir(repoDir).filePath(QStringLiteral(".partial-XXXXXX")));
        if (!staging.isValid())
            fail(QStringLiteral("Couldn't create a folder for the download in “%1”: %2").arg(repoDir, staging.errorString()));
        const QString stagedFolder = QDir(staging.path()).filePath(leaf);

        Transfer transfer(QUrl(m_endpoint), m_token, m_inactivityMs, cancel);
        qint64 done = 0;
        double reported = -1;
        // Passes on steps of at least a thousandth, so for 2000 MB the callback runs about once
        // per 2 MB and not for every chunk. force lets the first and last values through; a total
        // of 0 counts as complete.
        auto report = [&](qint64 bytes, bool force) {
            const double fraction = total > 0 ? double(bytes) / double(total) : 1.0;
            if (progress && (force || fraction - reported >= 0.001)) {
                reported = fraction;
                progress(fraction);
            }
        };
        report(0, true);
        for (const RepoFile& file : files) {
            const QString relative = file.path.mid(folder.size() + 1);
            const QString path = QDir(stagedFolder).filePath(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            // Unbuffered, so a full disk shows at the chunk that hits it, where writeFailure can
            // still name the cause.
            if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                fail(writeFailure(out, file.path));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            qint64 received = 0;
            const QUrl url = QUrl::fromEncoded(
                (m_endpoint + u'/' + repository + QStringLiteral("/resolve/main/") + encodedPath(file.path)).toUtf8());
            const auto answer = transfer.get(url, [&](const QByteArray& chunk) -> QString {
                received += chunk.size();
                // Checked before writing, so an answer that keeps growing cannot fill the disk
                // beyond the listed size.
                if (received > file.size)
                    return QStringLiteral("The model file “%1” is larger than the model hub listed it.").arg(file.path);
                if (out.write(chunk) != chunk.size())
                    return writeFailure(out, file.path);
                // Hashed as it arrives, which saves reading a large file a second time.
                hash.addData(chunk);
                report(done + received, false);
                return {};
            }, 1024 * 1024);
            if (answer.status < 200 || answer.status >= 300)
                failForStatus(answer.status, repository,
                    QStringLiteral("The model file “%1” was not found in “%2”.").arg(file.path, repository));
            if (!out.flush())
                fail(writeFailure(out, file.path));
            out.close();
            // The sink caught a file that was too long; this catches one that ended early, which
            // the checksum would miss for files listed without one.
            if (received != file.size)
                fail(QStringLiteral("The model file “%1” arrived incomplete (%2 of %3 bytes); nothing was kept.")
                         .arg(file.path)
                         .arg(received)
                         .arg(file.size));
            if (!file.sha256.isEmpty() && hash.result().toHex() != file.sha256)
                fail(QStringLiteral("The model file “%1” does not match its listed checksum; nothing was kept.").arg(file.path));
            done += received;
            report(done, false);
        }
        QDir().mkpath(stagedFolder); // a folder of no files still arrives as a folder

        // Swap the finished folder in; an older copy goes into the staging folder and with it.
        if (QFileInfo::exists(target) && !QDir().rename(target, QDir(staging.path()).filePath(QStringLiteral(".replaced"))))
            fail(QStringLiteral("Couldn't replace the model folder “%1”.").arg(target));
        // Everything has been written and checked by now, so a lookup finds the variant under its
        // real name only as a finished folder.
        if (!QDir().rename(stagedFolder, target))
            fail(QStringLiteral("Couldn't move the downloaded model into “%1”.").arg(target));
        // Forced, so the caller hears 1.0 even if the last step was too small to be reported.
        report(total, true);
    } catch (...) {
        // The staging folder was already deleted while the exception left the try block, so the
        // folders made above it are empty again and can go. The exception then passes on
        // unchanged.
        removeEmptyFolders(createdFolders);
        throw;
    }
    return target;
}

void WhisperHub::fetchFile(const QString& repository, const QString& path, const QString& destination,
    const CancelToken& cancel) const
{
    checkRepository(repository);
    if (!isSafeRelativePath(path))
        fail(QStringLiteral("“%1” is not a file name of a model-hub repository.").arg(path));
    // A file already there is kept and nothing is requested; its content is not compared with the
    // hub's.
    if (QFileInfo::exists(destination))
        return;
    QStringList createdFolders; // innermost first, for the clean-up after a failure
    for (QString dir = QFileInfo(destination).absolutePath(); !QFileInfo::exists(dir); dir = QFileInfo(dir).absolutePath())
        createdFolders.append(dir);
    try {
        if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
            fail(QStringLiteral("Couldn't create the folder of “%1”.").arg(destination));
        // Writes to a temporary file that replaces the destination at commit. Any exception before
        // that discards it, so a partial file does not appear under the real name.
        QSaveFile out(destination);
        if (!out.open(QIODevice::WriteOnly))
            fail(writeFailure(out, path));
        Transfer transfer(QUrl(m_endpoint), m_token, m_inactivityMs, cancel);
        const QUrl url = QUrl::fromEncoded(
            (m_endpoint + u'/' + repository + QStringLiteral("/resolve/main/") + encodedPath(path)).toUtf8());
        const auto answer = transfer.get(url, [&](const QByteArray& chunk) -> QString {
            return out.write(chunk) == chunk.size() ? QString() : writeFailure(out, path);
        }, 1024 * 1024);
        if (answer.status < 200 || answer.status >= 300)
            failForStatus(answer.status, repository,
                QStringLiteral("The file “%1” was not found in the model repository “%2”.").arg(path, repository));
        // Reached after the status check, so an error answer, whose body did not go to the sink,
        // cannot be committed as an empty file.
        if (!out.commit())
            fail(writeFailure(out, path));
    } catch (...) {
        removeEmptyFolders(createdFolders);
        throw;
    }
}

} // namespace tolvane::whisper
