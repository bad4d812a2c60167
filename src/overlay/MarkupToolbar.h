#pragma once

#include "documents/AnnotationTool.h"
#include "documents/InkColor.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace tolvane {

class RetroHover;
class SessionMarkup;

// A toolbar control that acts the moment the left button goes down, without waiting for the
// release; the press is latched until the release (or until the bar hides, since a press that
// hides the bar gets no release), so moving during it never acts again.
class PressSurface : public QWidget {
    Q_OBJECT
public:
    PressSurface(QString symbol, std::function<void()> action, QWidget* parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isArmed() const { return m_armed; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return { 36, 32 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString m_symbol;
    std::function<void()> m_action;
    bool m_highlighted = false;
    bool m_armed = false;
    RetroHover* m_hover = nullptr;
};

// Undo and redo: ordinary buttons acting on a release inside; disabled, the glyph is drawn at
// 35 % and neither acts nor shows the hover wash.
class ToolbarGlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToolbarGlyphButton(QString symbol, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return { 36, 32 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    RetroHover* m_hover = nullptr;
};

// One ink colour: a dot with a quiet outline, and a ring while it is the session's colour.
class ToolbarSwatch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToolbarSwatch(InkColor color, QWidget* parent = nullptr);
    const InkColor& color() const { return m_color; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override { return { 28, 32 }; }
    // The outline's opacity: stronger for the white dot, which would vanish on paper.
    static double outlineOpacity(const InkColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkColor m_color;
    bool m_selected = false;
};

// The markup toolbar of a session: capture, the five tools, undo and redo, and the six ink
// colours. It keeps no state of its own but the press latches; what it shows follows the
// session's markup, and each control calls one of its commands.
class MarkupToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit MarkupToolbar(SessionMarkup& markup, QWidget* parent = nullptr);

    static constexpr int barHeight = 54;

    PressSurface* captureControl() const { return m_capture; }
    PressSurface* toolControl(AnnotationTool tool) const;
    ToolbarGlyphButton* undoButton() const { return m_undo; }
    ToolbarGlyphButton* redoButton() const { return m_redo; }
    const QList<ToolbarSwatch*>& swatches() const { return m_swatches; }

    // Reads the markup state again.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<SessionMarkup> m_markup;
    PressSurface* m_capture = nullptr;
    QList<QPair<AnnotationTool, PressSurface*>> m_tools;
    ToolbarGlyphButton* m_undo = nullptr;
    ToolbarGlyphButton* m_redo = nullptr;
    QList<ToolbarSwatch*> m_swatches;
};

} // namespace tolvane
