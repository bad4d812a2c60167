#pragma once

#include "clipboard/ClipboardItem.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <optional>

namespace tolvane {

class AppSettings;
class ClipboardHistoryStore;

// The history panel's list without widgets: the search text, the selection (by id, so it
// survives changes of the store), the row under the pointer, the delayed preview and every
// command the keys, the rows and the footer run. The list is always the store's visible items
// for the search text, asked afresh; rows are drawn in that order, so hints, digits and arrows
// walk one list whatever the pin edge. GUI thread only.
class HistoryListState : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const ClipboardItem&, bool paste)> onPick;
        std::function<void()> onClose;
        std::function<void()> onOpenPreferences;
        // Show the item's preview, or hide it (none).
        std::function<void(const std::optional<ClipboardItem>&)> onPreview;
        std::function<void()> onQuit;
        // Where the pointer is now, in global coordinates.
        std::function<QPointF()> pointer;
        // The preview is on screen now: it then follows the selection without delay.
        std::function<bool()> previewShowing;
    };

    HistoryListState(ClipboardHistoryStore* store, AppSettings* settings, QObject* parent = nullptr);

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    ClipboardHistoryStore* store() const { return m_store; }
    AppSettings* settings() const { return m_settings; }

    QList<ClipboardItem> visibleItems() const;

    const QString& filter() const { return m_filter; }
    // Runs searchChanged when the text differs.
    void setFilter(const QString& filter);
    std::optional<QUuid> selection() const { return m_selection; }
    std::optional<QUuid> hovered() const { return m_hovered; }
    std::optional<QPointF> openMouse() const { return m_openMouse; }
    int revealToken() const { return m_revealToken; }
    bool revealOnSelect() const { return m_revealOnSelect; }
    bool previewPending() const { return m_previewTimer.isActive(); }

    // Every opening: pointer taken, hover forgotten, search emptied, first item selected.
    void resetForOpen();
    void searchChanged();
    void schedulePreview(const std::optional<QUuid>& id);
    void cancelPreview();
    void moveSelection(int delta);
    void pickSelected(bool paste);
    void escape();
    void pickByDigit(int n);
    bool pickByPinKey(const QString& key);
    void togglePinSelected();
    void deleteSelected();
    void clearUnpinned();
    void openPreferences();
    void quit();
    void pickTapped(const ClipboardItem& item);
    void hoverChanged(const ClipboardItem& item, bool hovering);
    bool pointerMovedSinceOpen();

Q_SIGNALS:
    // The search text changed (the field follows it).
    void filterChanged(const QString& filter);
    // Selection or hover changed: rows repaint.
    void rowsChanged();
    // A keyboard move asks for the selected row to be scrolled into view, once per token.
    void revealRequested(int token);

private:
    void setSelection(const std::optional<QUuid>& id);
    std::optional<ClipboardItem> visibleItem(const QUuid& id) const;

    ClipboardHistoryStore* m_store;
    AppSettings* m_settings;
    Callbacks m_callbacks;
    QString m_filter;
    std::optional<QUuid> m_selection;
    std::optional<QUuid> m_hovered;
    std::optional<QPointF> m_openMouse;
    int m_revealToken = 0;
    bool m_revealOnSelect = false;
    QTimer m_previewTimer;
    std::optional<QUuid> m_previewId;
};

} // namespace tolvane
