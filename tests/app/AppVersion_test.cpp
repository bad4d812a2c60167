/*
 * Checks that appShortVersion() returns the Qt application's version when one is set, and "1.0.1"
 * when it is empty.
 */
#include "app/AppVersion.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tolvane;

TEST(AppVersion, FallsBackWhenTheApplicationHasNoVersion)
{
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(appShortVersion(), "1.0.1");
    QCoreApplication::setApplicationVersion("0.1.0");
    EXPECT_EQ(appShortVersion(), "0.1.0");
}
