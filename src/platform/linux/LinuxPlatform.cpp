/*
 * Builds the Platform object with its Linux implementations, and turns SIGTERM and SIGINT into an
 * ordinary call from Qt's event loop. The factory is plain wiring, but some parts are handed
 * others made a few lines earlier, so the order of its assignments matters. The signal half is a
 * self-pipe: the handler writes a byte to one end of a socket pair, and a notifier on the other
 * end wakes the event loop, which runs the callback. Both functions need the QCoreApplication to
 * exist already.
 */
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11EventTap.h"

#include "platform/Clock.h"
#include "platform/linux/LinuxAudioFileWriter.h"
#include "platform/linux/LinuxAudioInput.h"
#include "platform/linux/LinuxAudioOutput.h"
#include "platform/linux/LinuxAudioProcessing.h"
#include "platform/linux/LinuxInputDevices.h"
#include "platform/UserDefaults.h"
#include "platform/linux/LinuxFocusedElementProbe.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/LinuxLoginItem.h"
#include "platform/linux/LinuxPasteboard.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "platform/linux/PortalDesktopSettings.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/MessageBoxAlerts.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/LinuxWhisperEngine.h"
#include "platform/linux/X11Compositor.h"
#include "platform/linux/X11TrayAppearance.h"
#include "platform/linux/X11PointerWatch.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11ShareableContent.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvane {

// The arguments are the whole argv, program name first: the defaults get the full list, the
// workspace only what follows the name.
std::shared_ptr<Platform> makeLinuxPlatform(const QStringList& arguments)
{
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>(UserDefaults::standardFilePath(), arguments);
    platform->clock = std::make_shared<SystemClock>();
    platform->displays = std::make_shared<X11Displays>();
    platform->desktopSettings = std::make_shared<PortalDesktopSettings>();
    platform->alerts = std::make_shared<MessageBoxAlerts>();
    platform->screenCapture = std::make_shared<X11ScreenCapture>();
    platform->shareableContent = std::make_shared<X11ShareableContent>();
    platform->compositor = std::make_shared<X11Compositor>();
    platform->trayAppearance = std::make_shared<X11TrayAppearance>();
    platform->pointerWatch = std::make_shared<X11PointerWatch>();
    platform->permissions = std::make_shared<LinuxPermissionProbes>();
    platform->pasteboard = std::make_shared<LinuxPasteboard>();
    platform->keyPoster = std::make_shared<LinuxKeyPoster>();
    platform->focusProbe = std::make_shared<LinuxFocusedElementProbe>();
    platform->loginItem = std::make_shared<LinuxLoginItem>(QCoreApplication::applicationFilePath());
    // mid(1) drops the program name, since a relaunch passes the program separately: "app --x" is
    // kept as "--x". The alerts must already be set here, or the workspace would get a null
    // pointer.
    platform->workspace = std::make_shared<LinuxWorkspace>(QCoreApplication::applicationFilePath(), arguments.mid(1),
        platform->alerts);
    platform->hotKeys = std::make_shared<X11HotKeyRegistry>(platform->clock);
    platform->audioInput = std::make_shared<LinuxAudioInput>();
    platform->audioFileWriter = std::make_shared<LinuxAudioFileWriter>();
    platform->audioProcessing = std::make_shared<LinuxAudioProcessing>();
    platform->inputDevices = std::make_shared<LinuxInputDevices>();
    platform->audioOutput = std::make_shared<LinuxAudioOutput>();
    // Shares the registry assigned above, so hotKeys has to come before eventTap, just as the
    // clock comes before hotKeys.
    platform->eventTap = std::make_shared<X11EventTap>(platform->hotKeys);
    platform->keychain = std::make_shared<LinuxKeychain>();
    platform->whisper = std::make_shared<whisper::LinuxWhisperEngine>(platform->audioProcessing);
    return platform;
}

namespace {
// The handler writes to [1] and the notifier reads from [0]. File scope, because a signal handler
// can be given no context of its own.
int signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls are allowed: write is one, while
// allocating, logging or calling into Qt is not.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void installTerminationHandler(std::function<void()> onTerminate)
{
    // The pair comes before sigaction, so the handler never sees the initial -1. If it fails,
    // nothing is installed and both signals keep the disposition they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // Owned by the application, so it and its handler go when the application does.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onTerminate] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        // Switched off before the callback, so onTerminate runs once even when a second signal
        // arrives during or after it.
        notifier->setEnabled(false);
        onTerminate();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where the kernel allows it, so
    // unrelated code sees fewer EINTR failures.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace tolvane
