/*
 * Marks the place in a settings page that matches the title held by the nearest scope above it. A
 * new title in the scope emits titleChanged, on which each connected row picks a target of 0 or 1,
 * scrolls itself into view if newly lit, and fades towards the target. Each step of the fade
 * passes through setLevel, which repaints the row and emits levelChanged. Show and parent changes
 * look the scope up again and set the state without a fade.
 */
#include "design/SettingsHighlight.h"

#include "design/DesignTokens.h"
#include "design/RetroHover.h"
#include "design/ScrollReveal.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tolvane {

SettingsHighlightScope::SettingsHighlightScope(QWidget* page) : QObject(page) {}

void SettingsHighlightScope::setTitle(std::optional<QString> title)
{
    // Setting the title already held emits nothing, so a second jump to the same row scrolls only
    // if the title was changed or cleared in between.
    if (title == m_title)
        return;
    m_title = std::move(title);
    Q_EMIT titleChanged();
}

SettingsHighlightScope* SettingsHighlightScope::nearest(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* scope = w->findChild<SettingsHighlightScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

SettingsRowHighlight::SettingsRowHighlight(QWidget* row, QString title, bool lights)
    : QObject(row), m_row(row), m_title(std::move(title)), m_lights(lights), m_fade(new QVariantAnimation(this))
{
    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(RetroHover::easeOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setLevel(value.toReal()); });
    row->installEventFilter(this);
    // A row built before it has a parent may find no scope here; the event filter tries again on
    // ParentChange and Show.
    attach();
}

SettingsRowHighlight* SettingsRowHighlight::markBlock(QWidget* block, const QString& title)
{
    return new SettingsRowHighlight(block, title, false);
}

void SettingsRowHighlight::alsoAnswer(const QString& title)
{
    if (m_otherTitles.contains(title))
        return;
    m_otherTitles.append(title);
    retarget(false);
}

void SettingsRowHighlight::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    retarget(false);
}

void SettingsRowHighlight::attach()
{
    SettingsHighlightScope* scope = SettingsHighlightScope::nearest(m_row);
    if (scope != m_scope) {
        // Otherwise a row moved to another page would still answer its old scope.
        disconnect(m_connection);
        m_scope = scope;
        if (scope)
            m_connection = connect(scope, &SettingsHighlightScope::titleChanged, this, [this] { retarget(true); });
    }
    // Shown anew: the state as it stands, without a fade.
    retarget(false);
}

void SettingsRowHighlight::retarget(bool animated)
{
    const std::optional<QString> title = m_scope ? m_scope->title() : std::nullopt;
    const qreal target = title && (*title == m_title || m_otherTitles.contains(*title)) ? 1 : 0;
    // A jump to a row below the fold would light it unseen: it is brought into view first, or,
    // lit before its page is on screen, when it is shown.
    const bool lit = target > 0 && (target > m_target || m_revealPending);
    // A pending reveal is dropped if the title moves on before the row is shown.
    m_revealPending = lit && !m_row->isVisible();
    if (lit && !m_revealPending)
        revealInScrollArea(m_row);
    // A block records the target so that the next rise is noticed, but its level stays 0, so
    // paint() draws nothing.
    if (!m_lights) {
        m_target = target;
        return;
    }
    // An animated call with the same target lets a running fade go on; an unanimated one, say at
    // level 0.4 with target 1, stops it and jumps to 1.
    if (target == m_target && (animated || m_level == target))
        return;
    m_target = target;
    m_fade->stop();
    if (animated && m_row->isVisible()) {
        // Starting from the current level keeps a fade reversed midway from jumping.
        m_fade->setStartValue(m_level);
        m_fade->setEndValue(target);
        m_fade->start();
    } else {
        setLevel(target);
    }
}

void SettingsRowHighlight::setLevel(qreal level)
{
    if (level == m_level)
        return;
    m_level = level;
    m_row->update();
    Q_EMIT levelChanged();
}

DynamicColor SettingsRowHighlight::ink(DynamicColor normal, DynamicColor lit) const
{
    if (m_level <= 0)
        return normal;
    // Each channel is mixed linearly and rounded: 100 towards 200 at level 0.25 gives 125.
    const auto mix = [t = std::min<qreal>(m_level, 1)](QRgb a, QRgb b) {
        const auto channel = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
        return qRgba(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)),
            channel(qAlpha(a), qAlpha(b)));
    };
    return { mix(normal.light, lit.light), mix(normal.dark, lit.dark) };
}

void SettingsRowHighlight::paint(QPainter& painter, const QRectF& rect) const
{
    if (m_level <= 0)
        return;
    QColor yellow = Ink::yellow.current();
    yellow.setAlphaF(opacity * m_level);
    painter.fillRect(rect, yellow);
}

bool SettingsRowHighlight::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_row && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange))
        attach();
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane
