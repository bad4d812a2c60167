#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

// The system's audio devices, its default input and the devices' input volumes. Devices are
// named by their persistent UID. Volume elements: 0 is the device's main volume, 1… its channels.
class InputDevices : public QObject {
    Q_OBJECT
public:
    struct Device {
        QString uid;
        std::optional<QString> name; // none when it cannot be read
        int inputChannels = 0;
    };

    // Whether a session could record now.
    enum class InputCheck { ready, noMicrophone, serverNotAnswering };

    using QObject::QObject;
    ~InputDevices() override = default;

    // Every device in the system's own order, asked of the system now: it may wait on it.
    virtual std::vector<Device> devices() = 0;
    // The devices as last seen, without waiting on the system: what a window shows. A fresh look
    // is asked for meanwhile, and told through changed() when it differs. By default devices().
    virtual std::vector<Device> knownDevices() { return devices(); }
    // Asks the system afresh without holding the caller's thread; a system already found not to
    // answer is not waited for again. A system that cannot tell answers ready.
    virtual QCoro::Task<InputCheck> checkInput() { co_return InputCheck::ready; }
    // Starts following the devices ahead of the first reader. Nothing where nothing is to follow.
    virtual void startWatching() { }
    virtual std::optional<QString> defaultInput() = 0;
    // Results of the writes are not reported: callers treat them as done.
    virtual void setDefaultInput(const QString& uid) = 0;
    virtual bool hasVolume(const QString& uid, int element) = 0;
    // 0…1 where 1 is the device's nominal full level.
    virtual std::optional<float> volume(const QString& uid, int element) = 0;
    virtual void setVolume(const QString& uid, int element, float value) = 0;

Q_SIGNALS:
    // On the GUI thread, once per burst: a device came or went, or the default input moved.
    // Readers ask devices() again; nothing is carried along.
    void changed();
};

} // namespace tolvane
