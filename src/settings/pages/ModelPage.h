#pragma once

#include "settings/ModelPageModel.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace tolvane {

class InkCard;
class InkDashedEmpty;
class InkErrorBanner;
class InkFieldBackground;
class InkPrimaryButton;
class InkProgressBar;
class InkRadio;
class InkSecondaryButton;
class InkText;
class InkTile;
class SettingsSection;
class SpeechModelPicker;

// A label over a single-line field on the field face, 4 apart.
class ModelPageField final : public QWidget {
    Q_OBJECT
public:
    ModelPageField(const QString& label, const QString& placeholder, bool secret = false, QWidget* parent = nullptr);
    InkText* label() const { return m_label; }
    QLineEdit* edit() const { return m_edit; }
    InkFieldBackground* face() const { return m_face; }

private:
    InkText* m_label;
    QLineEdit* m_edit;
    InkFieldBackground* m_face;
};

// An engine's tile: radio, title and detail in a selectable tile; the whole tile is the button.
class ModelEngineTile final : public QAbstractButton {
    Q_OBJECT
public:
    ModelEngineTile(SpeechEngineKind kind, const QString& title, const QString& detail, QWidget* parent = nullptr);
    SpeechEngineKind kind() const { return m_kind; }
    void setSelected(bool selected);
    bool isSelected() const;
    InkTile* tile() const { return m_tile; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override { }
    void resizeEvent(QResizeEvent* event) override;
    void nextCheckState() override { }

private:
    SpeechEngineKind m_kind;
    InkTile* m_tile;
    InkRadio* m_radio;
    QWidget* m_content;
};

// One of the user's own models: the choose button (radio, name, source badge, detail) and
// "Remove".
class CustomModelRow final : public QWidget {
    Q_OBJECT
public:
    CustomModelRow(const CustomWhisperModel& model, bool selected, QWidget* parent = nullptr);
    const QString& modelID() const { return m_id; }
    QAbstractButton* chooseButton() const { return m_choose; }
    InkSecondaryButton* removeButton() const { return m_remove; }
    InkText* nameText() const { return m_name; }
    InkText* detailText() const { return m_detail; }
    bool isSelected() const { return m_selected; }

Q_SIGNALS:
    void chosen();
    void removed();

private:
    QString m_id;
    bool m_selected;
    QAbstractButton* m_choose;
    InkText* m_name;
    InkText* m_detail;
    InkSecondaryButton* m_remove;
};

// What the Models page asks of the system; an empty member takes the real one.
struct ModelPageServices {
    // Called when a download or deletion ends: loads the selected model.
    ModelTransfer::PreloadModel preloadModel;
    ModelPageModel::Services model;
    // The folder chooser of "Add Core ML folder…": the chosen path, none when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
};

// The Models page: the engine, then the local engine's models (built-in, your own, the
// model-hub form, where they live on disk) or the server's settings, and the status line. The
// sections are made once and shown by engine, so hidden fields keep their text.
class ModelPage final : public QWidget {
    Q_OBJECT
public:
    using Services = ModelPageServices;

    static QString title() { return QStringLiteral("Models"); }
    static QString subtitle()
    {
        return QStringLiteral("On-device Whisper, your Core ML folders, or an OpenAI-compatible server for the final pass.");
    }

    explicit ModelPage(AppSettings& settings, Services services = {}, QWidget* parent = nullptr);

    ModelPageModel& model() { return *m_model; }
    void addCoreMLFolder();

    // The sections in page order, shown or not.
    QList<SettingsSection*> sections() const;
    QList<SettingsSection*> visibleSections() const;
    QString sectionTitle(SettingsSection* section) const;

    ModelEngineTile* engineTile(SpeechEngineKind kind) const;
    SpeechModelPicker* picker() const { return m_picker; }
    QList<CustomModelRow*> customRows() const { return m_rows; }
    InkDashedEmpty* emptyModels() const { return m_empty; }
    QAbstractButton* addFolderButton() const { return m_addFolder; }
    ModelPageField* repoField() const { return m_repo; }
    ModelPageField* variantField() const { return m_variant; }
    ModelPageField* nameField() const { return m_name; }
    InkPrimaryButton* addHubButton() const { return m_addHub; }
    InkProgressBar* hubProgress() const { return m_progress; }
    InkErrorBanner* hubBanner() const { return m_hubBanner; }
    QWidget* hubForm() const { return m_hubForm; }
    ModelPageField* baseURLField() const { return m_baseURL; }
    // The invalid-address sentence under the Base URL field; shown only while the stored address fails.
    InkErrorBanner* baseURLProblem() const { return m_baseURLProblem; }
    ModelPageField* serverModelField() const { return m_serverModel; }
    ModelPageField* keyField() const { return m_key; }
    QWidget* serverForm() const { return m_serverForm; }
    // The key status: an InkText or an InkErrorBanner; null while unknown.
    QWidget* keyStatusView() const { return m_keyStatusView; }
    QWidget* onDiskRow() const { return m_onDiskRow; }
    InkSecondaryButton* showButton() const { return m_show; }
    // The status line: an InkText or an InkErrorBanner; null while there is no status.
    QWidget* statusView() const { return m_statusView; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeEngineTiles();
    QWidget* makeHubForm();
    QWidget* makeOnDisk();
    QWidget* makeServerForm();
    void rebuildEngineSection();
    void rebuildCustomSection();
    void refreshEngine();
    void refreshTransfer();
    // A control about to be disabled while it holds the focus hands it to the nearest usable
    // control before it.
    void keepFocusNear(QWidget* disabling);
    void placeAfterBuiltInModels(QWidget* section);
    void refreshStatus();
    void refreshKeyStatus();
    void showStoredValue(QLineEdit* edit, const QString& stored, bool refilled = false);
    void refreshBaseURLProblem();

    AppSettings& m_settings;
    Services m_services;
    ModelPageModel* m_model;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_engineTiles = nullptr;
    QList<ModelEngineTile*> m_tiles;
    SettingsSection* m_engineSection = nullptr;
    SettingsSection* m_builtInSection = nullptr;
    SettingsSection* m_customSection = nullptr;
    SettingsSection* m_hubSection = nullptr;
    SettingsSection* m_onDiskSection = nullptr;
    SettingsSection* m_serverSection = nullptr;
    QHash<SettingsSection*, QString> m_titles;
    QWidget* m_statusSlot = nullptr;
    QWidget* m_statusView = nullptr;
    SpeechModelPicker* m_picker = nullptr;
    QList<CustomModelRow*> m_rows;
    InkDashedEmpty* m_empty = nullptr;
    QAbstractButton* m_addFolder = nullptr;
    QWidget* m_hubForm = nullptr;
    ModelPageField* m_repo = nullptr;
    ModelPageField* m_variant = nullptr;
    ModelPageField* m_name = nullptr;
    InkPrimaryButton* m_addHub = nullptr;
    InkProgressBar* m_progress = nullptr;
    QVBoxLayout* m_hubColumn = nullptr;
    InkErrorBanner* m_hubBanner = nullptr;
    QWidget* m_onDiskRow = nullptr;
    InkSecondaryButton* m_show = nullptr;
    QWidget* m_serverForm = nullptr;
    ModelPageField* m_baseURL = nullptr;
    InkErrorBanner* m_baseURLProblem = nullptr;
    ModelPageField* m_serverModel = nullptr;
    ModelPageField* m_key = nullptr;
    QVBoxLayout* m_serverColumn = nullptr;
    QWidget* m_keyStatusView = nullptr;
    std::optional<qint64> m_revealedPickerFailure; // the transfer's request whose failure was brought into view
};

} // namespace tolvane
