#include "platform/linux/LinuxPermissionProbes.h"

#include "app/Logger.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvane {

namespace {

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// A display connection for one probe; closed when it goes out of scope.
class ProbeDisplay {
public:
    ProbeDisplay() : m_display(XOpenDisplay(nullptr)) { }
    ~ProbeDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }

    bool hasExtension(const char* name) const
    {
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(m_display, name, &opcode, &event, &error);
    }

private:
    Display* m_display;
};

bool inputExtensionsReachable()
{
    ProbeDisplay display;
    return display.get() && display.hasExtension("XTEST") && display.hasExtension("XInputExtension");
}

} // namespace

bool LinuxPermissionProbes::accessibility() { return inputExtensionsReachable(); }
bool LinuxPermissionProbes::inputMonitoring() { return inputExtensionsReachable(); }

bool LinuxPermissionProbes::screenRecording()
{
    ProbeDisplay display;
    if (!display.get())
        return false;
    // A refused read is an X error; keep it from reaching the default handler, which exits.
    auto* previous = XSetErrorHandler(ignoreXError);
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (!image)
        return false;
    XDestroyImage(image);
    return true;
}

MicrophoneAccess LinuxPermissionProbes::microphone()
{
    // No desktop here asks the user for the microphone: a missing one is told when a session
    // starts, and the audio server is never asked from here (its probes held the GUI thread).
    return MicrophoneAccess::authorized;
}

QCoro::Task<bool> LinuxPermissionProbes::requestMicrophoneAccess()
{
    co_return true;
}

void LinuxPermissionProbes::openPrivacyPane(PrivacyPane pane)
{
    const char* name = pane == PrivacyPane::accessibility ? "Privacy_Accessibility"
        : pane == PrivacyPane::microphone                ? "Privacy_Microphone"
                                                         : "Privacy_ScreenCapture";
    logs::app.info(QStringLiteral("No privacy settings pane to open on this desktop (%1)").arg(QLatin1String(name)));
}

} // namespace tolvane
