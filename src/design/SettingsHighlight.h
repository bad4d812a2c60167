#pragma once

#include "design/DesignTokens.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QPainter;
class QRectF;
class QVariantAnimation;
class QWidget;

namespace tolvane {

// The title of the setting a settings search just jumped to, for the rows of one page. The
// settings window attaches one to the page it shows; rows read the nearest one above them.
class SettingsHighlightScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> title READ title WRITE setTitle NOTIFY titleChanged)
public:
    // Owned by the page.
    explicit SettingsHighlightScope(QWidget* page);

    std::optional<QString> title() const { return m_title; }
    void setTitle(std::optional<QString> title);

    // The scope of the widget itself or of its nearest ancestor that has one; none outside.
    static SettingsHighlightScope* nearest(const QWidget* widget);

Q_SIGNALS:
    void titleChanged();

private:
    std::optional<QString> m_title;
};

// A row's side of the highlight: yellow at 0.55 behind the row while the scope's title equals
// the row's (exactly, case included), faded in and out over 0.2 s, ease-out. A row that lights up
// is scrolled into view first (or when it is shown). The row calls paint() first in its
// paintEvent; the scope is looked up each time the row is shown.
//
// A block a jump names (a section, a group of controls) is no setting row: it is brought into
// view the same way and not lit (markBlock).
class SettingsRowHighlight : public QObject {
    Q_OBJECT
public:
    static constexpr int fadeMs = 200;
    static constexpr qreal opacity = 0.55;

    SettingsRowHighlight(QWidget* row, QString title) : SettingsRowHighlight(row, std::move(title), true) { }
    // Owned by the block.
    static SettingsRowHighlight* markBlock(QWidget* block, const QString& title);

    void setTitle(const QString& title);
    // A name the search index gives the row besides its title.
    void alsoAnswer(const QString& title);
    // Whether the row's title is the highlighted one now.
    bool isHighlighted() const { return m_target > 0; }
    // The fade's level, 0–1, eased.
    qreal level() const { return m_level; }
    void paint(QPainter& painter, const QRectF& rect) const;
    // The row's text colour as the highlight stands: `normal`, going over to `lit` as it lights,
    // so the text stays readable on the yellow.
    DynamicColor ink(DynamicColor normal, DynamicColor lit) const;
    SettingsHighlightScope* scope() const { return m_scope; }

Q_SIGNALS:
    // The level moved (the row is repainted already): rows whose text is in child widgets
    // recolour it.
    void levelChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsRowHighlight(QWidget* row, QString title, bool lights);
    void setLevel(qreal level);
    void attach();
    void retarget(bool animated);

    QWidget* m_row;
    QString m_title;
    QStringList m_otherTitles;
    bool m_lights;
    QPointer<SettingsHighlightScope> m_scope;
    QMetaObject::Connection m_connection;
    qreal m_target = 0;
    qreal m_level = 0;
    bool m_revealPending = false; // lit while not on screen: scrolled into view when shown
    QVariantAnimation* m_fade;
};

} // namespace tolvane
