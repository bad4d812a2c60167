#pragma once

#include "speech/TimedWord.h"

#include <QList>
#include <mutex>

namespace tolvane {

// The words that live passes have confirmed so far, shared between the Whisper transcriber and
// the threads that reset it. Every field is read and written under one lock.
class LiveWords {
public:
    struct State {
        qint64 generation = 0; // bumped by every reset
        QList<TimedWord> confirmed; // in time order, session time
        double confirmedEnd = 0; // session time up to which speech is confirmed
        qint64 lastCount = 0; // samples recorded when the last live pass committed
    };

    State read() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    // Stores the pass's result only while no reset happened since the pass read `generation`,
    // so a pass still running into the next session commits nothing.
    bool commit(qint64 generation, QList<TimedWord> words, double confirmedEnd, qint64 count)
    {
        std::lock_guard lock(m_mutex);
        if (m_state.generation != generation)
            return false;
        m_state.confirmed = std::move(words);
        m_state.confirmedEnd = confirmedEnd;
        m_state.lastCount = count;
        return true;
    }

    void reset()
    {
        std::lock_guard lock(m_mutex);
        ++m_state.generation;
        m_state.confirmed.clear();
        m_state.confirmedEnd = 0;
        m_state.lastCount = 0;
    }

private:
    mutable std::mutex m_mutex;
    State m_state;
};

} // namespace tolvane
