#pragma once

#include <QString>
#include <QWidget>

namespace tolvane {

// Lit cells of a meter: round(count × fraction), halves up; the fraction limited to 0–1 (not a
// number: 0). No cells light none.
int inkLitCells(int count, double fraction);

// A label in a 56-wide column and a row of outlined 7-high segments sharing the rest of the
// width, 2 apart. At least the first segment is lit.
class InkSegmentMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal labelColumn = 56;
    InkSegmentMeter(const QString& label, double fraction, bool emphasized, int segments, QWidget* parent = nullptr);

    void setFraction(double fraction);
    int litSegments() const;
    int segments() const { return m_segments; }
    // Segment i's rectangle (i from 0).
    QRectF segmentRect(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    double m_fraction;
    bool m_emphasized;
    int m_segments;
};

// A slim outlined bar 12 high of 5 × 6 slots packed at the leading end, 2 apart.
class InkProgressBar : public QWidget {
    Q_OBJECT
public:
    InkProgressBar(double fraction, int slots, QWidget* parent = nullptr);

    void setFraction(double fraction);
    int litSlots() const { return inkLitCells(m_slots, m_fraction); }
    QRectF slotRect(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 4, 12 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    int m_slots;
};

} // namespace tolvane
