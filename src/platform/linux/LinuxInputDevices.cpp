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
    if (!app || QThread::currentThread() != app->thread() || thread() != app->thread())
        return false;
    m_watch = std::make_unique<PulseSourceWatch>();
    connect(m_watch.get(), &PulseSourceWatch::changed, this, &InputDevices::changed);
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
        if (!source.description.isEmpty())
            device.name = source.description;
        device.inputChannels = source.channels;
        result.push_back(device);
    }
    return result;
}

std::optional<QString> LinuxInputDevices::defaultInput()
{
    PulseClient pulse;
    const auto name = pulse.defaultSourceName();
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(*name);
}

void LinuxInputDevices::setDefaultInput(const QString& uid)
{
    PulseClient pulse;
    pulse.setDefaultSource(uid.toUtf8());
}

bool LinuxInputDevices::hasVolume(const QString& uid, int element)
{
    PulseClient pulse;
    const auto source = pulse.source(uid.toUtf8());
    return source && element >= 0 && size_t(element) <= source->volumes.size() && !source->volumes.empty();
}

std::optional<float> LinuxInputDevices::volume(const QString& uid, int element)
{
    PulseClient pulse;
    const auto source = pulse.source(uid.toUtf8());
    if (!source || source->volumes.empty() || element < 0 || size_t(element) > source->volumes.size())
        return std::nullopt;
    const quint32 raw = element == 0 ? *std::max_element(source->volumes.begin(), source->volumes.end())
                                     : source->volumes[size_t(element - 1)];
    return float(double(raw) / PulseClient::kNormalVolume);
}

void LinuxInputDevices::setVolume(const QString& uid, int element, float value)
{
    PulseClient pulse;
    const QByteArray name = uid.toUtf8();
    const auto source = pulse.source(name);
    if (!source || source->volumes.empty() || element < 0 || size_t(element) > source->volumes.size())
        return;
    const quint32 raw = quint32(std::lround(std::max(0.0f, value) * double(PulseClient::kNormalVolume)));
    auto volumes = source->volumes;
    if (element == 0) {
        // Keep the balance between channels: scale so that the loudest reads the new value.
        const quint32 loudest = *std::max_element(volumes.begin(), volumes.end());
        for (auto& v : volumes)
            v = loudest == 0 ? raw : quint32(std::lround(double(v) * raw / loudest));
    } else {
        volumes[size_t(element - 1)] = raw;
    }
    pulse.setSourceVolumes(name, volumes);
}

} // namespace tolvane
