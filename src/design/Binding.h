#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

namespace tolvane {

// A two-way link into state a control does not own (a settings property, a page's state): the
// getter, the setter and the source's change signal. The source is held weakly: once it is gone
// the binding reads the default and writes nothing. Controls read it when they paint and repaint
// on the signal. Copies are cheap and share nothing mutable.
template <typename T>
class Binding {
public:
    Binding() = default;

    // Signal is a pointer to a member signal of Source, with or without arguments.
    template <typename Source, typename Signal>
    Binding(Source* source, std::function<T()> get, std::function<void(const T&)> set, Signal changed,
        T fallback = T{})
        : m_source(source), m_get(std::move(get)), m_set(std::move(set)), m_default(std::move(fallback))
    {
        m_subscribe = [source, changed](QObject* context, std::function<void()> onChange) {
            return QObject::connect(source, changed, context, [onChange = std::move(onChange)] { onChange(); });
        };
    }

    bool isAttached() const { return !m_source.isNull(); }
    T get() const { return m_source && m_get ? m_get() : m_default; }
    void set(const T& value) const
    {
        if (m_source && m_set)
            m_set(value);
    }
    // Calls onChange, in the context's thread and life, whenever the source says it changed.
    QMetaObject::Connection subscribe(QObject* context, std::function<void()> onChange) const
    {
        if (!m_source || !m_subscribe)
            return {};
        return m_subscribe(context, std::move(onChange));
    }

private:
    QPointer<QObject> m_source;
    std::function<T()> m_get;
    std::function<void(const T&)> m_set;
    std::function<QMetaObject::Connection(QObject*, std::function<void()>)> m_subscribe;
    T m_default{};
};

} // namespace tolvane
