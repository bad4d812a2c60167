#pragma once

#include <QtGlobal>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace tolvane {

// A read of the kept speech: the blocks it spans, shared with the buffer, and how many samples
// were cut from the front before it. Taking one copies no samples; putting them in one piece
// (toVector, copyTo) is a copy the reader makes where it costs nobody. Any thread.
class SpeechSamples {
public:
    SpeechSamples() = default;
    // The samples in one piece of their own (doubles of the recorder).
    SpeechSamples(std::vector<float> samples, qint64 dropped);

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Writes the samples, oldest first, to out (room for size() floats).
    void copyTo(float* out) const;
    std::vector<float> toVector() const;

    qint64 dropped = 0; // samples cut from the front; the first kept lies at dropped / 16,000 s

private:
    friend class SpeechBuffer;
    struct Piece {
        std::shared_ptr<const float[]> block;
        size_t from = 0;
        size_t count = 0;
    };
    std::vector<Piece> m_pieces;
    size_t m_size = 0;
};

// The speech of a session as the recorder keeps it: appended in blocks of one second that never
// move once written, so a read (samples()) only shares the blocks, and dropping the oldest only
// lets go of blocks. A read shares a block that is still being filled: it spans only what was
// written before it, and later writes go to places it never looks at. Not locked itself: its
// owner's lock guards every call.
class SpeechBuffer {
public:
    static constexpr size_t kBlockSamples = 16000;

    void append(const float* samples, size_t count);
    // Drops the oldest samples once there are more than cap + slack, keeping exactly cap.
    void trim(size_t cap, size_t slack);
    void clear();

    size_t size() const { return m_size; }
    qint64 dropped() const { return m_dropped; }
    SpeechSamples samples() const;

private:
    size_t filledIn(size_t block) const;

    std::deque<std::shared_ptr<float[]>> m_blocks;
    size_t m_front = 0; // samples of the first block already dropped
    size_t m_tailFill = 0; // samples written into the last block
    size_t m_size = 0;
    qint64 m_dropped = 0;
};

} // namespace tolvane
