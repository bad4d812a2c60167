#pragma once

#include <mutex>

namespace tolvane {

// A Boolean under a lock, for flags read from several threads.
class ReadyFlag {
public:
    explicit ReadyFlag(bool initial = false) : m_value(initial) { }
    bool get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(bool value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }

private:
    mutable std::mutex m_mutex;
    bool m_value;
};

} // namespace tolvane
