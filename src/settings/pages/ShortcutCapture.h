#pragma once

#include "input/KeyEvent.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace tolvane {

class HotKeyRegistry;

// An invisible 0×0 child that, while active and while its window is the active one, takes every
// key typed in that window and reports it to onKey, so an editor can record a chord. Keys reported are
// swallowed: no field, button or shortcut of the window sees them. Modifier keys pressed alone
// pass. The solo key (Right Ctrl tapped on its own) is reported once, on its release.
//
// While capturing, the app's global shortcuts are suspended, so the current chord and the solo
// key reach the capture instead of starting a session. onKey runs with them lifted, so a chord
// stored there is registered (or refused) for real.
//
// A capture listens until another control of its window that takes keys takes the focus (a
// palette opened over the page, a click into a field): then it ends and says so through onEnded.
// A click on what takes no focus itself (a title strip, a page's background), which Qt answers by
// focusing the container around it, the window coming back, or a popup closing, ends nothing.
class ShortcutCapture final : public QWidget {
    Q_OBJECT

public:
    // registry null: the platform's.
    explicit ShortcutCapture(QWidget* parent, std::shared_ptr<HotKeyRegistry> registry = nullptr);
    ~ShortcutCapture() override;

    std::function<void(const KeyEvent&)> onKey;
    // The capture ended itself (the focus went elsewhere); it is inactive already.
    std::function<void()> onEnded;

    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Whether keys are being taken now: active, the window shown, active and not minimised.
    bool isCapturing() const { return m_capturing; }

    // Off, a Right Ctrl tap passes like any modifier alone (editors that cannot use it).
    void setReportsSoloKey(bool reports) { m_reportsSoloKey = reports; }
    bool reportsSoloKey() const { return m_reportsSoloKey; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    bool isOwnWindow(QObject* receiver) const;
    // The focus going there for that reason is no control chosen by the user.
    bool handsFocusBack(QWidget* focused, Qt::FocusReason reason) const;
    void end();
    void report(const KeyEvent& event);
    void setSuspended(bool suspended);

    std::shared_ptr<HotKeyRegistry> m_registry;
    QPointer<QWidget> m_watched; // the window, watched while active
    QPointer<QWidget> m_focusedByClick; // took the focus on a click not yet delivered
    bool m_active = false;
    bool m_capturing = false;
    bool m_suspended = false;
    bool m_reportsSoloKey = true;
    bool m_soloPending = false; // Right Ctrl went down alone and nothing else followed yet
};

} // namespace tolvane
