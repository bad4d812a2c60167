#pragma once

#include "settings/HomeModel.h"

#include <QDate>
#include <QStringList>
#include <QWidget>

namespace tolvane {

// The THIS WEEK chart: seven columns, the caption under them, centred in the card's height.
class HomeWeekChart : public QWidget {
    Q_OBJECT
public:
    explicit HomeWeekChart(QWidget* parent = nullptr);
    void setWeek(const HomeModel::Week& week, QDate today);
    const HomeModel::Week& week() const { return m_week; }
    // Column i's bar, in the chart's coordinates.
    QRectF barRect(int index) const;
    QStringList labels() const { return m_labels; }
    QString caption() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal chartTop() const;
    HomeModel::Week m_week;
    QStringList m_labels;
};

} // namespace tolvane
