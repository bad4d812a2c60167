// Plays a session tone through the real audio output, captures the default input and watches
// the input devices if asked, then quits the way the app does while all of them run: audio tests
// run it many times over and read the exit code.
//   tolvane_tone_quit <milliseconds before quitting> [capture] [watch]
#include "input/AudioInputDevice.h"
#include "input/SessionTones.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioOutput.h"
#include "platform/linux/LinuxInputDevices.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

using namespace tolvane;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int delay = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const QStringList options = app.arguments().mid(2);
    const bool capture = options.contains(QLatin1String("capture"));
    auto platform = std::make_shared<Platform>();
    platform->audioOutput = std::make_shared<LinuxAudioOutput>();
    platform->audioInput = std::make_shared<LinuxAudioInput>();
    platform->inputDevices = std::make_shared<LinuxInputDevices>();
    Platform::install(platform);
    if (options.contains(QLatin1String("watch")))
        AudioInputDevice::observeChanges(&app, [] { });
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
