#include "settings/pages/ShortcutCapture.h"

#include "input/HotkeyChord.h"
#include "input/QtKeyEvents.h"
#include "platform/HotKeyRegistry.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWindow>

namespace tolvane {

namespace {

// The keysym X reports for Right Ctrl, as Qt passes it on.
constexpr quint32 rightControlKeysym = 0xffe4;

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

bool isRightControl(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Control && event.nativeVirtualKey() == rightControlKeysym;
}

} // namespace

ShortcutCapture::ShortcutCapture(QWidget* parent, std::shared_ptr<HotKeyRegistry> registry)
    : QWidget(parent)
    , m_registry(std::move(registry))
{
    if (!m_registry && Platform::isInstalled())
        m_registry = Platform::current().hotKeys;
    setFixedSize(0, 0);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ShortcutCapture::~ShortcutCapture()
{
    m_active = false;
    sync();
}

void ShortcutCapture::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    sync();
}

void ShortcutCapture::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sync();
}

void ShortcutCapture::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    sync();
}

void ShortcutCapture::sync()
{
    // While active, the window is watched for losing or regaining the focus.
    QWidget* top = m_active ? window() : nullptr;
    if (top != m_watched) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = top;
        if (top)
            top->installEventFilter(this);
    }
    // Only the active window may take keys: a capture left on in a hidden, minimised or
    // background window would otherwise record the next key typed anywhere in the app, and keep
    // the global shortcuts off for every other application. It goes on when the window returns.
    const bool capture = m_active && isVisible() && top && top->isActiveWindow() && !top->isMinimized();
    if (capture == m_capturing)
        return;
    m_capturing = capture;
    m_soloPending = false;
    if (capture) {
        setFocus(Qt::OtherFocusReason);
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
    setSuspended(capture);
}

void ShortcutCapture::setSuspended(bool suspended)
{
    if (suspended == m_suspended || !m_registry)
        return;
    m_suspended = suspended;
    if (suspended)
        m_registry->suspend();
    else
        m_registry->resume();
}

bool ShortcutCapture::isOwnWindow(QObject* receiver) const
{
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window() == window();
    if (auto* handle = qobject_cast<QWindow*>(receiver))
        return handle == window()->windowHandle();
    return false;
}

bool ShortcutCapture::handsFocusBack(QWidget* focused, Qt::FocusReason reason) const
{
    // The window coming back, or a popup closing, gives the focus back: nobody chose a control.
    // Nor is a container a control: the window's root or a page around the recorder, or a page's
    // scroll area (its keys only scroll).
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || focused->isAncestorOf(this)
        || qobject_cast<QScrollArea*>(focused);
}

void ShortcutCapture::end()
{
    m_active = false;
    sync();
    if (const auto ended = onEnded)
        ended();
}

bool ShortcutCapture::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn) {
        // Another control of the window has the keyboard now: what is typed is meant for it.
        if (m_capturing && watched != this && watched->isWidgetType() && isOwnWindow(watched)) {
            auto* focused = static_cast<QWidget*>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::MouseFocusReason)
                m_focusedByClick = focused; // judged when the click reaches the widget under it
            else if (!handsFocusBack(focused, reason))
                end();
        }
        return false;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::Wheel) {
        // Qt moves the focus on a click just before the widget under the pointer gets it. A click
        // on what takes no focus itself (a title strip, a page's background) hands the focus up to
        // the first container that does: only the control clicked, or the one it passes its
        // focus to, is chosen.
        QPointer<QWidget> focused = std::exchange(m_focusedByClick, nullptr);
        if (focused && m_capturing && watched->isWidgetType() && !handsFocusBack(focused, Qt::MouseFocusReason)) {
            for (auto* w = static_cast<QWidget*>(watched); w; w = w->focusProxy()) {
                if (w == focused) {
                    end();
                    break;
                }
            }
        }
        return false;
    }
    if (watched == m_watched
        && (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::WindowStateChange)) {
        sync();
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    if (!m_capturing || !isOwnWindow(watched))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool modifier = isModifierKey(key->key());

    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key comes as a key press instead of firing a shortcut; stopped here, no
        // widget gets to decide otherwise.
        if (modifier)
            return false;
        event->accept();
        return true;
    }

    if (type == QEvent::KeyRelease) {
        if (!isRightControl(*key) || !std::exchange(m_soloPending, false))
            return false;
        const Qt::KeyboardModifiers held = key->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
        if (held != Qt::NoModifier)
            return false;
        KeyEvent solo;
        solo.keyCode = HotkeyChord::soloKeyCode;
        report(solo);
        return true;
    }

    // A key press. Reporting Right Ctrl on its press would make Right Ctrl chords unrecordable;
    // it is a tap only if nothing else goes down before its release.
    if (isRightControl(*key) && m_reportsSoloKey && !key->isAutoRepeat()) {
        const Qt::KeyboardModifiers others = key->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
        m_soloPending = others == Qt::NoModifier;
        return false;
    }
    if (!key->isAutoRepeat())
        m_soloPending = false;
    if (modifier)
        return false;
    report(keyEventFromQt(*key));
    return true;
}

void ShortcutCapture::report(const KeyEvent& event)
{
    const auto callback = onKey; // the callback may replace it, or end this capture
    if (!callback)
        return;
    QPointer<ShortcutCapture> self(this);
    setSuspended(false);
    callback(event);
    if (self && self->m_capturing)
        self->setSuspended(true);
}

} // namespace tolvane
