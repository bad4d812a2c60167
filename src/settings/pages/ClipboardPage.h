#pragma once

#include "clipboard/ClipboardItem.h"
#include "settings/ClipboardPageModel.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QVBoxLayout;

namespace tolvane {

class AppSettings;
class HotKeyRegistry;
class InkRadioGroup;
class InkSettingRow;
class InkShortcutRecorder;
class InkStepper;
class InkText;
class InkToggleRow;
class InkValueSlider;
class ShortcutCapture;

// A secondary button whose label may carry key symbols the chrome face lacks (⇧⌘), drawn dimmed
// and taking no clicks while disabled.
class ClipboardPageButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ClipboardPageButton(const QString& text, QWidget* parent = nullptr);
    void setLabel(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class RetroHover* m_hover;
};

// One pinned item: its title, a title field, a one-character key field and "Save". The fields
// start from the item's stored title and key; only "Save" stores anything, exactly as typed.
class PinEditorRow final : public QWidget {
    Q_OBJECT
public:
    using OnSave = std::function<void(const QString& title, const QString& key)>;
    PinEditorRow(const ClipboardItem& item, OnSave onSave, QWidget* parent = nullptr);

    const ClipboardItem& item() const { return m_item; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* keyField() const { return m_key; }
    QAbstractButton* saveButton() const { return m_save; }
    void save();

private:
    ClipboardItem m_item;
    OnSave m_onSave;
    QLineEdit* m_title;
    QLineEdit* m_key;
    QAbstractButton* m_save;
};

// The Clipboard page: every clipboard-history setting, the size of the history on disk, the
// pinned items with their editors, the ignored apps and the two-press clear.
class ClipboardPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        ClipboardPageServices model;
        std::shared_ptr<HotKeyRegistry> registry; // the platform's when null
    };

    explicit ClipboardPage(AppSettings& settings, Services services = {}, QWidget* parent = nullptr);
    ~ClipboardPage() override;

    ClipboardPageModel& model() const { return *m_model; }

    InkText* statusLine() const { return m_status; }
    InkToggleRow* toggle(const QString& title) const { return m_toggles.value(title); }
    InkSettingRow* historySizeRow() const { return m_historySizeRow; }
    InkStepper* historyLimitStepper() const { return m_historyLimit; }
    InkStepper* previewDelayStepper() const { return m_previewDelay; }
    InkValueSlider* imageHeightSlider() const { return m_imageHeight; }
    InkRadioGroup* radioGroup(const QString& title) const { return m_radios.value(title); }
    InkShortcutRecorder* recorder() const { return m_recorder; }
    QAbstractButton* resetButton() const { return m_reset; }
    ShortcutCapture* capture() const { return m_capture; }
    QList<PinEditorRow*> pinRows() const;
    InkText* pinsEmptyText() const { return m_pinsEmpty; }
    QLineEdit* ignoreField() const { return m_ignoreField; }
    QAbstractButton* addButton() const { return m_add; }
    // The Remove buttons of the ignored apps, in list order.
    QList<QAbstractButton*> removeButtons() const;
    QAbstractButton* clearButton() const { return m_clear; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* generalCard();
    QWidget* storageCard();
    QWidget* appearanceCard();
    QWidget* pinsCard();
    QWidget* ignoreCard();
    QWidget* advancedCard();
    InkToggleRow* switchRow(const QString& title, const QString& detail, bool (AppSettings::*getter)() const,
        void (AppSettings::*setter)(bool), void (AppSettings::*changed)(), QLatin1StringView key);
    void reflectMessage();
    void reflectChord();
    void reflectPins();
    void reflectIgnoredApps();

    AppSettings& m_settings;
    ClipboardPageModel* m_model;
    std::shared_ptr<HotKeyRegistry> m_registry;
    InkText* m_status = nullptr;
    QHash<QString, InkToggleRow*> m_toggles;
    QHash<QString, InkRadioGroup*> m_radios;
    InkToggleRow* m_enable = nullptr;
    InkSettingRow* m_historySizeRow = nullptr;
    InkStepper* m_historyLimit = nullptr;
    InkStepper* m_previewDelay = nullptr;
    InkValueSlider* m_imageHeight = nullptr;
    InkShortcutRecorder* m_recorder = nullptr;
    ClipboardPageButton* m_reset = nullptr;
    ShortcutCapture* m_capture = nullptr;
    QWidget* m_pinsContent = nullptr;
    QVBoxLayout* m_pinsColumn = nullptr;
    InkText* m_pinsEmpty = nullptr;
    QHash<QUuid, QPointer<PinEditorRow>> m_pinRows;
    QWidget* m_ignoredList = nullptr;
    QVBoxLayout* m_ignoredColumn = nullptr;
    QLineEdit* m_ignoreField = nullptr;
    ClipboardPageButton* m_add = nullptr;
    ClipboardPageButton* m_clear = nullptr;
};

} // namespace tolvane
