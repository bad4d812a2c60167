/*
 * Answers questions about microphones and changes the default input and volumes by one of two
 * routes. Where ensureWatch() succeeds, a single PulseSourceWatch kept in m_watch serves them and
 * its signals are passed on as this object's own. Otherwise a method opens a PulseClient for that
 * one call and hands back a future that is already finished. Both routes share the same volume
 * arithmetic, so an element means the same on either.
 */
#include "platform/linux/LinuxInputDevices.h"

#include "platform/linux/PulseClient.h"
#include "platform/linux/PulseSourceWatch.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaMethod>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace tolvane {

LinuxInputDevices::LinuxInputDevices(QObject* parent) : InputDevices(parent) { }

LinuxInputDevices::~LinuxInputDevices() = default;

void LinuxInputDevices::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&InputDevices::changed))
        ensureWatch();
}

bool LinuxInputDevices::ensureWatch()
{
    if (m_watch)
        return true;
    // The watch's timer and its reports belong to the GUI thread.
    QCoreApplication* app = QCoreApplication::instance();
    // Needs an application object, a caller on its thread, and this object living there too;
    // otherwise no watch is made and callers take the direct route.
    if (!app || QThread::currentThread() != app->thread() || thread() != app->thread())
        return false;
    m_watch = std::make_unique<PulseSourceWatch>();
    connect(m_watch.get(), &PulseSourceWatch::changed, this, &InputDevices::changed);
    connect(m_watch.get(), &PulseSourceWatch::answersAgain, this, &InputDevices::answersAgain);
    return true;
}

std::vector<InputDevices::Device> LinuxInputDevices::knownDevices()
{
    if (!ensureWatch())
        return devices();
    m_watch->lookAgain();
    return m_watch->microphones();
}

QCoro::Task<InputDevices::InputCheck> LinuxInputDevices::checkInput()
{
    // This route can tell only an empty list from a filled one, so it never reports
    // serverNotAnswering.
    if (!ensureWatch())
        co_return devices().empty() ? InputCheck::noMicrophone : InputCheck::ready;
    QFuture<PulseSourceWatch::Verdict> asked = m_watch->check();
    // Nothing of this object is touched after the wait: it may be gone by then.
    switch (co_await asked) {
    case PulseSourceWatch::Verdict::microphones:
        co_return InputCheck::ready;
    case PulseSourceWatch::Verdict::noMicrophone:
        co_return InputCheck::noMicrophone;
    case PulseSourceWatch::Verdict::notAnswering:
        break;
    }
    co_return InputCheck::serverNotAnswering;
}

std::vector<InputDevices::Device> LinuxInputDevices::devices()
{
    PulseClient pulse;
    std::vector<Device> result;
    for (const auto& source : pulse.sources()) {
        Device device;
        device.uid = QString::fromUtf8(source.name);
        // Without a description the name keeps the value Device starts with; the uid still
        // identifies the source.
        if (!source.description.isEmpty())
            device.name = source.description;
        device.inputChannels = source.channels;
        result.push_back(device);
    }
    return result;
}

namespace {

using Volumes = std::vector<quint32>;

// Element 0 is the loudest channel, elements 1… the channels.
std::optional<float> elementVolume(const Volumes& volumes, int element)
{
    // Channel elements count from 1, so an element equal to the size is valid: with two channels
    // 0, 1 and 2 pass, and 3 gives no value.
    if (volumes.empty() || element < 0 || size_t(element) > volumes.size())
        return std::nullopt;
    const quint32 raw = element == 0 ? *std::max_element(volumes.begin(), volumes.end()) : volumes[size_t(element - 1)];
    return float(double(raw) / PulseClient::kNormalVolume);
}

// Works on its own copy of the volumes and returns it, so nothing reaches the server until the
// caller writes the result.
std::optional<Volumes> withElementVolume(Volumes volumes, int element, float value)
{
    if (volumes.empty() || element < 0 || size_t(element) > volumes.size())
        return std::nullopt;
    // Negative values become 0; there is no upper limit here, so a value above 1.0 goes beyond the
    // normal volume.
    const quint32 raw = quint32(std::lround(std::max(0.0f, value) * double(PulseClient::kNormalVolume)));
    if (element == 0) {
        // Keep the balance between channels: scale so that the loudest reads the new value.
        const quint32 loudest = *std::max_element(volumes.begin(), volumes.end());
        // With channels 100 and 50 and a new raw value of 60, the result is 60 and 30. The product
        // is taken as a double because two 32-bit volumes could overflow. If every channel is 0
        // there is no balance to keep and the division would be by zero, so each gets the new
        // value.
        for (auto& v : volumes)
            v = loudest == 0 ? raw : quint32(std::lround(double(v) * raw / loudest));
    } else {
        volumes[size_t(element - 1)] = raw;
    }
    return volumes;
}

InputDevices::Write written(bool connected, bool done)
{
    if (done)
        return InputDevices::Write::done;
    return connected ? InputDevices::Write::refused : InputDevices::Write::noAnswer;
}

} // namespace

QFuture<InputDevices::Read<std::vector<InputDevices::Device>>> LinuxInputDevices::askDevices()
{
    if (ensureWatch())
        return m_watch->askMicrophones();
    PulseClient pulse;
    // An unanswered Read keeps a lost server distinct from a server that has no microphones.
    if (!pulse.isConnected())
        return QtFuture::makeReadyFuture(Read<std::vector<Device>> {});
    return QtFuture::makeReadyFuture(Read<std::vector<Device>> { true, devices() });
}

QFuture<InputDevices::Read<std::optional<QString>>> LinuxInputDevices::askDefaultInput()
{
    auto toUid = [](const std::optional<QByteArray>& name) {
        return name ? std::optional(QString::fromUtf8(*name)) : std::nullopt;
    };
    if (ensureWatch()) {
        // The continuation may run after this method has returned, so it holds a copy of toUid and
        // uses nothing of this object.
        return m_watch->askDefaultSource().then(QtFuture::Launch::Sync,
            [toUid](const PulseSourceWatch::Read<std::optional<QByteArray>>& read) {
                return Read<std::optional<QString>> { read.answered, toUid(read.value) };
            });
    }
    PulseClient pulse;
    return QtFuture::makeReadyFuture(Read<std::optional<QString>> { pulse.isConnected(), toUid(pulse.defaultSourceName()) });
}

QFuture<InputDevices::Read<std::optional<float>>> LinuxInputDevices::askVolume(const QString& uid, int element)
{
    if (ensureWatch()) {
        return m_watch->askSourceVolumes(uid.toUtf8()).then(QtFuture::Launch::Sync,
            [element](const PulseSourceWatch::Read<std::optional<Volumes>>& read) {
                return Read<std::optional<float>> { read.answered, read.value ? elementVolume(*read.value, element) : std::nullopt };
            });
    }
    PulseClient pulse;
    const auto source = pulse.source(uid.toUtf8());
    return QtFuture::makeReadyFuture(
        Read<std::optional<float>> { pulse.isConnected(), source ? elementVolume(source->volumes, element) : std::nullopt });
}

QFuture<InputDevices::Write> LinuxInputDevices::setDefaultInput(const QString& uid)
{
    if (ensureWatch())
        return m_watch->setDefaultSource(uid.toUtf8());
    PulseClient pulse;
    const bool done = pulse.setDefaultSource(uid.toUtf8());
    // The connection is checked after the attempt, so one lost during the call counts as noAnswer,
    // not refused.
    return QtFuture::makeReadyFuture(written(pulse.isConnected(), done));
}

QFuture<InputDevices::Write> LinuxInputDevices::setVolume(const QString& uid, int element, float value)
{
    auto change = [element, value](const Volumes& volumes) { return withElementVolume(volumes, element, value); };
    if (ensureWatch())
        return m_watch->changeSourceVolumes(uid.toUtf8(), change);
    PulseClient pulse;
    const QByteArray name = uid.toUtf8();
    const auto source = pulse.source(name);
    // An unknown source or an element out of range leaves this empty: nothing is written, and a
    // connected server gives refused.
    const auto next = source ? change(source->volumes) : std::nullopt;
    const bool done = next && pulse.setSourceVolumes(name, *next);
    return QtFuture::makeReadyFuture(written(pulse.isConnected(), done));
}

} // namespace tolvane
