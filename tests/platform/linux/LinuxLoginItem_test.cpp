#include "app/AppError.h"
#include "platform/linux/LinuxLoginItem.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(LinuxLoginItem, TheAutostartEntryIsCreatedAndRemoved)
{
    const QString expectedPath = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/autostart/com.halvorn.Scrivolt.desktop";
    EXPECT_EQ(LinuxLoginItem::entryPath(), expectedPath);

    LinuxLoginItem item("/opt/tolvane dir/bin/tol\"vane");
    EXPECT_FALSE(item.isRegistered());
    EXPECT_NO_THROW(item.setEnabled(false)); // not registered: nothing to do

    item.setEnabled(true);
    ASSERT_TRUE(item.isRegistered());
    QFile file(expectedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // One quoted argument; the quote inside is escaped for the Exec key and then for the file.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/tolvane dir/bin/tol\\\\\"vane\"\n")) << entry.toStdString();

    item.setEnabled(true); // again: still one entry
    EXPECT_TRUE(item.isRegistered());
    item.setEnabled(false);
    EXPECT_FALSE(item.isRegistered());
    EXPECT_FALSE(QFile::exists(expectedPath));
}

TEST(LinuxLoginItem, AFailureIsThrown)
{
    // The autostart folder's place is taken by a file: the entry cannot be written.
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    QFile blocker(config + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LinuxLoginItem item("/usr/bin/tolvane");
    EXPECT_THROW(item.setEnabled(true), AppError);
    EXPECT_FALSE(item.isRegistered());
}
