#pragma once

#include "design/AppAppearance.h"
#include "design/Binding.h"

#include <QAbstractButton>
#include <QWidget>
#include <array>
#include <optional>

namespace tolvane {

class InkText;
class QXScrollView;

// A page's heading: the title at 22, and the subtitle under it (8 apart) when there is one.
class InkPageHeader : public QWidget {
    Q_OBJECT
public:
    InkPageHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
    InkText* titleText() const { return m_title; }
    InkText* subtitleText() const { return m_subtitle; }

private:
    InkText* m_title;
    InkText* m_subtitle = nullptr;
};

// The common page frame around a content widget: padded 28 at the top, 36 at the sides and
// bottom, the padded column never wider than 920 and centred in a wider area (with the 14-wide
// scroller gutter after it when asked); fill stretches the content to the full height.
class SettingsPageLayout : public QWidget {
    Q_OBJECT
public:
    SettingsPageLayout(QWidget* content, bool fill, bool gutter, QWidget* parent = nullptr);

    // The padded column in an area of that size.
    static QRectF columnRect(QSizeF area, bool gutter);
    // The content's rectangle in the column (the padding taken off).
    static QRectF contentRect(const QRectF& column);

    QWidget* content() const { return m_content; }
    QRectF columnRect() const { return columnRect(QSizeF(size()), m_gutter); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !m_fill; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int contentHeight(int contentWidth) const;
    QWidget* m_content;
    bool m_fill;
    bool m_gutter;
};

// Lays the content out in the page frame; the returned widget owns it.
inline SettingsPageLayout* settingsPageLayout(QWidget* content, bool fill = false, bool gutter = false)
{
    return new SettingsPageLayout(content, fill, gutter);
}

// A settings page: the header and the content, 32 apart, in the page frame, scrolling
// vertically on paper.
class SettingsPageStack : public QWidget {
    Q_OBJECT
public:
    SettingsPageStack(const QString& title, const std::optional<QString>& subtitle, QWidget* content,
        QWidget* parent = nullptr);
    InkPageHeader* header() const { return m_header; }
    QXScrollView* scrollView() const { return m_scroll; }
    SettingsPageLayout* pageLayout() const { return m_layout; }

private:
    InkPageHeader* m_header;
    QXScrollView* m_scroll;
    SettingsPageLayout* m_layout;
};

// A section of a page: the section header (title and footer as its caption), or the footer
// alone as a caption, or nothing; then the content, 12 below. No card of its own.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const std::optional<QString>& title, const std::optional<QString>& footer, QWidget* content,
        QWidget* parent = nullptr);
    // The header or the lone caption; none without either.
    QWidget* headerWidget() const { return m_header; }

private:
    QWidget* m_header = nullptr;
};

// One segment of the appearance control.
class InkAppearanceSegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    InkAppearanceSegmentButton(AppAppearance value, QWidget* parent);
    AppAppearance value() const { return m_value; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppAppearance m_value;
    bool m_selected = false;
};

// System | Light | Dark in one outlined row; the selected segment is inverted. A press writes
// its value into the binding, also when it is already selected.
class InkAppearanceSegment : public QWidget {
    Q_OBJECT
public:
    explicit InkAppearanceSegment(Binding<AppAppearance> selection, QWidget* parent = nullptr);
    InkAppearanceSegmentButton* segment(AppAppearance value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    Binding<AppAppearance> m_selection;
    std::array<InkAppearanceSegmentButton*, 3> m_segments {};
};

} // namespace tolvane
