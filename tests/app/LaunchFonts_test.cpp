/*
 * Runs the app's launch routine inside the test process and reads from its standard error whether
 * the bundled font was registered.
 */
#include "app/AppDelegate.h"

#include "design/ChromeFont.h"
#include "support/StderrCapture.h"
#include "support/TestPlatform.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tolvane;

// The launch registers the app's own fonts first, before it would stop for an automated test run.
TEST(LaunchFonts, TheLaunchRegistersTheBundledFaceAndSaysSo)
{
    auto platform = test::makeTestPlatform();
    Platform::install(platform);
    qputenv("XCTestConfigurationFilePath", "");
    test::StderrCapture err;
    AppDelegate().applicationDidFinishLaunching();
    qunsetenv("XCTestConfigurationFilePath");
    // The platform and the variable are process-wide, so both are put back before the checks,
    // where the skip can return early.
    Platform::install(nullptr);

    // Without the font file the launch still has to report the missing face, exactly once, before
    // the test skips.
    if (!QFile::exists(QStringLiteral(":/fonts/DepartureMono-Regular.otf"))) {
        EXPECT_EQ(err.count(QStringLiteral("tolvane: Departure Mono NOT available after registration")), 1) << err.text().toStdString();
        GTEST_SKIP() << "resources/fetched is missing: run scripts/setup";
    }
    EXPECT_EQ(err.count(QStringLiteral("tolvane: registered font DepartureMono-Regular.otf")), 1) << err.text().toStdString();
    EXPECT_EQ(err.count(QStringLiteral("tolvane: Departure Mono available as Departure Mono")), 1);
    EXPECT_TRUE(isChromeFaceAvailable());
}
