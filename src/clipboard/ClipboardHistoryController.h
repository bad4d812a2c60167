#pragma once

#include "app/AppSettings.h"
#include "clipboard/ClipboardItem.h"
#include "clipboard/ClipboardWatcher.h"
#include "input/SessionClipboard.h"
#include "platform/HotKeyRegistry.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class ClipboardHistoryHooks;
class ClipboardHistoryStore;
class FocusedEditableProbing;
class HistoryPanel;
class Pasteboard;
class PasteFollowUp;

// The clipboard history's one entry point: owns the pasteboard watcher, registers the hot key
// that opens and closes the history panel, puts a picked item back on the pasteboard (and pastes
// it), and records the app's own dictation results. It is the settings store's
// SettingsClipboardHistory, and at start installs the session clipboard's history hooks.
// GUI thread only.
class ClipboardHistoryController final : public SettingsClipboardHistory {
public:
    struct Dependencies {
        ClipboardHistoryStore* store = nullptr;
        AppSettings* settings = nullptr;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<HotKeyRegistry> hotKeys;
        std::shared_ptr<Workspace> workspace;
        Scheduler* scheduler = nullptr;
        std::shared_ptr<const Clock> clock;
        HistoryPanel* panel = nullptr;
        PasteFollowUp* pasteFollowUp = nullptr;
        // Says whether the focus is a terminal, which pastes with Control+Shift+V.
        FocusedEditableProbing* focusProbe = nullptr;
    };

    explicit ClipboardHistoryController(Dependencies dependencies);
    ~ClipboardHistoryController() override;
    // Over the platform, the shared store and settings, and a panel stand-in that logs; made on
    // first use.
    static ClipboardHistoryController& shared();

    ClipboardHistoryStore& store() { return *m_deps.store; }
    ClipboardWatcher& watcher() { return *m_watcher; }
    HistoryPanel& panel() { return *m_deps.panel; }
    // The real panel, once the composition root has made it; it replaces the stand-in.
    void setPanel(HistoryPanel* panel) { m_deps.panel = panel; }

    // Nothing in an automated test run.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // SettingsClipboardHistory
    void setHistoryEnabled(bool on) override;
    // A chord the registry cannot take, or one that may not be a global hot key, leaves the
    // previous hot key registered.
    bool registerHotKey(const HotkeyChord& chord) override;
    bool hasHotKey() const { return m_hotKey.has_value(); }

    void togglePanel();
    // Writes the item to the general pasteboard as the app's own write; when paste is asked for
    // and "clipboard.pasteAutomatically" is on, hides the panel and pastes it into the
    // application that had the focus, once the focus probe has said whether that is a terminal
    // (awaited, so the GUI thread goes on meanwhile). An item with a picture, or a text of more
    // than SessionClipboard::preparedHereCharacters, is written once a worker has made its items
    // (a second for a photo, seconds for tens of megabytes of text), the panel hidden at once;
    // while that takes more than preparingNoticeDelay the paste hint's line says so. A later pick overtakes
    // it, and so does anything copied meanwhile: then it is neither written nor pasted. Answers
    // whether it is written (or is being prepared): false for a picture whose file is gone.
    bool pick(const ClipboardItem& item, bool paste);
    static constexpr double preparingNoticeDelay = 0.25;
    static inline const QString preparingToPaste = QStringLiteral("Preparing the picture to paste\u2026");
    static inline const QString preparingToCopy = QStringLiteral("Preparing the picture for the clipboard\u2026");
    static inline const QString preparingTextToPaste = QStringLiteral("Preparing the text to paste\u2026");
    static inline const QString preparingTextToCopy = QStringLiteral("Preparing the text for the clipboard\u2026");
    // The item's picture as read by readItemPicture; none for an item without one, or whose file
    // could not be read (a text with a picture then goes as its text).
    bool writeItem(const ClipboardItem& item, bool plain, Pasteboard& pasteboard,
        const std::optional<SessionClipboard::Picture>& picture);
    // The picture file of an item as the pasteboard takes it: its PNG bytes and a TIFF made from
    // them (none when they do not decode). None when the file cannot be read. Any thread.
    static std::optional<SessionClipboard::Picture> readItemPicture(const QString& path);
    // The pasteboard items an item with a picture is written as. Any thread: they hold its rich
    // text, tens of megabytes for a photo.
    static std::vector<PasteboardItem> pictureItems(const ClipboardItem& item, bool plain,
        const SessionClipboard::Picture& picture);
    // Records a dictation result (or a stored session copied again) as its history item. A long
    // transcript is cleaned and fingerprinted on a worker (seconds for tens of megabytes); results
    // are recorded in the order they came all the same.
    void recordSessionResult(const std::optional<QString>& text, const std::optional<QByteArray>& png);
    // Waits for the results still prepared on workers and records them (at quit).
    void finishRecording();
    // Transcripts up to this many characters are prepared on the GUI thread (a few milliseconds).
    static constexpr qsizetype preparedHereCharacters = 64 * 1024;
    // What a session result is recorded as: the item's kind and source, its clean text, its
    // picture and its fingerprint. None for a blank result. Any thread.
    struct PreparedResult {
        ClipboardPayloadKind kind = ClipboardPayloadKind::text;
        ClipboardItemSource source = ClipboardItemSource::transcript;
        std::optional<QString> text;
        std::optional<QByteArray> png;
        QString fingerprint;
    };
    static std::optional<PreparedResult> prepareSessionResult(const std::optional<QString>& text,
        const std::optional<QByteArray>& png);
    // The watcher takes what is on the pasteboard now as seen.
    void resyncWatcher();

    // The name the app's own results are recorded under.
    static inline const QString productName = QStringLiteral("tolvane");

private:
    bool handleHotKey(const HotKeyRegistry::HotKeyPress& press);
    // The item's picture file when it has one that can be read now.
    std::optional<QString> readablePicturePath(const ClipboardItem& item) const;
    // Writes the item once a worker has made its pasteboard items: from its picture file, or
    // (no path) from its long text.
    QCoro::Task<> pickPrepared(ClipboardItem item, std::optional<QString> path, bool plain, bool toPaste, quint64 pick,
        int changeCountAtPick);
    QCoro::Task<> pasteAfterProbe(ClipboardItem item, std::optional<SessionClipboard::Picture> picture);
    // A session result waiting for its turn to be recorded.
    struct PendingRecord {
        QFuture<std::optional<PreparedResult>> preparing;
        bool ready = false;
        std::optional<PreparedResult> prepared;
    };
    QCoro::Task<> recordWhenPrepared(std::shared_ptr<PendingRecord> record);
    // Records the results at the front of the queue that are ready.
    void recordReadyResults();
    void record(const PreparedResult& result);

    Dependencies m_deps;
    std::unique_ptr<ClipboardWatcher> m_watcher;
    std::optional<HotKeyRegistry::Token> m_hotKey;
    std::optional<HotKeyRegistry::Token> m_eventHandler;
    std::shared_ptr<ClipboardHistoryHooks> m_hooks;
    bool m_running = false;
    std::deque<std::shared_ptr<PendingRecord>> m_records; // in the order the results came
    quint64 m_picks = 0; // the last pick's number: a picture still being read for an earlier one is dropped
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane
