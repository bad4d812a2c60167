#include "menubar/TrayPanelPopup.h"

#include "input/HotkeyChord.h"
#include "input/QtKeyEvents.h"
#include "menubar/QXMenuBarPanel.h"
#include "menubar/TrayPlacement.h"
#include "platform/Clock.h"
#include "platform/HotKeyRegistry.h"
#include "platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace tolvane {

TrayPanelPopup::TrayPanelPopup(QXMenuBarPanel* panel, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_panel(panel)
{
    // A click outside closes the popup and goes nowhere: on the tray icon it would open the
    // panel again at once.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    panel->dismiss = [this] { hide(); };
    connect(panel, &QXMenuBarPanel::contentChanged, this, &TrayPanelPopup::fit);
    fit();
}

void TrayPanelPopup::fit()
{
    const QSize size = m_panel->sizeHint();
    setFixedSize(size);
    // The two corners beside the offset shadow stay empty (an X shape, no compositor needed).
    setMask(m_panel->windowShape());
}

QPoint TrayPanelPopup::placement(QSize size, const QRect& iconFrame, QPoint pointer, const QRect& available)
{
    return trayPopupPlacement(size, iconFrame, pointer, available);
}

void TrayPanelPopup::openAt(const QRect& iconFrame)
{
    const QPoint pointer = QCursor::pos();
    const QPoint anchor = iconFrame.isEmpty() ? pointer : iconFrame.center();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_panel->refresh();
    fit();
    if (screen)
        setScreen(screen);
    move(placement(size(), iconFrame, pointer, available));
    show();
    raise();
}

bool TrayPanelPopup::closedByPressIn(const QRect& area, int milliseconds) const
{
    return m_closed.isValid() && !m_closed.hasExpired(milliseconds) && area.contains(m_closingPress);
}

void TrayPanelPopup::mousePressEvent(QMouseEvent* event)
{
    // A press outside is what closes a popup; remember where it landed.
    m_pressOutside = !rect().contains(event->position().toPoint());
    m_closingPress = event->globalPosition().toPoint();
    QWidget::mousePressEvent(event);
}

void TrayPanelPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_closed.start();
    if (!m_pressOutside)
        m_closingPress = QPoint(-1000000, -1000000);
    m_pressOutside = false;
}

void TrayPanelPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    // Global shortcuts reach the app through its grabs on the root window, which the popup's
    // keyboard grab suspends: offer the key to them here.
    if (Platform::isInstalled() && Platform::current().hotKeys && !event->isAutoRepeat()) {
        const HotkeyChord chord = HotkeyChord::fromEvent(keyEventFromQt(*event));
        const double now = Platform::current().clock ? Platform::current().clock->monotonicSeconds()
                                                     : SystemClock().monotonicSeconds();
        if (Platform::current().hotKeys->dispatchKeyPress(chord.keyCode, chord.carbonModifiers, now)) {
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace tolvane
