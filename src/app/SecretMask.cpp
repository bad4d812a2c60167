#include "app/SecretMask.h"

#include <QMutex>
#include <QSet>
#include <algorithm>

namespace tolvane {

namespace {

struct SentSecrets {
    QMutex mutex;
    QSet<QString> secrets;
};

SentSecrets& sentSecrets()
{
    static SentSecrets instance;
    return instance;
}

} // namespace

void rememberSentSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    SentSecrets& sent = sentSecrets();
    const QMutexLocker lock(&sent.mutex);
    sent.secrets.insert(secret);
}

QString maskSentSecrets(QString text)
{
    SentSecrets& sent = sentSecrets();
    const QMutexLocker lock(&sent.mutex);
    // The longest first: a secret that holds another is masked whole.
    QList<QString> secrets(sent.secrets.cbegin(), sent.secrets.cend());
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets)
        text.replace(secret, QStringLiteral("<redacted>"));
    return text;
}

} // namespace tolvane
