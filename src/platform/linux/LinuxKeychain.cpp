#include "platform/linux/LinuxKeychain.h"

#include <QCoroSignal>
#include <QStringDecoder>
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
std::unique_ptr<J, JobDeleter> makeJob(const QString& service, const QString& account)
{
    std::unique_ptr<J, JobDeleter> job(new J(service));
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

std::optional<QString> failureOf(const QKeychain::Job& job)
{
    if (job.error() == QKeychain::NoError)
        return std::nullopt;
    // The keyring library keeps one Secret Service connection for the process, with the session
    // it opened on the daemon. When the daemon restarted, that session is gone and every later
    // call would fail the same way: drop it, so the next call connects anew.
    secret_service_disconnect();
    return job.errorString().isEmpty() ? QStringLiteral("keychain error %1").arg(int(job.error())) : job.errorString();
}

bool isUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(data);
    return !decoder.hasError();
}

} // namespace

QCoro::Task<Keychain::ReadResult> LinuxKeychain::readPassword(QString service, QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return ReadResult {};
    if (const auto failure = failureOf(*job))
        co_return ReadResult { std::nullopt, failure };
    co_return ReadResult { job->binaryData(), std::nullopt };
}

QCoro::Task<std::optional<QString>> LinuxKeychain::writePassword(QString service, QString account, QByteArray data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    // Text stays readable by other Secret Service clients; anything else is stored as binary.
    if (isUtf8(data))
        job->setTextData(QString::fromUtf8(data));
    else
        job->setBinaryData(data);
    co_await run(job.get());
    co_return failureOf(*job);
}

QCoro::Task<std::optional<QString>> LinuxKeychain::deletePassword(QString service, QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return failureOf(*job);
}

} // namespace tolvane
