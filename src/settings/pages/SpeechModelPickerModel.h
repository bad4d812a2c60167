#pragma once

#include "speech/SpeechModelChoice.h"

#include <QObject>
#include <QPointer>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

class AppSettings;
class ModelTransfer;

// What one row of the built-in model list shows, derived afresh at each draw.
struct SpeechModelRowFlags {
    bool selected = false; // the chosen model, and no custom model chosen
    bool available = false; // this build can run it
    bool installed = false; // found on disk
    bool working = false; // the transfer is downloading it
    bool isDefault = false;

    bool operator==(const SpeechModelRowFlags&) const = default;
};

// The row's action area: the first case that applies.
enum class SpeechModelRowAction { none, progress, onDisk, download };

// One segment meter of a row (speed, quality, size).
struct SpeechModelMeter {
    QString label;
    double fraction = 0;
    int segments = 10;
    bool emphasized = false;

    bool operator==(const SpeechModelMeter&) const = default;
};

// The built-in model list without its widgets: the rows' flags, texts and meters, the set of
// variants on disk, and the choose, download and delete actions over the settings store and a
// transfer its caller owns (shared with the caller's own downloads).
class SpeechModelPickerModel final : public QObject {
    Q_OBJECT

public:
    static constexpr double unavailableOpacity = 0.45;
    static QString unavailableText() { return QStringLiteral("Not available on Linux."); }
    static QString parakeetNote() { return SpeechModelChoice::unusableNote(); }

    SpeechModelPickerModel(AppSettings& settings, ModelTransfer& transfer, QObject* parent = nullptr);

    const std::vector<SpeechModelChoice>& rows() const { return SpeechModelChoice::catalogue(); }
    const std::set<QString>& installed() const { return m_installed; }

    SpeechModelRowFlags flags(const SpeechModelChoice& row) const;
    // The row can be tapped: available, and no other variant downloading.
    bool isEnabled(const SpeechModelChoice& row) const;
    SpeechModelRowAction action(const SpeechModelChoice& row) const;
    // The transfer's download fraction, none while nothing downloads.
    std::optional<double> progress() const;

    // Walks the catalogue's Whisper rows and looks for each variant's folder in the models folder.
    void refreshInstalled();
    // Taps.
    void chooseModel(const SpeechModelChoice& row);
    void downloadModel(const SpeechModelChoice& row);
    void deleteModel(const SpeechModelChoice& row);

    // "Whisper · 217 MB · English only · WER 8.59 · Live captions · MIT".
    static QString detailLine(const SpeechModelChoice& row);
    // Speed, quality and size; nothing when the row has neither speed nor quality.
    static std::vector<SpeechModelMeter> meters(const SpeechModelChoice& row,
        const std::vector<SpeechModelChoice>& catalogue = SpeechModelChoice::catalogue());
    static QString downloadLabel(const SpeechModelChoice& row);
    // "Downloading 50%": the fraction as a whole percentage, halves away from zero.
    static QString progressLabel(double fraction);

Q_SIGNALS:
    // The installed set, or anything read from the settings or the transfer, changed: redraw.
    void changed();

private:
    AppSettings& m_settings;
    QPointer<ModelTransfer> m_transfer;
    std::set<QString> m_installed;
};

} // namespace tolvane
