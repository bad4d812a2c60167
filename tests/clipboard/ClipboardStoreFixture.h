/*
 * Gives clipboard tests a history store on a temporary folder, with helpers that write input files
 * and read back what the store saved. Stores write their index through a queue shared by all of
 * them, so the fixture drains it before it reads the index and before the folder goes away. The
 * fixture owns the settings that its stores point to, so a store must not outlive it.
 */
#pragma once

#include "app/AppSettings.h"
#include "clipboard/ClipboardFingerprint.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>

namespace tolvane::test {

// PNG bytes of a plain picture; the colour makes pictures of one size differ.
inline QByteArray pngBytes(int width, int height, QRgb color = 0xff3366cc)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT returns from this helper only, which must return void for that; the calling
    // test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Waits for a future whose continuation runs on this thread's event loop.
template <typename T>
T awaitFuture(QFuture<T> future)
{
    // Blocking here would keep the continuation from running, so events are processed in turns of
    // up to 10 ms. There is no time limit: a future that never finishes hangs the test.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

// A store on a fresh folder, a manual wall clock at 2025-03-14 12:00:00 UTC and settings of its own.
class ClipboardStoreTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        clock().setWall(QDateTime(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC));
        settings = std::make_unique<AppSettings>(*platform().defaults);
        // Only names the folder; it is not created here.
        folder = scratch.path() + "/ClipboardHistory";
    }

    void TearDown() override
    {
        // A write still queued could otherwise run after the temporary folder is removed, or
        // during the next test.
        ClipboardHistoryStore::persistQueue().drain();
        PlatformTest::TearDown();
    }

    std::unique_ptr<ClipboardHistoryStore> open()
    {
        // Each call makes another store on the same folder, so a test can reopen a history.
        return std::make_unique<ClipboardHistoryStore>(folder, m_clock, settings.get());
    }

    QString indexPath() const { return folder + "/index.json"; }
    QString imagePath(const QString& name) const { return folder + "/images/" + name; }

    // The index as written, once every queued write is done.
    QByteArray indexBytes()
    {
        ClipboardHistoryStore::persistQueue().drain();
        return readBytes(indexPath());
    }
    // A missing or unreadable index gives an empty array.
    QJsonArray indexArray() { return QJsonDocument::fromJson(indexBytes()).array(); }
    QStringList indexTexts()
    {
        QStringList texts;
        // An entry without text adds an empty string, so the list is as long as the index.
        for (const QJsonValue& v : indexArray())
            texts << v.toObject().value("text").toString();
        return texts;
    }

    std::optional<ClipboardItem> copyText(ClipboardHistoryStore& store, const QString& text,
        const std::optional<QString>& app = std::nullopt)
    {
        return store.ingestCapture(PasteboardCapture::plainText(text), ClipboardItemSource::pasteboard, app);
    }

    // Removes its folder when the fixture is destroyed, after TearDown.
    QTemporaryDir scratch;
    QString folder;
    std::unique_ptr<AppSettings> settings;
};

inline QStringList itemTexts(const QList<ClipboardItem>& items)
{
    QStringList texts;
    for (const ClipboardItem& item : items)
        texts << item.text.value_or(QString());
    return texts;
}

} // namespace tolvane::test
