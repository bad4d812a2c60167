#pragma once

#include "design/DesignTokens.h"

#include <QAbstractButton>
#include <QFont>
#include <QStringList>
#include <QWidget>
#include <functional>

class QBoxLayout;

namespace tolvane {

class AppSettings;
class InkText;

// The small pieces the onboarding's pages are made of.
namespace OnboardingPages {

InkText* text(const QString& text, const QFont& font, DynamicColor color = Ink::inkSecondary, bool wrap = true);
// A widget holding a box of the given direction, spacing and padding.
QWidget* stack(Qt::Orientation orientation, qreal spacing, QMargins padding = {}, QBoxLayout** layout = nullptr);
// The page header: the step's title over its subtitle.
QWidget* pageHeader(const QString& title, const QString& subtitle);
// The system font at a size, falling back to the colour emoji face for flags.
QFont emojiFont(qreal size);

// A line one point high across the width.
class HorizontalRule final : public QWidget {
    Q_OBJECT
public:
    explicit HorizontalRule(DynamicColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 1, 1 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor m_color;
};

// A text-only button: secondary ink, ink while hovered.
class PlainTextButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainTextButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A whole-row button whose content is laid out by its caller; the hover wash on a rectangle.
class RowButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace OnboardingPages

} // namespace tolvane
