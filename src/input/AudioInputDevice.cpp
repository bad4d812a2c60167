#include "input/AudioInputDevice.h"

#include "app/Logger.h"
#include "platform/InputDevices.h"
#include "platform/Platform.h"
#include "platform/UserDefaults.h"

#include <QCollator>
#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

namespace tolvane {

namespace {

InputDevices* devices()
{
    return Platform::isInstalled() ? Platform::current().inputDevices.get() : nullptr;
}

UserDefaults* store()
{
    return Platform::isInstalled() ? Platform::current().defaults.get() : nullptr;
}

// Written before the system is changed: a crash right after the change still finds it.
void keep(const QString& key, const QVariantMap& value)
{
    if (UserDefaults* defaults = store())
        defaults->set(key, value);
}

void forget(const QString& key)
{
    if (UserDefaults* defaults = store(); defaults && defaults->contains(key))
        defaults->remove(key);
}

using Write = InputDevices::Write;

// What a session changed and is still to put back, process-wide; touched on the GUI thread only.
// A late change is one a restore could not put back for want of an answer (or one a run before
// left): it is put back only where the system still shows it.
struct Remembered {
    struct Switch {
        QString previous;
        QString session;
        bool late = false;
    };
    struct Raise {
        QString uid;
        int element = 0;
        float before = 0;
        bool late = false;
    };
    std::optional<Switch> switched;
    std::optional<Raise> raised;
    QMetaObject::Connection retry; // the late put-back, when the system answers again
    QFuture<void> lastChange = QtFuture::makeReadyFuture();
};

Remembered& remembered()
{
    static Remembered state;
    return state;
}

// One change of the system's input at a time: each waits for the one asked before it, so a
// start's switch never overtakes the put-back of the session before.
class Turn {
public:
    Turn() : m_previous(std::exchange(remembered().lastChange, m_done->future())) { }
    ~Turn() { m_done->finish(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    QFuture<void> previous() const { return m_previous; }

private:
    std::shared_ptr<QPromise<void>> m_done = [] {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        return promise;
    }();
    QFuture<void> m_previous;
};

void forgetSwitch()
{
    remembered().switched.reset();
    forget(AudioInputDevice::switchedDefaultKey);
}

void forgetRaise()
{
    remembered().raised.reset();
    forget(AudioInputDevice::raisedVolumeKey);
}

bool listed(const std::vector<InputDevices::Device>& all, const QString& uid)
{
    return std::any_of(all.begin(), all.end(), [&](const auto& device) { return device.uid == uid; });
}

QCoro::Task<> putBackLate(QPointer<InputDevices> system);

// Waits for the system to answer again while something is still to be put back.
void retryWhenAnswering(InputDevices* system)
{
    auto& state = remembered();
    const bool pending = state.switched || state.raised;
    if (!pending || !system) {
        QObject::disconnect(state.retry);
        state.retry = {};
        return;
    }
    if (state.retry)
        return;
    QPointer<InputDevices> guarded = system;
    state.retry = QObject::connect(system, &InputDevices::answersAgain, system, [guarded] {
        [](QPointer<InputDevices> system) -> QCoro::Task<> {
            Turn turn;
            QFuture<void> before = turn.previous();
            co_await before;
            QCoro::Task<> puttingBack = putBackLate(system);
            co_await std::move(puttingBack);
        }(guarded);
    });
}

// Puts back what the system still shows of a late change, and forgets what it no longer shows.
// Kept: what the system gave no answer about.
QCoro::Task<> putBackLate(QPointer<InputDevices> system)
{
    auto& state = remembered();
    if (state.raised && system) {
        const Remembered::Raise raised = *state.raised;
        QFuture<InputDevices::Read<std::optional<float>>> reading = system->askVolume(raised.uid, raised.element);
        const auto now = co_await reading;
        if (system && now.answered) {
            Write result = Write::refused;
            if (now.value && std::abs(*now.value - AudioInputDevice::kRaisedVolume) < 0.005f) {
                QFuture<Write> writing = system->setVolume(raised.uid, raised.element, raised.before);
                result = co_await writing;
            }
            if (result != Write::noAnswer)
                forgetRaise();
        }
    }
    if (state.switched && system) {
        const Remembered::Switch switched = *state.switched;
        QFuture<InputDevices::Read<std::optional<QString>>> reading = system->askDefaultInput();
        const auto now = co_await reading;
        if (system && now.answered) {
            Write result = Write::refused;
            if (now.value == switched.session) {
                QFuture<InputDevices::Read<std::vector<InputDevices::Device>>> listing = system->askDevices();
                const auto all = co_await listing;
                if (!system || !all.answered)
                    result = Write::noAnswer;
                else if (listed(all.value, switched.previous)) {
                    QFuture<Write> writing = system->setDefaultInput(switched.previous);
                    result = co_await writing;
                }
            }
            if (result != Write::noAnswer)
                forgetSwitch();
        }
    }
    retryWhenAnswering(system);
}

// Loads what the user defaults still hold of a session of an earlier run; values that cannot
// have been written by a session are dropped.
void loadLeftChanges()
{
    UserDefaults* defaults = store();
    auto& state = remembered();
    if (!defaults)
        return;
    if (const auto raised = defaults->typedDictionary(AudioInputDevice::raisedVolumeKey); raised && !state.raised) {
        const QString device = raised->value(QStringLiteral("device")).toString();
        const int element = raised->value(QStringLiteral("element")).toInt();
        const double before = raised->value(QStringLiteral("volume")).toDouble();
        if (!device.isEmpty() && element >= 0 && std::isfinite(before) && before >= 0 && before < AudioInputDevice::kRaisedVolume)
            state.raised = Remembered::Raise { device, element, float(before), true };
        else
            defaults->remove(AudioInputDevice::raisedVolumeKey);
    }
    if (const auto switched = defaults->typedDictionary(AudioInputDevice::switchedDefaultKey); switched && !state.switched) {
        const QString previous = switched->value(QStringLiteral("previous")).toString();
        const QString session = switched->value(QStringLiteral("session")).toString();
        if (!previous.isEmpty() && !session.isEmpty())
            state.switched = Remembered::Switch { previous, session, true };
        else
            defaults->remove(AudioInputDevice::switchedDefaultKey);
    }
}

std::vector<AudioInputDevice> inputsOf(const std::vector<InputDevices::Device>& all)
{
    std::vector<AudioInputDevice> result;
    for (const auto& device : all) {
        if (device.inputChannels <= 0 || device.uid.isEmpty())
            continue;
        result.push_back({ device.uid, device.name.value_or(device.uid) });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(),
        [&](const auto& a, const auto& b) { return collator.compare(a.name, b.name) < 0; });
    return result;
}

} // namespace

std::vector<AudioInputDevice> AudioInputDevice::inputDevices()
{
    InputDevices* system = devices();
    return system ? inputsOf(system->devices()) : std::vector<AudioInputDevice> {};
}

std::vector<AudioInputDevice> AudioInputDevice::knownInputDevices()
{
    InputDevices* system = devices();
    return system ? inputsOf(system->knownDevices()) : std::vector<AudioInputDevice> {};
}

void AudioInputDevice::startWatching()
{
    if (InputDevices* system = devices())
        system->startWatching();
}

QCoro::Task<std::optional<QString>> AudioInputDevice::missingInput()
{
    InputDevices* system = devices();
    if (!system)
        co_return std::nullopt;
    QCoro::Task<InputDevices::InputCheck> checking = system->checkInput();
    switch (co_await std::move(checking)) {
    case InputDevices::InputCheck::ready:
        break;
    case InputDevices::InputCheck::noMicrophone:
        co_return noMicrophoneSentence;
    case InputDevices::InputCheck::serverNotAnswering:
        co_return serverNotAnsweringSentence;
    }
    co_return std::nullopt;
}

void AudioInputDevice::observeChanges(QObject* context, std::function<void()> changed)
{
    if (InputDevices* system = devices())
        QObject::connect(system, &InputDevices::changed, context, std::move(changed));
}

QCoro::Task<> AudioInputDevice::applySessionInput(QString uid, bool raiseVolume)
{
    Turn turn;
    QFuture<void> before = turn.previous();
    co_await before;
    QPointer<InputDevices> system = devices();
    if (!system)
        co_return;
    auto& state = remembered();
    if (state.switched || state.raised) {
        QCoro::Task<> puttingBack = putBackLate(system);
        co_await std::move(puttingBack);
        if (state.switched || state.raised) {
            // Changing more now would stack this session's change on one not yet undone.
            logs::audio.info(QStringLiteral("A change of an earlier session's input is still to be put back: the input is left as it is"));
            co_return;
        }
    }
    if (!uid.isEmpty() && system) {
        QFuture<InputDevices::Read<std::vector<InputDevices::Device>>> listing = system->askDevices();
        const auto all = co_await listing;
        // A system that does not answer is left alone: the recorder's start says why.
        if (!system || !all.answered)
            co_return;
        if (listed(all.value, uid)) {
            QFuture<InputDevices::Read<std::optional<QString>>> reading = system->askDefaultInput();
            const auto current = co_await reading;
            if (!system || !current.answered)
                co_return;
            if (!current.value || *current.value != uid) {
                // An unreadable default is remembered as none: nothing to set back.
                if (current.value) {
                    keep(switchedDefaultKey, { { QStringLiteral("previous"), *current.value }, { QStringLiteral("session"), uid } });
                    state.switched = Remembered::Switch { *current.value, uid };
                }
                // Remembered whatever comes of it: the restore puts the default back in any case.
                QFuture<Write> switching = system->setDefaultInput(uid);
                co_await switching;
            }
        }
    }
    if (!raiseVolume || !system)
        co_return;
    QFuture<InputDevices::Read<std::optional<QString>>> reading = system->askDefaultInput();
    const auto device = co_await reading;
    if (!system || !device.answered || !device.value)
        co_return;
    int element = 0;
    QFuture<InputDevices::Read<std::optional<float>>> asking = system->askVolume(*device.value, 0);
    auto volume = co_await asking;
    if (system && volume.answered && !volume.value) {
        element = 1;
        asking = system->askVolume(*device.value, 1);
        volume = co_await asking;
    }
    if (!system || !volume.answered || !volume.value || *volume.value >= kRaisedVolume)
        co_return;
    keep(raisedVolumeKey, { { QStringLiteral("device"), *device.value }, { QStringLiteral("element"), element },
                              { QStringLiteral("volume"), double(*volume.value) } });
    state.raised = Remembered::Raise { *device.value, element, *volume.value };
    QFuture<Write> raising = system->setVolume(*device.value, element, kRaisedVolume);
    co_await raising;
}

QCoro::Task<> AudioInputDevice::restoreSessionInput()
{
    Turn turn;
    QFuture<void> before = turn.previous();
    co_await before;
    QPointer<InputDevices> system = devices();
    auto& state = remembered();
    // The session's own changes are put back as they are, once; what the system does not answer
    // becomes late. Changes late already are put back where the system still shows them.
    if (state.raised && !state.raised->late) {
        const Remembered::Raise raised = *state.raised;
        Write result = Write::refused;
        if (system) {
            QFuture<Write> writing = system->setVolume(raised.uid, raised.element, raised.before);
            result = co_await writing;
        }
        if (result == Write::noAnswer && state.raised)
            state.raised->late = true;
        else
            forgetRaise();
    }
    if (state.switched && !state.switched->late) {
        const Remembered::Switch switched = *state.switched;
        Write result = Write::refused;
        if (system) {
            QFuture<Write> writing = system->setDefaultInput(switched.previous);
            result = co_await writing;
        }
        if (result == Write::noAnswer && state.switched)
            state.switched->late = true;
        else
            forgetSwitch();
    }
    if ((state.raised && state.raised->late) || (state.switched && state.switched->late)) {
        logs::audio.error(QStringLiteral("The session's input could not be put back yet: the audio server did not answer"));
        if (system)
            retryWhenAnswering(system);
    }
}

void AudioInputDevice::restoreSessionInputBeforeExit(std::chrono::milliseconds bound)
{
    InputDevices* system = devices();
    auto& state = remembered();
    std::optional<QFuture<Write>> raising;
    std::optional<QFuture<Write>> switching;
    // Late changes stay in the user defaults for the next launch.
    if (state.raised && !state.raised->late) {
        if (system)
            raising = system->setVolume(state.raised->uid, state.raised->element, state.raised->before);
        else
            forgetRaise();
    }
    if (state.switched && !state.switched->late) {
        if (system)
            switching = system->setDefaultInput(state.switched->previous);
        else
            forgetSwitch();
    }
    // The answers come on the audio server's own thread; the event loop has ended.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto pending = [&] { return (raising && !raising->isFinished()) || (switching && !switching->isFinished()); };
    while (pending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto took = [](const std::optional<QFuture<Write>>& write) {
        return write && write->isFinished() && write->result() != Write::noAnswer;
    };
    if (took(raising))
        forgetRaise();
    else if (raising && state.raised)
        state.raised->late = true;
    if (took(switching))
        forgetSwitch();
    else if (switching && state.switched)
        state.switched->late = true;
}

QCoro::Task<> AudioInputDevice::restoreInterruptedSessionInput()
{
    Turn turn;
    QFuture<void> before = turn.previous();
    co_await before;
    loadLeftChanges();
    auto& state = remembered();
    QPointer<InputDevices> system = devices();
    if (!system || (!state.switched && !state.raised))
        co_return;
    // At launch the system may not be reached yet: the check waits for its first answer.
    QCoro::Task<InputDevices::InputCheck> checking = system->checkInput();
    co_await std::move(checking);
    QCoro::Task<> puttingBack = putBackLate(system);
    co_await std::move(puttingBack);
}

bool AudioInputDevice::hasChangesToPutBack()
{
    return remembered().switched || remembered().raised;
}

} // namespace tolvane
