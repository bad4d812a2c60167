#pragma once

#include "design/DesignTokens.h"

#include <QFont>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

namespace tolvane {

// The height of the text wrapped to the width (at least one unit), left aligned.
qreal wrappedHeight(const QFont& font, qreal width, const QString& text);

// Heights measured per width, kept until forgotten (the text changed) or the fonts change:
// layouts and paints ask for the heights of the same few widths over and over, and wrapping a
// text to measure it lays the text out.
class MeasuredHeights {
public:
    template <typename Measure>
    qreal at(qreal width, Measure&& measure) const
    {
        if (const auto kept = find(width))
            return *kept;
        const qreal height = measure();
        keep(width, height);
        return height;
    }
    void forget() { m_count = 0; }

private:
    std::optional<qreal> find(qreal width) const;
    void keep(qreal width, qreal height) const;

    struct Entry {
        qreal width = 0;
        qreal height = 0;
    };
    mutable std::array<Entry, 4> m_entries {};
    mutable int m_count = 0;
    mutable int m_next = 0;
    mutable quint64 m_generation = 0;
};

// `text` laid into lines `width` wide (broken at word boundaries, and inside a word wider than
// the line), at most `maximum` of them: the last one takes the rest, cut with an ellipsis.
struct ElidedLines {
    QStringList lines;
    bool cut = false; // the last line was cut
};
ElidedLines elidedLines(const QString& text, const QFont& font, qreal width, int maximum,
    QPaintDevice* device = nullptr);

// A plain text (never rich text) in a font and a token colour resolved at each paint, on one
// line or wrapped onto as many lines as the width needs (never cut off vertically), or onto at
// most a given number of lines with the rest cut.
class InkText : public QWidget {
    Q_OBJECT
public:
    InkText(const QString& text, const QFont& font, DynamicColor color, bool wrap = false, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    QFont textFont() const { return m_font; }
    // Horizontal alignment of the lines; leading by default.
    void setAlignment(Qt::Alignment horizontal);
    // At most `lines` lines, the last one cut with an ellipsis where the text goes on (0: as the
    // text wraps, or one line). Such a text never asks for more width than it is given, however
    // long a word it holds (a name, a path); while it is cut, its tool tip is the whole text.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }
    // Whether the text is cut at its present width.
    bool isCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap || m_maximumLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int flags() const;
    ElidedLines linesAt(qreal width) const;
    void updateCutTip();
    MeasuredHeights m_heights;
    QString m_text;
    QFont m_font;
    DynamicColor m_color;
    bool m_wrap;
    int m_maximumLines = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace tolvane
