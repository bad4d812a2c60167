#pragma once

#include "design/Binding.h"
#include "design/DesignTokens.h"
#include "design/InkText.h"

#include <QAbstractButton>
#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>
#include <optional>

class QBoxLayout;

namespace tolvane {

class RetroHover;
class SettingsRowHighlight;

// The square switch face, 34 × 18: the knob on the leading side when off, trailing when on.
// Draws only; the row around it takes the clicks and speaks for it.
class InkSwitch : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize faceSize = { 34, 18 };
    explicit InkSwitch(bool isOn = false, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    static void paint(QPainter& painter, QPointF topLeft, bool on);
    QSize sizeHint() const override { return faceSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on;
};

// A settings row with a switch: title (and the wrapped detail) on the left, the switch on the
// right, padded 16 × 12. A click anywhere in it flips the bound value once. Disabled, it takes
// no clicks and no hover and is drawn at 0.55. It fades yellow while the settings search
// highlights its title.
class InkToggleRow : public QAbstractButton {
    Q_OBJECT
public:
    InkToggleRow(const QString& title, const std::optional<QString>& detail, Binding<bool> isOn, bool enabled = true,
        QWidget* parent = nullptr);

    QString title() const { return m_title; }
    const std::optional<QString>& detail() const { return m_detail; }
    void setDetail(const std::optional<QString>& detail);
    RetroHover* hover() const { return m_hover; }
    SettingsRowHighlight* highlight() const { return m_highlight; }
    // Where the switch stands in the row.
    QRectF switchRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal labelWidth(int rowWidth) const;
    qreal detailHeight(qreal width) const;
    qreal labelHeight(qreal width) const;

    QString m_title;
    std::optional<QString> m_detail;
    MeasuredHeights m_detailHeights;
    Binding<bool> m_isOn;
    RetroHover* m_hover;
    SettingsRowHighlight* m_highlight;
};

// A check box mark, 16 × 16: green with a black check mark when done, the hover wash of the
// surface it stands in.
class InkCheck : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 16;
    explicit InkCheck(bool done = false, QWidget* parent = nullptr);
    void setDone(bool done);
    bool isDone() const { return m_done; }
    // hoverLevel: the wash's opacity, 0–1.
    static void paint(QPainter& painter, QPointF topLeft, bool done, qreal hoverLevel);
    QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_done;
};

// A radio mark, 15 × 15 square: an ink dot of 7 when selected, the hover wash of the surface it
// stands in.
class InkRadio : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 15;
    explicit InkRadio(bool selected = false, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    static void paint(QPainter& painter, QPointF topLeft, bool selected, qreal hoverLevel);
    QSize sizeHint() const override { return { side, side }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};

// One option of a radio group: the mark and its one-line label; the whole of it is the hit area
// and hovering it washes only the mark.
class InkRadioOption : public QAbstractButton {
    Q_OBJECT
public:
    InkRadioOption(const QString& label, QWidget* parent = nullptr);
    RetroHover* hover() const { return m_hover; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {} // the group's binding decides

private:
    RetroHover* m_hover;
};

// Options bound to one selection, stacked vertically (8 apart) or in a row (16 apart). A click
// writes the option's value unless it is the selection already. Values compare with ==, so equal
// values select together. The title names the group for accessibility; it is not drawn.
class InkRadioGroup : public QWidget {
    Q_OBJECT
public:
    using Option = QPair<QVariant, QString>;
    InkRadioGroup(const QString& title, Binding<QVariant> selection, const QList<Option>& options,
        Qt::Orientation axis = Qt::Vertical, QWidget* parent = nullptr);

    void setAxis(Qt::Orientation axis);
    Qt::Orientation axis() const { return m_axis; }
    QList<InkRadioOption*> optionViews() const { return m_views; }

private:
    void refresh();

    Binding<QVariant> m_selection;
    QList<Option> m_options;
    QList<InkRadioOption*> m_views;
    QBoxLayout* m_layout;
    Qt::Orientation m_axis;
};

} // namespace tolvane
