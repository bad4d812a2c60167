#pragma once

#include <memory>

namespace tolvane {

inline constexpr const char* kBundleIdentifier = "com.halvorn.Scrivolt";

class UserDefaults;
class Clock;
class Pasteboard;
class HotKeyRegistry;
class EventTap;
class AudioInput;
class AudioFileWriter;
class AudioProcessing;
class InputDevices;
class ScreenCapture;
class FocusedElementProbe;
class PermissionProbes;
class Keychain;
class LoginItem;
class Workspace;
class Updater;
class KeyPoster;
class AudioOutput;
class WhisperEngine;
class ParakeetEngine;
class Displays;
class DesktopSettings;
class Alerts;
class ShareableContentSource;
class Compositor;
class TrayAppearance;
class PointerWatch;
class EventLoopWatch;

// Everything the app asks of the operating system. main() builds the Linux one; tests build one
// of doubles. A member may be null where nothing in the process needs it.
struct Platform {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<HotKeyRegistry> hotKeys;
    std::shared_ptr<EventTap> eventTap;
    std::shared_ptr<AudioInput> audioInput;
    std::shared_ptr<AudioFileWriter> audioFileWriter;
    std::shared_ptr<AudioProcessing> audioProcessing;
    std::shared_ptr<InputDevices> inputDevices;
    std::shared_ptr<ScreenCapture> screenCapture;
    std::shared_ptr<FocusedElementProbe> focusProbe;
    std::shared_ptr<PermissionProbes> permissions;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Updater> updater;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<AudioOutput> audioOutput;
    std::shared_ptr<WhisperEngine> whisper;
    std::shared_ptr<ParakeetEngine> parakeet;
    std::shared_ptr<Displays> displays;
    std::shared_ptr<DesktopSettings> desktopSettings;
    std::shared_ptr<Alerts> alerts;
    std::shared_ptr<ShareableContentSource> shareableContent;
    std::shared_ptr<Compositor> compositor;
    std::shared_ptr<TrayAppearance> trayAppearance;
    std::shared_ptr<PointerWatch> pointerWatch;
    std::shared_ptr<EventLoopWatch> eventLoopWatch;

    // The installed platform. Installing replaces the previous one (tests do this per case).
    static Platform& current();
    static void install(std::shared_ptr<Platform> platform);
    static bool isInstalled();
};

// True while the process only hosts an automated test run (the environment variable
// XCTestConfigurationFilePath is set): no keychain reads, no synthetic input, no relaunch.
bool isAutomatedTestRun();

} // namespace tolvane
