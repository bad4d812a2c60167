/*
 * Owns one anonymous mapping, sized in whole 2 MB units and aligned to 2 MB. The constructor maps,
 * trims and advises; moving hands the mapping over and leaves the source empty, so exactly one
 * object unmaps it.
 */
#include "whisper/LargePageBuffer.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace tolvane::whisper {

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}

LargePageBuffer::LargePageBuffer(size_t bytes)
{
    if (bytes == 0)
        return;
    // Whole large pages, placed on a 2 MB boundary: map one page more and trim both ends.
    const size_t size = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* raw = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // For 3 MB requested, size is 4 MB and 6 MB are mapped. If that starts at address 3 MB,
    // aligned is 4 MB, and 1 MB is trimmed from each end.
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = start + size + kLargePage - (aligned + size))
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    m_data = reinterpret_cast<void*>(aligned);
    m_mapped = size;
    m_bytes = bytes;
    // Only a hint: where the kernel declines, 4 KB pages serve.
    madvise(m_data, m_mapped, MADV_HUGEPAGE);
}

LargePageBuffer::~LargePageBuffer()
{
    release();
}

LargePageBuffer::LargePageBuffer(LargePageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_bytes(std::exchange(other.m_bytes, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{
}

LargePageBuffer& LargePageBuffer::operator=(LargePageBuffer&& other) noexcept
{
    if (this != &other) {
        // The old mapping must go first, as overwriting m_data would lose its address.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void LargePageBuffer::release()
{
    // Unmaps the rounded-up length, not the m_bytes requested.
    if (m_data)
        munmap(m_data, m_mapped);
    m_data = nullptr;
    m_bytes = m_mapped = 0;
}

} // namespace tolvane::whisper
