#pragma once

#include "platform/InputDevices.h"

#include <memory>

namespace tolvane {

class PulseSourceWatch;

// Input devices are PulseAudio sources (monitors excluded), named by their source name; the
// default input is the server's default source. Element 0 of the volume is the loudest channel
// (setting it scales every channel alike), elements 1… are the channels. The server is watched
// for changed() from the first connection to that signal, the first knownDevices() or check on
// the GUI thread, or startWatching(), so a process that never asks keeps no connection open.
// knownDevices() and checkInput() are the watch's: the GUI thread never waits on the server for
// them.
class LinuxInputDevices final : public InputDevices {
    Q_OBJECT
public:
    explicit LinuxInputDevices(QObject* parent = nullptr);
    ~LinuxInputDevices() override;

    std::vector<Device> devices() override;
    std::vector<Device> knownDevices() override;
    QCoro::Task<InputCheck> checkInput() override;
    void startWatching() override { ensureWatch(); }
    std::optional<QString> defaultInput() override;
    void setDefaultInput(const QString& uid) override;
    bool hasVolume(const QString& uid, int element) override;
    std::optional<float> volume(const QString& uid, int element) override;
    void setVolume(const QString& uid, int element, float value) override;

    // The watch behind changed(); none until something connects to it.
    PulseSourceWatch* watch() const { return m_watch.get(); }

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    // Starts the watch where its reports can reach: on the GUI thread, owned there. False elsewhere.
    bool ensureWatch();

    std::unique_ptr<PulseSourceWatch> m_watch;
};

} // namespace tolvane
