#pragma once

#include "design/InkText.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace tolvane {

class InkSecondaryButton;
class InkText;
class SettingsRowHighlight;

// A settings row: the title (and the wrapped detail) on the left, the trailing control on the
// right, at least 8 apart, padded 16 × 12. Fades yellow while the settings search highlights its
// title.
class InkSettingRow : public QWidget {
    Q_OBJECT
public:
    InkSettingRow(const QString& title, const std::optional<QString>& detail, QWidget* trailing,
        QWidget* parent = nullptr);

    QString title() const { return m_title; }
    const std::optional<QString>& detail() const { return m_detail; }
    // A detail that follows state (a measured size, a chord) is replaced in place.
    void setDetail(const std::optional<QString>& detail);
    QWidget* trailing() const { return m_trailing; }
    SettingsRowHighlight* highlight() const { return m_highlight; }
    // The text column's rectangle.
    QRectF labelRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QSize trailingSize() const;
    qreal labelWidth(int rowWidth) const;
    qreal labelHeight(qreal width) const;
    void place();

    QString m_title;
    std::optional<QString> m_detail;
    MeasuredHeights m_detailHeights;
    QPointer<QWidget> m_trailing;
    SettingsRowHighlight* m_highlight;
};

// The onboarding's steps: a 56-wide column per step (a 22 marker over its label in capitals)
// joined by connectors across the width left over. On a rail too narrow for that the columns
// narrow (columnWidth) so that it still fits and every two steps stay joined. Done steps are
// green with a check mark, the current one blue.
class InkStepRail : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal column = 56;
    static constexpr qreal markerSide = 22;
    InkStepRail(int current, const QStringList& labels, QWidget* parent = nullptr);

    int current() const { return m_current; }
    // Moves to another step: at once when durationMs is 0, else the markers, labels and
    // connectors change over that time, easing in and out.
    void setCurrent(int current, int durationMs = 0);
    // How far a change has come, 0–1 (1 at rest).
    qreal progress() const { return m_progress; }
    QVariantAnimation* animation() const { return m_animation; }

    // "Step 2 of 4".
    static QString spokenName(int current, qsizetype count);
    QRectF markerRect(int i) const;
    // The connector after step i (none after the last), as now drawn.
    QRectF connectorRect(int i) const;
    // The width of each step's column at the rail's width.
    qreal columnWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal columnLeft(int i) const;
    qreal columnHeight() const;
    qreal labelWidth() const; // the widest label, in capitals
    int m_current;
    int m_previous; // the step a running change comes from
    qreal m_progress = 1;
    QVariantAnimation* m_animation = nullptr;
    QStringList m_labels;
};

// A failure message beside a "!" badge in an outlined box with no fill; a long message grows it.
class InkErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit InkErrorBanner(const QString& message, QWidget* parent = nullptr);
    QString message() const { return m_message; }
    void setMessage(const QString& message);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal messageWidth(int width) const;
    QString m_message;
    MeasuredHeights m_messageHeights;
};

// An empty list's stand-in: title, wrapped detail and, only with both a title and an action, a
// secondary button, in a dashed box that fills the width.
class InkDashedEmpty : public QWidget {
    Q_OBJECT
public:
    InkDashedEmpty(const QString& title, const QString& detail, const std::optional<QString>& actionTitle = std::nullopt,
        std::function<void()> action = {}, QWidget* parent = nullptr);
    InkSecondaryButton* actionButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkSecondaryButton* m_button = nullptr;
};

// The strip along the bottom of the settings window: cells each followed by a separator (the
// first with the recording dot), the trailing text at the far end, a 2-pt rule on top. Where the
// strip is too narrow for them all, the cells give way in turn, the first (the state, or the
// paste keys' sentence) first, then the next ones and the trailing text last, each down to an
// ellipsis; a cut cell's tooltip holds its whole text. Nothing is drawn over anything else.
class QXStatusBar : public QWidget {
    Q_OBJECT
public:
    QXStatusBar(const QStringList& cells, const QString& trailing, bool recording, QWidget* parent = nullptr);

    void setCells(const QStringList& cells);
    void setTrailing(const QString& trailing);
    void setRecording(bool recording);
    bool isRecording() const { return m_recording; }
    // The dot's square (when there is a first cell).
    QRectF dotRect() const;
    // The separators' x positions, in order.
    QList<qreal> separatorXs() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 0, 32 }; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Each cell's width with its separator, then the trailing text's with its insets, fitted to
    // the strip's width.
    QList<qreal> fittedWidths() const;
    // The text drawn in each cell (cut to fit, with an ellipsis, or whole), then the trailing one.
    QStringList shownTexts() const;
    qreal trailingX() const;
    // The whole text of the cut cell (or trailing text) at that point; empty over one shown whole.
    QString cutTextAt(QPointF at) const;

    QStringList m_cells;
    QString m_trailing;
    bool m_recording;
};

} // namespace tolvane
