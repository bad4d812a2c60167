#pragma once

#include "app/SettingsEnums.h"
#include "documents/AnnotationTool.h"
#include "documents/InkColor.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <array>

namespace tolvane {

class AppSettings;
class InkRadio;
class InkText;
class InkTile;
class RetroHover;
class SessionController;

// A still picture of the recording island in one style, drawn from fixed sample levels; 28 high,
// centred in the width it is given.
class IslandStylePreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewHeight = 28;
    explicit IslandStylePreview(IslandStyle style, QWidget* parent = nullptr);
    IslandStyle style() const { return m_style; }
    // The drawing's width (its parts and their spacing).
    qreal contentWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IslandStyle m_style;
};

// One island style: the tile with its radio, preview, name and description; the card is the button.
class IslandStyleCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit IslandStyleCard(IslandStyle style, QWidget* parent = nullptr);
    IslandStyle style() const { return m_style; }
    void setSelected(bool selected);
    bool isSelected() const;
    IslandStylePreview* preview() const { return m_preview; }
    InkTile* tile() const { return m_tile; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    IslandStyle m_style;
    InkTile* m_tile;
    InkRadio* m_radio;
    QWidget* m_content;
    IslandStylePreview* m_preview;
};

// A markup tool's button: its symbol in a 36 × 28 rounded frame, inverted while selected.
class AppearanceToolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AppearanceToolButton(AnnotationTool tool, QWidget* parent = nullptr);
    AnnotationTool tool() const { return m_tool; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return { 36, 28 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AnnotationTool m_tool;
    bool m_selected = false;
    RetroHover* m_hover;
};

// An ink colour's swatch: a 16-pt disc under a ring of 22 when selected, 18 otherwise, in 28 × 28.
class AppearanceColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal disc = 16;
    static constexpr qreal selectedRing = 22;
    static constexpr qreal ring = 18;
    explicit AppearanceColorSwatch(const InkColor& color, QWidget* parent = nullptr);
    const InkColor& color() const { return m_color; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return { 28, 28 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkColor m_color;
    bool m_selected = false;
};

// The Appearance page: the theme, the island style, and the markup tool and ink defaults.
class AppearancePage : public QWidget {
    Q_OBJECT
public:
    // session null: nothing installed; tools and colours are then stored as defaults directly.
    AppearancePage(AppSettings& settings, SessionController* session, QWidget* parent = nullptr);

    void chooseIslandStyle(IslandStyle style);
    void chooseTool(AnnotationTool tool);
    void chooseColor(const InkColor& color);

    IslandStyleCard* card(IslandStyle style) const { return m_cards.at(std::size_t(style)); }
    AppearanceToolButton* toolButton(AnnotationTool tool) const { return m_tools.at(std::size_t(tool)); }
    QList<AppearanceColorSwatch*> swatches() const { return m_swatches; }
    InkText* defaultsFooter() const { return m_footer; }

private:
    void refresh();

    AppSettings& m_settings;
    QPointer<SessionController> m_session;
    std::array<IslandStyleCard*, 4> m_cards {};
    std::array<AppearanceToolButton*, 5> m_tools {};
    QList<AppearanceColorSwatch*> m_swatches;
    InkText* m_footer = nullptr;
};

} // namespace tolvane
