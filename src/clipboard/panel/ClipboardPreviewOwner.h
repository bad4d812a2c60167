#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

namespace tolvane {

// The gate between the history list's preview requests and the preview panel. Each opening of
// the list is a session; a request carries the session it was made in, so a delayed request
// that arrives after the list closed (or reopened) is dropped. GUI thread only.
//
// How the history panel uses it:
// - showPreview: load nothing itself; call ClipboardPreviewPanelController::show(item, the list
//   panel's resting frame when wider than 1, else its current frame, else an empty rectangle).
// - hidePreview: ClipboardPreviewPanelController::hide(animated).
// - listShown() on every show of the list, and hand the list a preview callback that calls
//   update(item, the session() read at that show).
// - listHidden(animated) on every hide of the list, with the list's own animated flag.
template <typename Item>
class ClipboardPreviewOwner {
public:
    std::function<void(const Item&)> showPreview;
    std::function<void(bool animated)> hidePreview;

    bool isListOpen() const { return m_listOpen; }
    quint64 session() const { return m_session; }

    // No item hides the preview, animated, whatever the session; an item shows only while the
    // list is open and in the session it was asked in.
    void update(const std::optional<Item>& item, quint64 session)
    {
        if (!item) {
            if (hidePreview)
                hidePreview(true);
            return;
        }
        if (m_listOpen && session == m_session && showPreview)
            showPreview(*item);
    }

    void listShown()
    {
        ++m_session;
        m_listOpen = true;
    }

    void listHidden(bool animated)
    {
        ++m_session;
        m_listOpen = false;
        if (hidePreview)
            hidePreview(animated);
    }

private:
    bool m_listOpen = false;
    quint64 m_session = 0;
};

} // namespace tolvane
