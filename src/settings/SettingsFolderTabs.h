#pragma once

#include "design/DesignTokens.h"
#include "settings/SettingsPage.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QWidget>
#include <array>
#include <functional>

namespace tolvane {

// The accent token of a tab.
DynamicColor tabAccentColor(SettingsTabAccent accent);

// A tab's outline: up the left edge, across the top, down the right edge; closed along the
// bottom too when closeBottom. Sharp corners.
QPainterPath folderTabPath(const QRectF& rect, bool closeBottom);
// The shelf line in the strip's bounds: straight along the bottom (its centre lineWidth/2 above
// the bottom edge) while there is no selected tab's frame, or it is empty or at most 1 wide;
// otherwise it rises around the frame's left, top and right edges and leaves the bottom under
// the tab open.
QPainterPath selectedTabShelfPath(const QRectF& strip, const QRectF& gap, qreal lineWidth = Ink::lineWidth);

// A tab's content: the page's symbol and its tab title, 5 apart, in one colour.
class SettingsPageLabel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPageLabel(SettingsPage page, QWidget* parent = nullptr);
    SettingsPage page() const { return m_page; }
    void setColor(DynamicColor color);

    static constexpr qreal symbolSide = 11;
    static constexpr qreal spacing = Ink::space4 + 1;
    static QSizeF size(SettingsPage page);
    // Paints the label vertically centred at the left of the rectangle.
    static void paint(QPainter& painter, const QRectF& rect, SettingsPage page, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsPage m_page;
    DynamicColor m_color = Ink::ink;
};

// The search button at the end of the strip: "⌕ ⌃K" on a wash face with a 2-pt border.
class SettingsSearchAffordance : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSearchAffordance(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One tab's hit area: it takes the clicks, the hover and the accessibility role; the strip
// paints it.
class SettingsFolderTab : public QAbstractButton {
    Q_OBJECT
public:
    SettingsFolderTab(SettingsPage page, QWidget* parent);
    SettingsPage page() const { return m_page; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    SettingsPage m_page;
};

// The folder tabs under the title strip: one tab per page in sidebarOrder, the selected one
// joined to the page by the shelf line in its accent, and the search button at the trailing end
// when there is a search action; on a window too narrow for both the tabs narrow, never under
// the button. Ctrl+1 to Ctrl+8 choose the tabs by position. Choosing a tab
// only reports it; the owner sets the selection.
class SettingsFolderTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal height = Ink::space8 + Ink::tabHeight; // 38

    SettingsFolderTabs(SettingsPage selection, std::function<void()> onSearch, QWidget* parent = nullptr);

    SettingsPage selection() const { return m_selection; }
    void setSelection(SettingsPage page);
    // The selected tab's frame once the tabs are laid out; null before.
    QRectF selectedFrame() const { return m_selectedFrame; }
    // The space on each side of a tab's label: Ink::space12 while the strip is wide enough,
    // down to minInset on a narrow window.
    qreal tabInset() const { return m_inset; }
    static constexpr qreal minInset = Ink::space4;
    SettingsFolderTab* tab(SettingsPage page) const;
    SettingsSearchAffordance* searchButton() const { return m_search; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A tab was clicked or its shortcut pressed (also the selected one).
    void tabChosen(tolvane::SettingsPage page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTabs();
    void updateTabStates();

    SettingsPage m_selection;
    QRectF m_selectedFrame;
    qreal m_inset = Ink::space12;
    std::array<SettingsFolderTab*, 8> m_tabs {};
    SettingsSearchAffordance* m_search = nullptr;
};

} // namespace tolvane
