#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::whisper {

// Memory for the large arrays a decoding step streams through (the fp16 weights, the
// cross-attention keys and values): one anonymous mapping aligned to 2 MB and asked into 2 MB
// pages. Over 4 KB pages the hardware prefetchers stop at every page boundary and every page
// costs a TLB miss; separate vectors of a megabyte or two never fill a whole large page. Pages
// are touched only as they are written, so filling it part by part while freeing the source
// keeps the peak where it was. Move-only: spans into it stay valid when it moves.
class LargePageBuffer {
public:
    LargePageBuffer() = default;
    // Throws std::bad_alloc when the mapping fails.
    explicit LargePageBuffer(size_t bytes);
    ~LargePageBuffer();
    LargePageBuffer(LargePageBuffer&& other) noexcept;
    LargePageBuffer& operator=(LargePageBuffer&& other) noexcept;
    LargePageBuffer(const LargePageBuffer&) = delete;
    LargePageBuffer& operator=(const LargePageBuffer&) = delete;

    size_t bytes() const { return m_bytes; }

    // count elements of T from the byte offset `offset` (a multiple of alignof(T)).
    template<typename T>
    std::span<T> slice(size_t offset, size_t count)
    {
        return { reinterpret_cast<T*>(static_cast<unsigned char*>(m_data) + offset), count };
    }

private:
    void release();

    void* m_data = nullptr;
    size_t m_bytes = 0;
    size_t m_mapped = 0;
};

} // namespace tolvane::whisper
