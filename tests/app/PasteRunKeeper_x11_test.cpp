// The keeper scripts/perf leaves behind to hold the user's clipboard after a paste run: it ends
// once the X server names another owner of the CLIPBOARD, however the new owner stamped its claim.
#include "support/WaitUntil.h"
#include "support/XClients.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolvane;
using test::waitUntil;

namespace {

TEST(PasteRunKeeper, EndsOnceAnotherClientOwnsTheClipboardWhateverItsClaimsStamp)
{
    QTemporaryDir scratch;
    const QString kept = scratch.filePath("kept.txt");
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("what the user had copied");
    }
    // Stamped at the keeper's own claim, the server hands the selection over all the same.
    for (const auto stamp : { test::XClipboardClaim::Stamp::ownersClaim, test::XClipboardClaim::Stamp::later }) {
        SCOPED_TRACE(stamp == test::XClipboardClaim::Stamp::ownersClaim ? "at the keeper's claim" : "later");
        QProcess keeper;
        keeper.start(TOLVANE_TEST_WINDOW, { "keep", "text/plain", kept });
        ASSERT_TRUE(waitUntil([&] { return keeper.canReadLine() && keeper.readLine().trimmed() == "offered"; }, 15000))
            << keeper.readAllStandardError().toStdString();

        test::XClipboardClaim copy;
        ASSERT_TRUE(copy.take(stamp));
        EXPECT_TRUE(keeper.waitForFinished(15000)) << "the keeper still runs with the clipboard another client's";
        EXPECT_EQ(keeper.exitStatus(), QProcess::NormalExit);
        if (keeper.state() != QProcess::NotRunning) {
            keeper.kill();
            keeper.waitForFinished();
        }
    }
}

} // namespace
