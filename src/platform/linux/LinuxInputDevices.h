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
// knownDevices(), checkInput() and the session's questions and writes are the watch's: the GUI
// thread never waits on the server for them. Off the GUI thread (no watch) they are asked on a
// connection of their own and answered before they return.
class LinuxInputDevices final : public InputDevices {
    Q_OBJECT
public:
    explicit LinuxInputDevices(QObject* parent = nullptr);
    ~LinuxInputDevices() override;

    std::vector<Device> devices() override;
    std::vector<Device> knownDevices() override;
    QCoro::Task<InputCheck> checkInput() override;
    void startWatching() override { ensureWatch(); }
    QFuture<Read<std::vector<Device>>> askDevices() override;
    QFuture<Read<std::optional<QString>>> askDefaultInput() override;
    QFuture<Read<std::optional<float>>> askVolume(const QString& uid, int element) override;
    QFuture<Write> setDefaultInput(const QString& uid) override;
    QFuture<Write> setVolume(const QString& uid, int element, float value) override;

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
