/*
 * Turns keys, taps and hover into a selection, preview requests and calls on the owner's
 * callbacks, which are tested before use because an unset one is allowed. Changes of the
 * selection, the search or the pin state lead to schedulePreview, which reports at once or arms a
 * one-shot timer whose handler checks the selection again. resetForOpen belongs at the start of an
 * opening, as it records the pointer position that later hover reports are measured against.
 */
#include "clipboard/HistoryListState.h"

#include "app/AppSettings.h"
#include "clipboard/ClipboardHistoryStore.h"
#include "diagnostics/PerfProbe.h"

#include <QLineF>

namespace tolvane {

// Both pointers are kept unowned and used without a null check, so they must be valid and outlive
// this object.
HistoryListState::HistoryListState(ClipboardHistoryStore* store, AppSettings* settings, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings)
{
    m_previewTimer.setSingleShot(true);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] {
        // A late firing shows nothing once the selection moved on.
        if (!m_previewId || m_selection != m_previewId)
            return;
        // The item is looked up again because it may have left the store or the filter during the
        // delay; then nothing is shown.
        const auto item = visibleItem(*m_previewId);
        if (item && m_callbacks.onPreview)
            m_callbacks.onPreview(item);
    });
}

QList<ClipboardItem> HistoryListState::visibleItems() const { return m_store->visibleItems(m_filter); }

std::optional<ClipboardItem> HistoryListState::visibleItem(const QUuid& id) const
{
    for (const ClipboardItem& item : visibleItems())
        if (item.id == id)
            return item;
    return std::nullopt;
}

// Emits rowsChanged even for the same id, because hoverChanged alters m_hovered just before
// calling. The preview is scheduled only on a real change, so hovering the selected row again does
// not restart its delay.
void HistoryListState::setSelection(const std::optional<QUuid>& id)
{
    const bool changed = m_selection != id;
    m_selection = id;
    Q_EMIT rowsChanged();
    if (changed)
        schedulePreview(m_selection);
}

void HistoryListState::setFilter(const QString& filter)
{
    // A search field that writes back the text it got from filterChanged ends here, since m_filter
    // is set before the signal; otherwise the selection would jump to the first row again.
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged(m_filter);
    searchChanged();
}

void HistoryListState::resetForOpen()
{
    // Without a pointer callback there is no position to compare, and hover counts from the start.
    m_openMouse = m_callbacks.pointer ? std::optional<QPointF>(m_callbacks.pointer()) : std::nullopt;
    m_hovered.reset();
    m_revealOnSelect = false;
    const bool wasEmpty = m_filter.isEmpty();
    if (!wasEmpty) {
        m_filter.clear();
        Q_EMIT filterChanged(m_filter);
    }
    const QList<ClipboardItem> items = visibleItems();
    m_selection = items.isEmpty() ? std::nullopt : std::optional<QUuid>(items.first().id);
    Q_EMIT rowsChanged();
    // An emptied search schedules the preview itself.
    if (wasEmpty)
        schedulePreview(m_selection);
    else
        searchChanged();
}

void HistoryListState::searchChanged()
{
    PerfProbe::endBeforeWaiting(QStringLiteral("type"));
    const QList<ClipboardItem> items = visibleItems();
    m_selection = items.isEmpty() ? std::nullopt : std::optional<QUuid>(items.first().id);
    Q_EMIT rowsChanged();
    schedulePreview(m_selection);
}

void HistoryListState::schedulePreview(const std::optional<QUuid>& id)
{
    // The old request is dropped first, so two can never be pending. No item hides the preview at
    // once, a showing preview switches at once, and otherwise the timer decides.
    m_previewTimer.stop();
    m_previewId.reset();
    const auto item = id ? visibleItem(*id) : std::nullopt;
    if (!item) {
        if (m_callbacks.onPreview)
            m_callbacks.onPreview(std::nullopt);
        return;
    }
    if (m_callbacks.previewShowing && m_callbacks.previewShowing()) {
        if (m_callbacks.onPreview)
            m_callbacks.onPreview(item);
        return;
    }
    // Even a delay of 0 waits for the next turn of the event loop.
    m_previewId = id;
    // A negative setting counts as 0.
    m_previewTimer.start(std::max(0, m_settings->clipboardPreviewDelayMs()));
}

void HistoryListState::cancelPreview()
{
    m_previewTimer.stop();
    m_previewId.reset();
    if (m_callbacks.onPreview)
        m_callbacks.onPreview(std::nullopt);
}

void HistoryListState::moveSelection(int delta)
{
    const QList<ClipboardItem> items = visibleItems();
    if (items.isEmpty())
        return;
    // A selection that is missing or filtered out counts as row 0, so moving down from it lands on
    // the second row.
    qsizetype i = 0;
    if (m_selection)
        for (qsizetype k = 0; k < items.size(); ++k)
            if (items[k].id == *m_selection) {
                i = k;
                break;
            }
    // Stops at the ends instead of wrapping: with 5 rows, index 4 and delta +1 give 5, clamped to
    // 4.
    const qsizetype j = std::clamp<qsizetype>(i + delta, 0, items.size() - 1);
    // Set before setSelection, whose rowsChanged may make a listener read both values.
    m_revealOnSelect = true;
    ++m_revealToken;
    setSelection(items[j].id);
    Q_EMIT revealRequested(m_revealToken);
}

void HistoryListState::pickSelected(bool paste)
{
    if (!m_selection)
        return;
    if (const auto item = visibleItem(*m_selection); item && m_callbacks.onPick)
        m_callbacks.onPick(*item, paste);
}

// With a search text the first press only empties it; the next one closes.
void HistoryListState::escape()
{
    if (!m_filter.isEmpty())
        setFilter(QString());
    else if (m_callbacks.onClose)
        m_callbacks.onClose();
}

void HistoryListState::pickByDigit(int n)
{
    if (n < 1 || n > 9)
        return;
    const QList<ClipboardItem> items = visibleItems();
    if (items.size() < n || !m_callbacks.onPick)
        return;
    m_callbacks.onPick(items[n - 1], true);
}

bool HistoryListState::pickByPinKey(const QString& key)
{
    const QString wanted = key.toUpper();
    for (const ClipboardItem& item : visibleItems())
        if (item.pinKey && item.pinKey->toUpper() == wanted) {
            if (m_callbacks.onPick)
                m_callbacks.onPick(item, true);
            // True means the key is taken, even when no onPick is set. Filtered-out items are not
            // matched.
            return true;
        }
    return false;
}

void HistoryListState::togglePinSelected()
{
    if (!m_selection)
        return;
    m_store->togglePin(*m_selection);
    schedulePreview(m_selection);
}

void HistoryListState::deleteSelected()
{
    if (m_selection)
        m_store->remove(*m_selection);
    const QList<ClipboardItem> items = visibleItems();
    // The selection goes to the first row, not to the neighbour of the removed one.
    m_selection = items.isEmpty() ? std::nullopt : std::optional<QUuid>(items.first().id);
    Q_EMIT rowsChanged();
    schedulePreview(m_selection);
}

void HistoryListState::clearUnpinned() { m_store->clear(true); }

void HistoryListState::openPreferences()
{
    if (m_callbacks.onOpenPreferences)
        m_callbacks.onOpenPreferences();
}

void HistoryListState::quit()
{
    if (m_callbacks.onQuit)
        m_callbacks.onQuit();
}

void HistoryListState::pickTapped(const ClipboardItem& item)
{
    setSelection(item.id);
    if (m_callbacks.onPick)
        m_callbacks.onPick(item, true);
}

void HistoryListState::hoverChanged(const ClipboardItem& item, bool hovering)
{
    if (hovering) {
        // A panel that opens under a resting pointer must not take the selection away from the
        // first row.
        if (!pointerMovedSinceOpen())
            return;
        m_hovered = item.id;
        m_revealOnSelect = false;
        setSelection(item.id);
        return;
    }
    // Moving from row A to row B may report B's entry before A's exit; the late exit must not
    // clear B. The selection stays in either case.
    if (m_hovered == item.id) {
        m_hovered.reset();
        Q_EMIT rowsChanged();
    }
}

bool HistoryListState::pointerMovedSinceOpen()
{
    if (!m_openMouse)
        return true;
    const QPointF now = m_callbacks.pointer ? m_callbacks.pointer() : *m_openMouse;
    // From (100, 100) a move to (101, 101) is about 1.4 long and ignored; one to (102, 100)
    // counts.
    if (QLineF(now, *m_openMouse).length() < 2)
        return false;
    // Forgetting the start makes later calls answer true, even if the pointer returns to it.
    m_openMouse.reset();
    return true;
}

} // namespace tolvane
