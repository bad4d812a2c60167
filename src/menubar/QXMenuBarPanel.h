#pragma once

#include "menubar/MenuBarPanelModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <map>

class QVariantAnimation;
class QVBoxLayout;

namespace tolvane {

class AppSettings;

// What each row command does; a command missing from the table does nothing.
using MenuBarCommands = std::map<MenuCommand, std::function<void()>>;

// One command row of the tray panel: its title as a glyph string at 13 pt, padded 12 left and
// right and 8 above and below, the whole padded area clickable. A title longer than the row
// takes a second line rather than being cut. Enabled, it inverts while the
// pointer is over it (ink face, canvas-coloured text), fading over 0.13 s; disabled, it is
// dimmed and neither inverts nor takes clicks. Never takes the keyboard focus.
class QXMenuRow : public QAbstractButton {
    Q_OBJECT
public:
    QXMenuRow(const QString& title, bool disabled, QWidget* parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString& title);
    void setRowDisabled(bool disabled);
    bool isRowDisabled() const { return !isEnabled(); }
    // The pointer is over the row and the row is enabled.
    bool hovering() const { return m_hovering; }
    // The inversion's eased progress, 0 … 1.
    qreal hoverProgress() const { return m_progress; }
    // Sets the flag from where the pointer is now, without fading (a row made under the pointer).
    void syncHoverWithPointer();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The title's lines at the row's width: one, unless it is too long, then broken at spaces.
    QStringList lines(int width) const;

    static constexpr qreal titleSize = 13;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovering(bool hovering, bool animated);

    bool m_hovering = false;
    qreal m_progress = 0;
    QVariantAnimation* m_fade = nullptr;
};

// The tray panel: one column of the app's main commands (settings, start and stop, the last
// session, the theme, the clipboard history, updates, quit), built from MenuBarPanelModel's
// items, on the canvas inside a 2-pt ink border, with a solid shadow 3 pt right and down. The
// widget is 3 pt wider and taller than the face so the shadow lies inside it.
//
// While shown it follows the model at once; hidden, it only notes that it is out of date and
// catches up when shown again. Standing alone it can be hosted anywhere (a snapshot harness).
class QXMenuBarPanel : public QWidget {
    Q_OBJECT
public:
    explicit QXMenuBarPanel(MenuBarPanelModel* model, qreal panelWidth = 260, QWidget* parent = nullptr);

    qreal panelWidth() const { return m_panelWidth; }
    void setCommands(MenuBarCommands commands) { m_commands = std::move(commands); }
    // Closes whatever hosts the panel.
    std::function<void()> dismiss;

    // What every row's click calls: nothing for a disabled row; a row that stays open runs its
    // command at once; any other row dismisses the panel first and runs its command on the
    // next turn of the event loop, once the host has let go of the keyboard and the pointer.
    void run(const MenuBarPanelItem& item);
    // The theme row's command: the next of system, light, dark, stored and applied.
    static void cycleAppearance(AppSettings& settings);

    // Shows the items now (the model's when not given).
    void refresh();
    void setItems(const QList<MenuBarPanelItem>& items);
    const QList<MenuBarPanelItem>& items() const { return m_items; }

    QList<QXMenuRow*> rows() const;
    QXMenuRow* row(const QString& title) const;
    // The widgets of the captions, in order, and of the whole column.
    QList<QWidget*> captions() const;
    QWidget* column() const { return m_column; }

    // The face (without the shadow's room) and the shape of the whole: the rectangle less the
    // two corners beside the offset shadow, which stay empty.
    QRectF faceRect() const;
    QRegion windowShape() const;

    // The height the panel needs at its width.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

Q_SIGNALS:
    // The items were shown anew: the size may have changed.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    bool sameShape(const QList<MenuBarPanelItem>& items) const;
    QWidget* makeWidget(const MenuBarPanelItem& item, int index);

    QPointer<MenuBarPanelModel> m_model;
    qreal m_panelWidth;
    MenuBarCommands m_commands;
    QList<MenuBarPanelItem> m_items;
    QList<QWidget*> m_widgets; // one per item
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    QWidget* m_border = nullptr;
    bool m_stale = true;
};

} // namespace tolvane
