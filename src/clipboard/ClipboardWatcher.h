#pragma once

#include "clipboard/ClipboardItem.h"
#include "clipboard/PasteboardCapture.h"
#include "platform/Workspace.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class AppSettings;
class Clock;
class ClipboardHistoryStore;
class Pasteboard;
class PasteboardReader;
class Scheduler;

// What one read on the worker needs: a copy of the settings it applies, and the applications in
// front when the change was announced and when it was seen.
struct ClipboardReadSettings {
    bool ignoreConcealed = true;
    QStringList ignoredApps;
    bool saveFiles = true;
    bool saveImages = true;
    bool saveText = true;
    std::optional<FrontApplication> frontAtNotice;
    std::optional<FrontApplication> frontAtTick;
    // Where a picture read is written at once, off the GUI thread; empty: it is not.
    QString imagesFolder;
};

// One read of a copy, ready to ingest: the capture with its fingerprint and picture size, the
// name of the application it came from, or why nothing was read.
struct ClipboardRead {
    // changedHands: the clipboard had another owner before the read ended, so what was read may
    // be that owner's; its change is read on its own.
    enum class Outcome { captured, nothing, marked, ignoredApp, changedHands };
    Outcome outcome = Outcome::nothing;
    std::optional<PasteboardCapture> capture;
    QString fingerprint;
    std::optional<qint64> imageWidth;
    std::optional<qint64> imageHeight;
    std::optional<QString> applicationName;
    // The picture as already written into the images folder.
    std::optional<QString> imageFileName;
    // What the ignore list was matched against: the owner, else the applications that may have
    // kept an exited owner's connection and the applications in front.
    QStringList judgedBy;
    // Whose copy it is could not be found out (an exited owner whose heir is unknown, a display
    // that names no process): it may be any application's, so it is kept only while nothing is
    // ignored.
    bool ownerUndetermined = false;
};

// Reads one copy: markers, then the owning application against the ignore list (the owner's
// window class; when the owner is not known for sure, every application that may have kept an
// exited owner's connection and the applications in front at the notice and at the tick, and
// while nothing can tell, any ignored application keeps it out), then the read order; a copy
// whose owner changed before the read ended is dropped; then the fingerprint and the picture
// size; a picture is written into the images folder when one is given. Any thread.
ClipboardRead readClipboardCopy(PasteboardReader& reader, const ClipboardReadSettings& settings);

// Notices every change of the general pasteboard and records the new content in the history.
// It polls the change count (every 1.5 s, every 0.5 s for 20 s after a change) and also looks at
// once when the pasteboard announces a change or another application comes to the front. The
// content is read on a worker thread of its own, one read at a time; the GUI thread only
// ingests. Nothing is read while capture is paused or the app writes the pasteboard itself, and
// what is on the pasteboard at start is never recorded. GUI thread only.
class ClipboardWatcher : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ClipboardHistoryStore* store = nullptr;
        std::shared_ptr<Pasteboard> pasteboard;
        const AppSettings* settings = nullptr;
        std::shared_ptr<Workspace> workspace; // may be null: no application is known
        Scheduler* scheduler = nullptr;
        std::shared_ptr<const Clock> clock;
    };
    static constexpr double slowInterval = 1.5;
    static constexpr double fastInterval = 0.5;
    static constexpr double fastWindow = 20.0;

    explicit ClipboardWatcher(Dependencies dependencies, QObject* parent = nullptr);
    ~ClipboardWatcher() override;

    // Asked at the start of every tick; answers true until replaced.
    std::function<bool()> isEnabled = [] { return true; };

    void start();
    void stop();
    bool isRunning() const { return m_timer.has_value(); }
    // One poll.
    void tick();
    // Reads the offer of this reader (now, or after the read in progress) and ingests it.
    void capture(std::shared_ptr<PasteboardReader> reader);
    void setFastMode(bool fast);

    bool isFast() const { return m_fast; }
    int lastChangeCount() const { return m_lastChangeCount; }
    void setLastChangeCount(int count) { m_lastChangeCount = count; }
    // A read is running or waiting on the worker.
    bool isReading() const { return m_reading; }

Q_SIGNALS:
    // A read ended and what it found, if anything, was ingested.
    void readFinished(const tolvane::ClipboardRead& read);

private:
    struct PendingRead {
        std::shared_ptr<PasteboardReader> reader;
        ClipboardReadSettings settings;
    };
    ClipboardReadSettings readSettings();
    void startRead(PendingRead read);
    void finishRead(const ClipboardRead& read);
    // Whether a stored item shows this picture file.
    bool isPictureKept(const QString& fileName) const;
    void scheduleTick();
    void onPasteboardNotice();

    Dependencies m_deps;
    std::optional<std::uint64_t> m_timer;
    int m_timerGeneration = 0;
    int m_lastChangeCount = -1;
    double m_fastUntil = 0;
    bool m_fast = false;
    std::optional<int> m_noticeToken;
    QMetaObject::Connection m_frontConnection;
    std::optional<FrontApplication> m_frontAtNotice;
    bool m_reading = false;
    std::optional<PendingRead> m_pending;
    QThreadPool m_pool;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvane

Q_DECLARE_METATYPE(tolvane::ClipboardRead)
