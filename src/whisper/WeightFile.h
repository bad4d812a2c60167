#pragma once

#include "whisper/MilProgram.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QFile;

namespace tolvane::whisper {

// The blob store of a compiled bundle (weights/weight.bin): a 64-byte header (blob count, format
// version 2), then for each blob a 64-byte record on a 64-byte boundary (sentinel 0xDEADBEEF, data
// type, size, absolute data offset = record + 64) followed by its data; all little-endian.
// The file is untrusted: every read is checked against its size.
class WeightFile {
public:
    static constexpr uint32_t kSentinel = 0xDEADBEEF;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint64_t kRecordSize = 64;

    struct Blob {
        uint32_t dataType = 0; // the file's code: 1 fp16, 2 fp32, 3 uint8, 4 int8, 6 int16, 14 int32
        uint64_t size = 0;
        const uint8_t* data = nullptr;
    };

    // Maps the file read-only; throws ModelFormatError when it cannot be opened or its header is bad.
    static std::shared_ptr<WeightFile> open(const QString& path);
    // Over bytes in memory (tests, fuzzing); checks the header.
    explicit WeightFile(QByteArray bytes);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    uint32_t blobCount() const { return m_count; }
    uint64_t size() const { return m_size; }

    // The blob whose record starts at offset, checked (alignment, sentinel, bounds).
    Blob blobAt(uint64_t offset) const;
    // The blob of a program reference, checked against the declared type and element count.
    Blob blobFor(uint64_t offset, MilDataType declared, int64_t elementCount) const;
    // Decodes a blob to fp32 (fp16, fp32 and the integer types).
    std::vector<float> decode(uint64_t offset, MilDataType declared, int64_t elementCount) const;
    // Elements [begin, end) of a blob decoded to fp32 into out: a large blob read a part at a time.
    void decodeRange(uint64_t offset, MilDataType declared, int64_t elementCount, int64_t begin, int64_t end,
                     float* out) const;
    // Drops this process's hold on the mapped pages wholly inside [from, to) of a blob's data:
    // read once, they need not count in its resident size while the rest of the file is read
    // (they stay in the page cache and are read again if asked for). Nothing when not mapped.
    void release(const uint8_t* from, const uint8_t* to) const;

    static uint32_t fileTypeCode(MilDataType type); // 0 when the type never lives in a blob

private:
    WeightFile() = default;
    void checkHeader();

    std::unique_ptr<QFile> m_file;
    QByteArray m_bytes;
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint32_t m_count = 0;
};

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f); // round to nearest even

// The index width of a palette of lutSize entries packing count values into indexBytes; throws
// ModelFormatError when they do not fit together.
int checkPalette(uint64_t indexBytes, size_t lutSize, int64_t count);
// Expands LUT-palettized indices (n = log2(lut size) bits each, packed least-significant bit first)
// to count values. Throws ModelFormatError when the packing does not match.
std::vector<float> expandPalette(const uint8_t* indices, uint64_t indexBytes, const std::vector<float>& lut,
                                 int64_t count);
// Values [begin, end) of the same expansion into out.
void expandPaletteRange(const uint8_t* indices, uint64_t indexBytes, const std::vector<float>& lut, int64_t count,
                        int64_t begin, int64_t end, float* out);

} // namespace tolvane::whisper
