#include "support/Services.h"

#include <gtest/gtest.h>

using namespace tolvane::test;

// The test main gives every secrets test process a D-Bus session with a Secret Service on it.
TEST(TestServices, EachSecretsTestGetsASecretService)
{
    QByteArray reply;
    const int code = runCommand({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets" },
        {}, &reply);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reply.contains("boolean true")) << reply.constData();
}
