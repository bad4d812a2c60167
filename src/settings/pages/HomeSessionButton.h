#pragma once

#include "design/InkButtons.h"
#include "settings/HomeModel.h"

#include <QWidget>

namespace tolvane {

// A fixed square filled with the recording red and outlined inside in a token colour: beside the
// session status, and on the Start/Stop button's face.
class HomeRecordingSquare : public QWidget {
    Q_OBJECT
public:
    explicit HomeRecordingSquare(DynamicColor outline, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, const QColor& outline);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor m_outline;
};

// The Start/Stop button: the large primary face over a red block Ink::paneDepth right and
// below, its label a recording square and the title.
class HomeSessionButton : public InkPrimaryButton {
    Q_OBJECT
public:
    explicit HomeSessionButton(QWidget* parent = nullptr);
    void present(const HomeModel::SessionCard& card, const QString& hint);
    QRectF faceRect() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tolvane
