#include "whisper/LargePageBuffer.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace tolvane::whisper;

// Sizes below, at and above a 2 MB page: every byte asked for is there to write and read back,
// the start sits on a large-page boundary, and a move hands over the same memory.
TEST(LargePageBufferTest, HoldsEveryByteAskedForAndMovesWithoutCopying)
{
    for (size_t bytes : { size_t(1), size_t(4096), size_t(2) << 20, (size_t(2) << 20) + 3, size_t(5) << 20 }) {
        SCOPED_TRACE(bytes);
        LargePageBuffer buffer(bytes);
        ASSERT_EQ(buffer.bytes(), bytes);
        const std::span<uint8_t> all = buffer.slice<uint8_t>(0, bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(all.data()) % (uintptr_t(2) << 20), 0u);
        for (size_t i = 0; i < bytes; ++i)
            all[i] = uint8_t(i * 7);

        LargePageBuffer moved = std::move(buffer);
        EXPECT_EQ(buffer.bytes(), 0u);
        const std::span<uint8_t> again = moved.slice<uint8_t>(0, bytes);
        EXPECT_EQ(again.data(), all.data());
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i)
            wrong += again[i] != uint8_t(i * 7);
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(LargePageBuffer(0).bytes(), 0u);
}
