#pragma once

#include "platform/Cancellation.h"
#include "speech/SpeechModelChoice.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane {

// Downloads and deletes the model files of one speech model at a time for the models page and
// onboarding. A newer request wins: it cancels the running download, and whatever the older one
// reports later changes nothing. Lives on the GUI thread.
class ModelTransfer : public QObject {
    Q_OBJECT

public:
    // Asks the session controller to load the selected model, after a download or deletion.
    using PreloadModel = std::function<void()>;

    explicit ModelTransfer(PreloadModel preloadModel, bool appleSilicon = isAppleSilicon, QObject* parent = nullptr);
    ~ModelTransfer() override;

    std::optional<double> fraction() const { return m_fraction; }
    std::optional<QString> message() const { return m_message; }
    std::optional<QString> workingVariant() const { return m_workingVariant; }
    qint64 generation() const { return m_generation; }

    // Starts downloading and returns at once.
    void download(const QString& variant, const QString& repository);
    // Deletes a downloaded model; returns when that is done.
    void deleteModel(const QString& variant);
    // The user moved on (picked a model): the last problem is no longer shown.
    void clearMessage() { setMessage(std::nullopt); }

    // The progress callback handed to the engines; callable from any thread.
    static void postProgress(QPointer<ModelTransfer> owner, qint64 generation, double fraction);

Q_SIGNALS:
    void fractionChanged();
    void messageChanged();
    void workingVariantChanged();

private:
    static QCoro::Task<> run(QPointer<ModelTransfer> self, std::optional<SpeechModelChoice> row, QString variant,
        qint64 generation, QString repository, CancelToken cancel, bool appleSilicon);
    void setFraction(std::optional<double> value);
    void setMessage(std::optional<QString> value);
    void setWorkingVariant(std::optional<QString> value);
    void cancelRunning();

    PreloadModel m_preloadModel;
    bool m_appleSilicon;
    std::optional<double> m_fraction;
    std::optional<QString> m_message;
    std::optional<QString> m_workingVariant;
    std::optional<CancelToken> m_task; // the running download
    qint64 m_generation = 0;
};

// The rows' sizes in MB, in the same order; the model picker scales its size bars by them.
QList<int> megabytesOfChoices(const std::vector<SpeechModelChoice>& rows);

} // namespace tolvane
