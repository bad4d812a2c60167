#pragma once

#include "design/Binding.h"

#include <QList>
#include <QObject>
#include <QVariant>

namespace tolvane::test {

// State a control binds to, as a settings store or a page would own it: it records every write
// and says when it changed.
class BoundState : public QObject {
    Q_OBJECT
public:
    explicit BoundState(QVariant value = {}, QObject* parent = nullptr) : QObject(parent), m_value(std::move(value)) {}

    QVariant value() const { return m_value; }
    // The owner changes the value (not a control's write).
    void assign(const QVariant& value)
    {
        m_value = value;
        Q_EMIT changed();
    }
    // Every value a control wrote, in order.
    const QList<QVariant>& writes() const { return m_writes; }

    template <typename T>
    Binding<T> binding(T fallback = T{})
    {
        return Binding<T>(
            this, [this] { return m_value.value<T>(); },
            [this](const T& v) {
                m_writes.append(QVariant::fromValue(v));
                assign(QVariant::fromValue(v));
            },
            &BoundState::changed, fallback);
    }

Q_SIGNALS:
    void changed();

private:
    QVariant m_value;
    QList<QVariant> m_writes;
};

} // namespace tolvane::test
