/*
 * Points file descriptor 2 at a file of its own in the temp folder while the object lives, so
 * stdio output and direct writes to the descriptor both land there, and reads that file back
 * whenever asked. The switches and the reads flush stderr first, so buffered text ends up on the
 * right side.
 */
#include "support/StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane::test {

StderrCapture::StderrCapture()
    : m_path(QDir::tempPath() + QStringLiteral("/stderr-") + QUuid::createUuid().toString(QUuid::Id128))
{
    std::fflush(stderr);
    m_savedFd = ::dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(m_savedFd, STDERR_FILENO);
    ::close(m_savedFd);
    QFile::remove(m_path);
}

QString StderrCapture::text() const
{
    std::fflush(stderr);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

int StderrCapture::count(const QString& needle) const
{
    // Lines are counted, not hits: a line holding the text twice adds 1.
    int n = 0;
    for (const auto& line : text().split(QLatin1Char('\n')))
        if (line.contains(needle))
            ++n;
    return n;
}

} // namespace tolvane::test
