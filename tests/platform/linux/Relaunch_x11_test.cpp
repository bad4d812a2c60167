#include "input/ModifierFlags.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11HotKeyRegistry.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// An earlier instance of the app: another X client that holds Alt+Space and exits after a while.
const char* predecessorScript = R"(
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(b"space"))
x.XGrabKey(d, code, 8, x.XDefaultRootWindow(d), 1, 1, 1)  # Mod1 (Alt)
x.XSync(d, 0)
print("holding", flush=True)
time.sleep(float(sys.argv[1]))
)";

constexpr std::uint32_t spaceKey = 49;

} // namespace

// X11 refuses a grab that another live client holds, so a relaunched instance waits for the one
// it replaces before it registers the session chord.
TEST(Relaunch, TheNewInstanceRegistersTheSessionChordOnceTheOldOneHasExited)
{
    QProcess predecessor;
    predecessor.start("python3", { "-c", predecessorScript, "3" });
    ASSERT_TRUE(predecessor.waitForReadyRead(30000));
    ASSERT_EQ(predecessor.readAllStandardOutput().trimmed(), "holding");

    X11HotKeyRegistry registry(std::make_shared<SystemClock>());
    const HotKeyRegistry::HotKeyID session { HotKeyRegistry::appSignature, HotKeyRegistry::sessionId };
    EXPECT_FALSE(registry.registerHotKey(spaceKey, CarbonModifiers::option, session).has_value())
        << "the old instance's grab should be refused while it runs";

    LinuxWorkspace relaunched("tolvane", LinuxWorkspace::relaunchArguments({}, pid_t(predecessor.processId())));
    relaunched.waitForRelaunchedPredecessor(20000);
    EXPECT_TRUE(registry.registerHotKey(spaceKey, CarbonModifiers::option, session).has_value());
    predecessor.waitForFinished();
}
