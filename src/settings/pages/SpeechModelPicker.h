#pragma once

#include "settings/pages/SpeechModelPickerModel.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace tolvane {

class AppSettings;
class InkErrorBanner;
class InkProgressBar;
class InkRadio;
class InkSecondaryButton;
class InkText;
class ModelTransfer;

// One model of the built-in list: a chrome-less button over the whole tile that chooses the
// model, with its own Download or Delete button in the action area. A row this build cannot run
// is drawn at 0.45, says so instead of its meters, and has no action area.
class SpeechModelRowView final : public QAbstractButton {
    Q_OBJECT

public:
    SpeechModelRowView(SpeechModelPickerModel& model, const SpeechModelChoice& row, QWidget* parent = nullptr);

    const SpeechModelChoice& row() const { return m_row; }
    SpeechModelRowAction action() const { return m_action; }
    qreal paintedOpacity() const;

    InkRadio* radio() const { return m_radio; }
    // The Download or Delete button of the action area; null in the other cases.
    InkSecondaryButton* actionButton() const { return m_actionButton; }
    // The progress column's bar and "Downloading 50%"; null unless downloading.
    InkProgressBar* progressBar() const { return m_progressBar; }
    InkText* progressText() const { return m_progressText; }

    // Reads the flags, the enabled state and the action area afresh.
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override { }
    void nextCheckState() override { } // the settings store decides the selection

private:
    void rebuildActionArea();

    SpeechModelPickerModel& m_model;
    const SpeechModelChoice& m_row;
    SpeechModelRowAction m_action = SpeechModelRowAction::none;
    InkRadio* m_radio = nullptr;
    QVBoxLayout* m_actionSlot = nullptr;
    QWidget* m_actionArea = nullptr;
    InkSecondaryButton* m_actionButton = nullptr;
    InkProgressBar* m_progressBar = nullptr;
    InkText* m_progressText = nullptr;
};

// The built-in speech models as one card of rows, the note on the engines this build cannot run,
// and the transfer's last problem in a banner under the card. The caller owns the transfer and
// shares it with its own downloads.
class SpeechModelPicker final : public QWidget {
    Q_OBJECT

public:
    SpeechModelPicker(AppSettings& settings, ModelTransfer& transfer, QWidget* parent = nullptr);

    SpeechModelPickerModel& model() { return m_model; }
    QList<SpeechModelRowView*> rows() const { return m_rows; }
    SpeechModelRowView* rowFor(const QString& variant) const;
    InkText* note() const { return m_note; }
    // The failure banner, null while the transfer has no message.
    InkErrorBanner* banner() const { return m_banner; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    SpeechModelPickerModel m_model;
    ModelTransfer& m_transfer;
    QList<SpeechModelRowView*> m_rows;
    InkText* m_note = nullptr;
    InkErrorBanner* m_banner = nullptr;
    std::optional<QString> m_bannerMessage;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace tolvane
