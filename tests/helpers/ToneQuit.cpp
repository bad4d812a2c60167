// Plays a session tone through the real audio output, and captures the default input if asked,
// then quits the way the app does while both run: audio tests run it many times over and read
// the exit code.
//   tolvane_tone_quit <milliseconds before quitting> [capture]
#include "input/SessionTones.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioOutput.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

using namespace tolvane;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int delay = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const bool capture = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("capture");
    auto platform = std::make_shared<Platform>();
    platform->audioOutput = std::make_shared<LinuxAudioOutput>();
    platform->audioInput = std::make_shared<LinuxAudioInput>();
    Platform::install(platform);
    if (capture) {
        try {
            platform->audioInput->start(1024, [](const AudioFormat&, const char*, qsizetype) { });
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 3;
        }
    }
    SessionTones::play(SessionTones::start, SessionTones::PlaySettings {});
    QTimer::singleShot(delay, &app, &QCoreApplication::quit);
    return app.exec();
}
