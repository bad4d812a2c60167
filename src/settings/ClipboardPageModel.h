#pragma once

#include "clipboard/ClipboardItem.h"
#include "input/HotkeyChord.h"
#include "input/KeyEvent.h"

#include <QFuture>
#include <QLatin1StringView>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppSettings;
class ClipboardHistoryStore;
class Pasteboard;

// What the Clipboard page reaches besides the settings; an empty member takes the real one.
struct ClipboardPageServices {
    ClipboardHistoryStore* store = nullptr; // the shared store
    std::shared_ptr<Pasteboard> pasteboard; // the platform's
    // Measures the folder off the GUI thread.
    std::function<QFuture<qint64>(const QString& folder)> measureFolder;
};

// The state and actions of the Clipboard settings page, without widgets: the ignored-apps draft,
// the two-press clear, the status line, the panel-shortcut capture, the pin saves and the size of
// the history folder on disk.
class ClipboardPageModel : public QObject {
    Q_OBJECT

public:
    using Services = ClipboardPageServices;

    explicit ClipboardPageModel(AppSettings& settings, Services services = {}, QObject* parent = nullptr);
    ~ClipboardPageModel() override;

    AppSettings& settings() const { return m_settings; }
    ClipboardHistoryStore& store() const { return *m_store; }

    // The shortcut put back by the reset button: C with Command and Shift.
    static HotkeyChord defaultChord() { return { 8, 0x300 }; }

    const QString& ignoreDraft() const { return m_ignoreDraft; }
    void setIgnoreDraft(const QString& text);
    // Whether "Add" acts: the draft has more than spaces and tabs.
    bool canSubmitIgnoreDraft() const;
    bool confirmClear() const { return m_confirmClear; }
    const std::optional<QString>& message() const { return m_message; }
    bool captureChord() const { return m_captureChord; }
    std::optional<qint64> diskBytes() const { return m_diskBytes; }

    // "On disk: measuring…" until the first measurement lands, then the decimal size.
    QString diskText() const;
    // The history-size row's detail.
    QString historySizeDetail() const { return diskText() + QStringLiteral(". Pinned items are kept."); }
    // The enable row's detail: the chord and what it does.
    QString enableDetail() const;
    QString clearButtonTitle() const;
    // The pinned items, in stored order.
    QList<ClipboardItem> pinnedItems() const;
    // Changes when an item comes or goes or another item leads the list; the folder is measured
    // again then, not on every edit.
    QString diskTaskKey() const;
    static QString formattedBytes(qint64 bytes);

    // A switch: sets the property and, unless the store is loading, writes the key.
    void setSwitch(void (AppSettings::*setter)(bool), QLatin1StringView key, bool on);

    void submitIgnoreDraft();
    // Drops every entry equal to the identifier.
    void removeIgnoredApp(const QString& identifier);
    // The first press arms, the second clears every item (pinned ones too) and, with the switch
    // on, the system clipboard.
    void clearHistoryTapped();
    void savePin(const QUuid& id, const QString& title, const QString& key);

    void startChordCapture();
    // The recorder stopped listening without a key (the focus went elsewhere).
    void endChordCapture();
    void handleCapturedChord(const KeyEvent& event);
    void resetChord();
    // Why the page refuses the chord before the settings store sees it; none when it passes.
    static std::optional<QString> chordRefusal(const HotkeyChord& chord);

    // The page came on screen (measures) or went away. While on screen, a changed task key
    // measures again.
    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return m_onScreen; }

Q_SIGNALS:
    void ignoreDraftChanged();
    void confirmClearChanged();
    void messageChanged();
    void captureChordChanged();
    void diskBytesChanged();
    void pinnedItemsChanged();

private:
    void measure();
    void setMessage(const std::optional<QString>& message);
    void setCaptureChord(bool listening);
    void itemsChanged();

    AppSettings& m_settings;
    ClipboardHistoryStore* m_store;
    std::shared_ptr<Pasteboard> m_pasteboard;
    std::function<QFuture<qint64>(const QString&)> m_measureFolder;

    QString m_ignoreDraft;
    bool m_confirmClear = false;
    std::optional<QString> m_message;
    bool m_captureChord = false;
    std::optional<qint64> m_diskBytes;

    bool m_onScreen = false;
    QString m_measuredKey;
    // Only the latest measurement started may show: an older walk can finish after a clear.
    quint64 m_measureGeneration = 0;
    QList<QUuid> m_pinnedIDs;
};

} // namespace tolvane
