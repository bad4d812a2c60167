// The main of every test executable: a private HOME and XDG folders per process, the Qt
// application (offscreen, or xcb on a private Xvfb), and the services the test kind needs.
#include "support/PrivateHome.h"
#ifdef TOLVANE_TEST_REAL
#include "support/Services.h"
#endif

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleMock(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }

    QTemporaryDir home(QDir::tempPath() + "/tolvane-test-XXXXXX");
    const QString root = home.path();
    tolvane::test::usePrivateHome(root);

    // Only executables linked with the real layer start services (see CMakeLists.txt).
#ifdef TOLVANE_TEST_REAL
    tolvane::test::Services services;
#endif
#ifdef TOLVANE_TEST_X11
    if (!services.startXvfb())
        return 2;
    qputenv("QT_QPA_PLATFORM", "xcb");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
#endif
#ifdef TOLVANE_TEST_AUDIO
    if (!services.startPulseAudio(root + "/runtime"))
        return 2;
#endif
#ifdef TOLVANE_TEST_SECRETS
    if (!services.startSecretService(root + "/runtime"))
        return 2;
#endif

    int code;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        code = RUN_ALL_TESTS();
    }
#ifdef TOLVANE_TEST_REAL
    services.stopAll();
#endif
    return code;
}
