#pragma once

#include "design/DesignTokens.h"
#include "settings/PaletteModel.h"
#include "settings/SettingsSearchHit.h"

#include <QAbstractListModel>
#include <QWidget>
#include <optional>

class QLineEdit;
class QListView;
class QVariantAnimation;

namespace tolvane {

class InkText;
class QXScrollView;

// A session snippet with the matched text on yellow in black, the rest in the secondary ink, on
// at most two lines. A range that does not fit the text marks nothing.
class HighlightedSnippet : public QWidget {
    Q_OBJECT
public:
    HighlightedSnippet(const QString& text, SettingsSearchHit::Range range, QWidget* parent = nullptr);

    static constexpr int maxLines = 2;
    // The height of the laid-out lines at that width.
    static qreal height(const QString& text, qreal width);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, SettingsSearchHit::Range range);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    SettingsSearchHit::Range m_range;
};

// The palette's rows: the model's results.
class PaletteRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PaletteRowsModel(PaletteModel* model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reset();

private:
    PaletteModel* m_model;
};

// The search box over the settings window: a dimmed backdrop, the box 520 wide above the
// centre (under the tab row on a short window), the field, and the best hits; arrows move,
// Return or a click chooses, Esc or a click outside closes.
class SettingsCommandPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal boxWidth = 520;
    static constexpr qreal lift = 36;
    static constexpr qreal listMaxHeight = 320;
    // The room the box keeps under the window's tab row, and above its status strip.
    static constexpr qreal tabClearance = Ink::space12;
    // The highlighted row glides to the middle of the list, easing out.
    static constexpr int scrollMs = 120;

    SettingsCommandPalette(const QList<SessionSummary>& sessions, const QStringList& modelTitles,
        std::function<void(const SettingsSearchHit&)> onSelect, std::function<void()> dismiss,
        QWidget* parent = nullptr);

    PaletteModel& model() { return *m_model; }
    // The bottom edge of the window's tab row and the top edge of its status strip, in the
    // palette's coordinates (the strip at the palette's bottom edge when none is given). The box
    // stands centred and lifted wherever that clears the row; on a shorter window it stands under
    // the row and its list gives up what does not fit above the strip.
    void setChromeEdges(qreal tabRowBottom, std::optional<qreal> statusStripTop = std::nullopt);
    QLineEdit* field() const { return m_field; }
    QListView* list() const { return m_list; }
    // The box's face, without its shadow, in the palette's coordinates.
    QRectF boxRect() const;
    QWidget* box() const { return m_box; }
    // The kind's mark: ▤ · ◷ ∿.
    static QString kindMark(SettingsSearchHit::Kind kind);
    static int rowHeight(const SettingsSearchHit& hit, qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Tab and Shift+Tab stay in the palette: its field is the one control that takes the keyboard.
    bool focusNextPrevChild(bool next) override;

private:
    void place();
    void refreshResults();
    void scrollToCentre(int row);

    PaletteModel* m_model;
    QWidget* m_box;
    QLineEdit* m_field;
    QWidget* m_noMatches;
    InkText* m_noMatchesText = nullptr;
    QListView* m_list;
    QXScrollView* m_scroller;
    PaletteRowsModel* m_rows;
    QVariantAnimation* m_scroll = nullptr;
    qreal m_tabRowBottom = 0;
    std::optional<qreal> m_statusStripTop;
};

} // namespace tolvane
