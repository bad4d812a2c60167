#include "platform/linux/LinuxKeychain.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QPromise>
#include <QStringDecoder>
#include <functional>
#include <memory>
#include <qt6keychain/keychain.h>

// Only for dropping the shared Secret Service connection; the items go through QtKeychain.
#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

namespace tolvane {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J>
J* makeJob(const QString& service, const QString& account)
{
    auto* job = new J(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // a secret never lands in a plain file
    job->setKey(account);
    return job;
}

// Starts the job and resumes once it has finished (also when it finishes inside start()).
QCoro::Task<> run(QKeychain::Job* job)
{
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
}

// Whether the failure may be the connection's rather than the keyring's answer. A refused or
// dismissed unlock prompt is the user's answer: it is not asked again.
bool connectionMayBeStale(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return false;
    default:
        return true;
    }
}

using JobPtr = std::unique_ptr<QKeychain::Job, JobDeleter>;

// Runs the job the factory makes. The keyring library keeps one Secret Service connection for
// the process, with the session it opened on the daemon; after the daemon restarted, a call on it
// fails ("The session does not exist"). Such a failure drops the connection and the call is made
// once more on a new one.
QCoro::Task<JobPtr> runOnFreshConnectionIfStale(std::function<QKeychain::Job*()> make)
{
    JobPtr job(make());
    QCoro::Task<> first = run(job.get());
    co_await std::move(first);
    if (connectionMayBeStale(*job)) {
        secret_service_disconnect();
        job.reset(make());
        QCoro::Task<> second = run(job.get());
        co_await std::move(second);
    }
    co_return job;
}

std::optional<QString> failureOf(const QKeychain::Job& job)
{
    if (job.error() == QKeychain::NoError)
        return std::nullopt;
    // Whatever went wrong, the next call connects anew.
    secret_service_disconnect();
    return job.errorString().isEmpty() ? QStringLiteral("keychain error %1").arg(int(job.error())) : job.errorString();
}

// Whether an item of the service and account is in a locked collection. The keyring library's
// lookup unlocks what it finds, and when the unlock prompt is dismissed (or cannot be shown) it
// answers as if there were no item. A search that does not unlock tells the two apart; it never
// prompts. One that unlocks raises the prompt for a locked item and answers whether it stayed
// locked. The attributes are the ones QtKeychain stores its items under.
QCoro::Task<bool> lockedItemExists(QString service, QString account, Keychain::UnlockPrompt prompt)
{
    struct Search {
        QPromise<bool> promise;
    };
    auto* search = new Search;
    search->promise.start();
    QFuture<bool> found = search->promise.future();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray server = service.toUtf8(), user = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(server.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(user.constData()));
    const auto flags = prompt == Keychain::UnlockPrompt::allowed ? SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK)
                                                                  : SECRET_SEARCH_ALL;
    secret_service_search(
        nullptr, nullptr, attributes, flags, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* search = static_cast<Search*>(data);
            GError* error = nullptr;
            GList* items = secret_service_search_finish(nullptr, result, &error);
            bool locked = false;
            for (GList* item = items; item; item = item->next)
                locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
            g_list_free_full(items, g_object_unref);
            g_clear_error(&error);
            search->promise.addResult(locked);
            search->promise.finish();
            delete search;
        },
        search);
    g_hash_table_unref(attributes); // the search copied what it needs
    co_return co_await found;
}

// Whether the collection new items go to (the "default" alias, where QtKeychain writes) is
// locked. Asks without unlocking: it never prompts. A keyring without that collection is not
// locked (a write then makes it).
QCoro::Task<bool> defaultCollectionLocked()
{
    struct Look {
        QPromise<bool> promise;
    };
    auto* look = new Look;
    look->promise.start();
    QFuture<bool> locked = look->promise.future();
    secret_collection_for_alias(
        nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* look = static_cast<Look*>(data);
            GError* error = nullptr;
            SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
            look->promise.addResult(collection && secret_collection_get_locked(collection));
            look->promise.finish();
            if (collection)
                g_object_unref(collection);
            g_clear_error(&error);
            delete look;
        },
        look);
    co_return co_await locked;
}

QString lockedFailure(Keychain::UnlockPrompt prompt)
{
    return prompt == Keychain::UnlockPrompt::allowed ? QStringLiteral("the keyring is locked (its unlock prompt was dismissed)")
                                                    : QStringLiteral("the keyring is locked");
}

bool isUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(data);
    return !decoder.hasError();
}

} // namespace

QCoro::Task<Keychain::ReadResult> LinuxKeychain::readPassword(QString service, QString account, UnlockPrompt prompt)
{
    // The library's lookup unlocks what it finds: an item behind a locked keyring is not looked up.
    if (prompt == UnlockPrompt::refused) {
        QCoro::Task<bool> looking = lockedItemExists(service, account, prompt);
        if (co_await std::move(looking))
            co_return ReadResult { std::nullopt, lockedFailure(prompt), true };
    }
    QCoro::Task<JobPtr> running = runOnFreshConnectionIfStale(
        [&service, &account] { return makeJob<QKeychain::ReadPasswordJob>(service, account); });
    const JobPtr job = co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound) {
        QCoro::Task<bool> looking = lockedItemExists(service, account, UnlockPrompt::refused);
        if (co_await std::move(looking))
            co_return ReadResult { std::nullopt, lockedFailure(UnlockPrompt::allowed), true };
        co_return ReadResult {};
    }
    if (const auto failure = failureOf(*job))
        co_return ReadResult { std::nullopt, failure };
    co_return ReadResult { static_cast<QKeychain::ReadPasswordJob&>(*job).binaryData(), std::nullopt };
}

QCoro::Task<Keychain::WriteResult> LinuxKeychain::writePassword(QString service, QString account, QByteArray data,
    UnlockPrompt prompt)
{
    // The library's store unlocks the collection first, raising the prompt: not asked, it is not made.
    if (prompt == UnlockPrompt::refused) {
        QCoro::Task<bool> looking = defaultCollectionLocked();
        if (co_await std::move(looking))
            co_return WriteResult { lockedFailure(prompt), true };
    }
    QCoro::Task<JobPtr> running = runOnFreshConnectionIfStale([&service, &account, &data] {
        auto* job = makeJob<QKeychain::WritePasswordJob>(service, account);
        // Text stays readable by other Secret Service clients; anything else is stored as binary.
        if (isUtf8(data))
            job->setTextData(QString::fromUtf8(data));
        else
            job->setBinaryData(data);
        return job;
    });
    const JobPtr job = co_await std::move(running);
    if (job->error() == QKeychain::NoError)
        co_return WriteResult {};
    // Its prompt dismissed, the store fails in the library's words ("Cannot create an item in a
    // locked collection"): a collection still locked says which failure it was.
    const std::optional<QString> failure = failureOf(*job);
    QCoro::Task<bool> looking = defaultCollectionLocked();
    if (co_await std::move(looking))
        co_return WriteResult { lockedFailure(UnlockPrompt::allowed), true };
    co_return WriteResult { failure };
}

QCoro::Task<Keychain::WriteResult> LinuxKeychain::deletePassword(QString service, QString account, UnlockPrompt prompt)
{
    // The library's clear leaves an item of a locked keyring where it is, and answers that it
    // worked: the item is unlocked first (the prompt), or not removed.
    QCoro::Task<bool> looking = lockedItemExists(service, account, prompt);
    if (co_await std::move(looking))
        co_return WriteResult { lockedFailure(prompt), true };
    QCoro::Task<JobPtr> running = runOnFreshConnectionIfStale(
        [&service, &account] { return makeJob<QKeychain::DeletePasswordJob>(service, account); });
    const JobPtr job = co_await std::move(running);
    if (job->error() == QKeychain::EntryNotFound)
        co_return WriteResult {};
    co_return WriteResult { failureOf(*job) };
}

} // namespace tolvane
