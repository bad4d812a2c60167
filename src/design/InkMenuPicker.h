#pragma once

#include "design/Binding.h"

#include <QAbstractButton>
#include <QList>
#include <QPair>
#include <QVariant>
#include <memory>

class QMenu;

namespace tolvane {

class RetroHover;

// The pop-up choice: an outlined face showing the current choice and ▾; a click opens a menu of
// every option 4 below the face, at least as wide as it, the current one(s) checked. A pick
// writes the option's value (the checked one again too); closing the menu writes nothing.
class InkMenuPicker : public QAbstractButton {
    Q_OBJECT
public:
    using Option = QPair<QVariant, QString>;
    InkMenuPicker(const QString& title, Binding<QVariant> selection, const QList<Option>& options,
        QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // The first option's label whose value is the selection, else the title.
    QString shownLabel() const;
    RetroHover* hover() const { return m_hover; }
    const QList<Option>& options() const { return m_options; }
    // New options (a list read again on show); the selection is kept as it stands.
    void setOptions(const QList<Option>& options);
    // The menu for the options as they stand, with the chrome face at 12 and the labels' "&"
    // kept; each action's data is its index.
    static std::unique_ptr<QMenu> buildMenu(const QList<Option>& options, const QVariant& current);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // Runs the menu under the face (a nested loop in which the picker may be deleted).
    void open();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    Binding<QVariant> m_selection;
    QList<Option> m_options;
    RetroHover* m_hover;
};

} // namespace tolvane
