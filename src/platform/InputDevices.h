#pragma once

#include <QCoroTask>
#include <QFuture>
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

    // What a question asked of the system brought back. Not answered: the system gave no answer
    // within the question's bound, or was already known not to answer.
    template <typename T>
    struct Read {
        bool answered = false;
        T value {};
    };
    // How a write went: the system did it, refused it (a device that is gone), or gave no answer
    // within the bound, in which case it may still carry it out once it answers again.
    enum class Write { done, refused, noAnswer };

    using QObject::QObject;
    ~InputDevices() override = default;

    // Every device in the system's own order, asked of the system now: it may wait on it.
    virtual std::vector<Device> devices() = 0;
    // The devices as last seen, without waiting on the system: what a window shows. A fresh look
    // is asked for meanwhile, and told through changed() when it differs. By default devices().
    virtual std::vector<Device> knownDevices() { return devices(); }
    // Asks the system afresh without holding the caller's thread; a system last found not to
    // answer is asked again within the same bound. A system that cannot tell answers ready.
    virtual QCoro::Task<InputCheck> checkInput() { co_return InputCheck::ready; }
    // Starts following the devices ahead of the first reader. Nothing where nothing is to follow.
    virtual void startWatching() { }

    // What a session changes and puts back. Asked on the GUI thread, never holding it: each
    // future finishes once the system answers, or unanswered after a short bound (at once while
    // the system is known not to answer). Answers come in the order asked.
    virtual QFuture<Read<std::vector<Device>>> askDevices() = 0;
    // The default input; an answered none when the system has no default.
    virtual QFuture<Read<std::optional<QString>>> askDefaultInput() = 0;
    // 0…1 where 1 is the device's nominal full level; an answered none when the device has no
    // such volume (or is gone).
    virtual QFuture<Read<std::optional<float>>> askVolume(const QString& uid, int element) = 0;
    virtual QFuture<Write> setDefaultInput(const QString& uid) = 0;
    virtual QFuture<Write> setVolume(const QString& uid, int element, float value) = 0;

Q_SIGNALS:
    // On the GUI thread, once per burst: a device came or went, or the default input moved.
    // Readers ask devices() again; nothing is carried along.
    void changed();
    // On the GUI thread: the system answers again after it was found not answering (or gone).
    void answersAgain();
};

} // namespace tolvane
