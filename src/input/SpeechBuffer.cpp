/*
 * Stores samples in fixed-size blocks and hands them out as shared pieces. append() fills the last
 * block and adds new ones, trim() moves an offset through the first block and lets go of used-up
 * ones, and samples() lists the filled spans. m_size has to stay equal to the sum of those spans,
 * since a reader sizes its copy by it.
 */
#include "input/SpeechBuffer.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

SpeechSamples::SpeechSamples(std::vector<float> samples, qint64 droppedSamples)
    : dropped(droppedSamples)
{
    if (samples.empty())
        return;
    std::shared_ptr<float[]> block(new float[samples.size()]);
    std::memcpy(block.get(), samples.data(), samples.size() * sizeof(float));
    m_pieces.push_back({ std::move(block), 0, samples.size() });
    m_size = samples.size();
}

void SpeechSamples::copyTo(float* out) const
{
    for (const Piece& piece : m_pieces) {
        std::memcpy(out, piece.block.get() + piece.from, piece.count * sizeof(float));
        out += piece.count;
    }
}

std::vector<float> SpeechSamples::toVector() const
{
    std::vector<float> all(m_size);
    copyTo(all.data());
    return all;
}

// Only the last block can be partly filled; those before it are full.
size_t SpeechBuffer::filledIn(size_t block) const
{
    return block + 1 == m_blocks.size() ? m_tailFill : kBlockSamples;
}

void SpeechBuffer::append(const float* samples, size_t count)
{
    while (count > 0) {
        // A full last block gets its successor only when more samples arrive, so m_tailFill may
        // equal kBlockSamples between calls.
        if (m_blocks.empty() || m_tailFill == kBlockSamples) {
            m_blocks.emplace_back(new float[kBlockSamples]);
            m_tailFill = 0;
        }
        const size_t step = std::min(count, kBlockSamples - m_tailFill);
        std::memcpy(m_blocks.back().get() + m_tailFill, samples, step * sizeof(float));
        m_tailFill += step;
        m_size += step;
        samples += step;
        count -= step;
    }
}

void SpeechBuffer::trim(size_t cap, size_t slack)
{
    // With cap 100 and slack 20, 120 samples stay untouched and 121 are cut to 100, so a full
    // buffer is not trimmed at every append.
    if (m_size <= cap + slack)
        return;
    size_t excess = m_size - cap;
    m_size = cap;
    m_dropped += qint64(excess);
    while (excess > 0) {
        const size_t left = filledIn(0) - m_front;
        // The last block is never removed here, because m_tailFill describes it and append() goes
        // on writing into it; only its front moves.
        if (excess < left || m_blocks.size() == 1) {
            m_front += std::min(excess, left);
            break;
        }
        excess -= left;
        m_blocks.pop_front();
        m_front = 0;
    }
}

void SpeechBuffer::clear()
{
    // Reads taken earlier keep their blocks alive through their own shared pointers.
    m_blocks.clear();
    m_front = 0;
    m_tailFill = 0;
    m_size = 0;
    m_dropped = 0;
}

SpeechSamples SpeechBuffer::samples() const
{
    SpeechSamples read;
    read.dropped = m_dropped;
    read.m_size = m_size;
    read.m_pieces.reserve(m_blocks.size());
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        const size_t from = i == 0 ? m_front : 0;
        const size_t count = filledIn(i) - from;
        // A sole block trimmed down to nothing yields no piece.
        if (count > 0)
            read.m_pieces.push_back({ m_blocks[i], from, count });
    }
    return read;
}

} // namespace tolvane
