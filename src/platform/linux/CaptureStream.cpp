#include "platform/linux/CaptureStream.h"

#include "platform/linux/PulseClient.h"
#include "platform/linux/QtAudioLifetime.h"

#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <stdexcept>

namespace tolvane {

struct CaptureState {
    std::mutex mutex;
    CaptureStream::Sink sink; // empty once stopped
    bool failed = false;
};

class CaptureStream::SinkDevice final : public QIODevice {
public:
    explicit SinkDevice(std::shared_ptr<CaptureState> state) : m_state(std::move(state)) { }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->sink && length > 0)
            m_state->sink(data, qsizetype(length));
        return length;
    }

private:
    std::shared_ptr<CaptureState> m_state;
};

std::optional<QAudioDevice> defaultCaptureDevice()
{
    PulseClient pulse;
    const auto name = pulse.defaultSourceName();
    if (!name)
        return std::nullopt;
    for (const auto& device : QMediaDevices::audioInputs())
        if (device.id() == *name)
            return device;
    return std::nullopt;
}

AudioFormat toAudioFormat(const QAudioFormat& format)
{
    AudioFormat out;
    switch (format.sampleFormat()) {
    case QAudioFormat::Int16: out.sampleType = AudioFormat::SampleType::Int16; break;
    case QAudioFormat::Int32: out.sampleType = AudioFormat::SampleType::Int32; break;
    case QAudioFormat::Float: out.sampleType = AudioFormat::SampleType::Float32; break;
    default: return {};
    }
    out.sampleRate = format.sampleRate();
    out.channels = format.channelCount();
    return out;
}

QAudioFormat toQAudioFormat(const AudioFormat& format)
{
    QAudioFormat out;
    out.setSampleRate(int(format.sampleRate));
    out.setChannelCount(format.channels);
    switch (format.sampleType) {
    case AudioFormat::SampleType::Int16: out.setSampleFormat(QAudioFormat::Int16); break;
    case AudioFormat::SampleType::Int32: out.setSampleFormat(QAudioFormat::Int32); break;
    case AudioFormat::SampleType::Float32: out.setSampleFormat(QAudioFormat::Float); break;
    }
    return out;
}

CaptureStream::CaptureStream() = default;

CaptureStream::~CaptureStream()
{
    stop();
}

void CaptureStream::start(const QAudioDevice& device, const QAudioFormat& format, Sink sink)
{
    stop();
    m_state = std::make_shared<CaptureState>();
    m_state->sink = std::move(sink);
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName("audio-capture");
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start(QThread::TimeCriticalPriority);
    QtAudioLifetime::hold(this, [this] { stop(); });

    QString failure;
    auto state = m_state;
    QMetaObject::invokeMethod(m_context, [&, state] {
        m_sinkDevice = new SinkDevice(state);
        m_sinkDevice->open(QIODevice::WriteOnly);
        m_source = new QAudioSource(device, format);
        // Device gone or broken: the stream ends; what was captured stays captured.
        QObject::connect(m_source, &QAudioSource::stateChanged, m_source, [source = m_source, state](QAudio::State s) {
            if (s == QAudio::StoppedState && source->error() != QAudio::NoError) {
                std::lock_guard lock(state->mutex);
                state->failed = true;
            }
        });
        m_source->start(m_sinkDevice);
        if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState)
            failure = QStringLiteral("The audio device %1 did not start (error %2).")
                          .arg(device.description())
                          .arg(int(m_source->error()));
    }, Qt::BlockingQueuedConnection);

    if (!failure.isEmpty()) {
        stop();
        throw std::runtime_error(failure.toStdString());
    }
}

void CaptureStream::stop()
{
    if (!m_thread)
        return;
    QtAudioLifetime::drop(this);
    QMetaObject::invokeMethod(m_context, [this] {
        if (m_source) {
            m_source->stop();
            delete m_source;
            m_source = nullptr;
        }
        delete m_sinkDevice;
        m_sinkDevice = nullptr;
    }, Qt::BlockingQueuedConnection);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->sink = nullptr;
    }
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    delete m_context; // its thread has finished
    m_context = nullptr;
}

bool CaptureStream::isRunning() const
{
    if (!m_thread || !m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->sink && !m_state->failed;
}

} // namespace tolvane
