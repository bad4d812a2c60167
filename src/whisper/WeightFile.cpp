/*
 * Turns the blobs of a weight file, and palette indices, into fp32 values. Both ways of making a
 * WeightFile end with one pointer and size over the bytes and a checked header, so only release()
 * has to tell a mapping from bytes in memory. decode() runs through decodeRange(), blobFor() and
 * blobAt(), whose checks pass before an element is converted. The palette functions use no
 * WeightFile: the caller hands them indices and table, and checkPalette() ties the two together.
 * Blob pointers lead into the WeightFile's own storage, so they hold only while it lives.
 */
#include "whisper/WeightFile.h"

#include <QFile>
#include <algorithm>
#include <bit>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tolvane::whisper {

namespace {

uint32_t readU32(const uint8_t* p)
{
    // Going byte by byte works at any alignment and host byte order. The casts come before the
    // shifts because p[3] << 24 as an int could reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The halves arrive as 64-bit values, since shifting a 32-bit one by 32 would be undefined.
uint64_t readU64(const uint64_t lo, const uint64_t hi) { return lo | hi << 32; }

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string at(uint64_t offset) { return "weight blob at offset " + std::to_string(offset); }

} // namespace

float halfToFloat(uint16_t h)
{
    // Moves the sign from bit 15 to bit 31.
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Shifts the mantissa up until its leading one reaches bit 10, the implicit place,
            // with e counting the shifts less one. For 0x0001 that takes ten shifts, so e is 9 and
            // the exponent field 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        // Keeping the mantissa bits lets a NaN stay a NaN; a zero mantissa gives infinity.
        bits = sign | 0x7F800000u | mant << 13;
    } else {
        // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127,
        // giving 1.0.
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    return std::bit_cast<float>(bits);
}

uint16_t floatToHalf(float f)
{
    const uint32_t x = std::bit_cast<uint32_t>(f);
    const uint16_t sign = uint16_t((x >> 16) & 0x8000);
    const uint32_t absx = x & 0x7FFFFFFF;
    // A NaN loses its payload but gets a mantissa bit, without which it would read as infinity.
    if (absx >= 0x7F800000u) // inf or nan
        return sign | 0x7C00 | (absx > 0x7F800000u ? 0x200 : 0);
    // 0x477FF000 is 65520, halfway between the largest half, 65504, and 65536; the tie already
    // goes to infinity.
    if (absx >= 0x477FF000u) // rounds to beyond the largest half
        return sign | 0x7C00;
    if (absx < 0x38800000u) { // subnormal half or zero
        // Below 2^-25, half the smallest subnormal, everything rounds to a signed zero. Exactly
        // 2^-25 goes on and reaches zero as a tie to even.
        if (absx < 0x33000000u)
            return sign;
        // Makes the implicit leading one explicit, as a subnormal half has none.
        const uint32_t mant = (absx & 0x7FFFFF) | 0x800000;
        const int shift = 126 - int(absx >> 23); // 14..24
        uint32_t half = mant >> shift;
        const uint32_t rem = mant & ((1u << shift) - 1);
        const uint32_t mid = 1u << (shift - 1);
        if (rem > mid || (rem == mid && (half & 1)))
            ++half;
        return sign | uint16_t(half);
    }
    uint32_t half = ((absx >> 23) - 127 + 15) << 10 | (absx & 0x7FFFFF) >> 13;
    const uint32_t rem = absx & 0x1FFF;
    // A carry out of the mantissa runs into the exponent, as it should: 0x3FFFF000 gives 0x3FFF
    // with a tie, which rounds up to 0x4000, or 2.0. It cannot reach infinity, because larger
    // inputs returned above.
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1)))
        ++half;
    return sign | uint16_t(half);
}

int checkPalette(uint64_t indexBytes, size_t entries, int64_t count)
{
    if (entries < 2 || entries > 256 || !std::has_single_bit(entries))
        throw ModelFormatError("palette of " + std::to_string(entries) + " entries is not a power of two up to 256");
    const int bits = std::countr_zero(entries);
    // The packed size is rounded up to whole bytes: five values of 4 bits take 20 bits, so 3
    // bytes.
    if (count < 0 || indexBytes != (uint64_t(count) * bits + 7) / 8)
        throw ModelFormatError("palette indices take " + std::to_string(indexBytes) + " bytes, but "
                               + std::to_string(count) + " values of " + std::to_string(bits) + " bits need "
                               + std::to_string((uint64_t(count) * bits + 7) / 8));
    return bits;
}

std::vector<float> expandPalette(const uint8_t* indices, uint64_t indexBytes, const std::vector<float>& lut,
                                 int64_t count)
{
    // A negative count is clamped here so that it cannot become a huge allocation; checkPalette()
    // then rejects it.
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
    expandPaletteRange(indices, indexBytes, lut, count, 0, count, out.data());
    return out;
}

void expandPaletteRange(const uint8_t* indices, uint64_t indexBytes, const std::vector<float>& lut, int64_t count,
                        int64_t begin, int64_t end, float* out)
{
    const int bits = checkPalette(indexBytes, lut.size(), count);
    if (begin < 0 || end > count || begin > end)
        throw ModelFormatError("values " + std::to_string(begin) + " to " + std::to_string(end) + " of a palette of "
                               + std::to_string(count));
    const uint32_t mask = (1u << bits) - 1;
    // The position is counted in bits, so a range may start in the middle of a byte. The first
    // value written to out is element begin.
    uint64_t bit = uint64_t(begin) * bits;
    for (int64_t i = begin; i < end; ++i, bit += bits) {
        const uint64_t byte = bit >> 3;
        const int shift = int(bit & 7);
        // An index has at most 8 bits and starts at most 7 bits in, so two bytes hold it. With
        // 6-bit indices, element 1 takes two bits from byte 0 and four from byte 1. The last byte
        // has no successor to read.
        uint32_t word = indices[byte];
        if (byte + 1 < indexBytes)
            word |= uint32_t(indices[byte + 1]) << 8;
        *out++ = lut[(word >> shift) & mask];
    }
}

std::shared_ptr<WeightFile> WeightFile::open(const QString& path)
{
    std::shared_ptr<WeightFile> wf(new WeightFile());
    wf->m_file = std::make_unique<QFile>(path);
    // The QFile stays in m_file because the mapping ends when it is destroyed.
    if (!wf->m_file->open(QIODevice::ReadOnly))
        throw ModelFormatError("cannot open " + path.toStdString() + ": " + wf->m_file->errorString().toStdString());
    wf->m_size = uint64_t(wf->m_file->size());
    // An empty file is not mapped; m_data stays null and checkHeader() throws on the size before
    // reading it.
    if (wf->m_size > 0) {
        wf->m_data = wf->m_file->map(0, qint64(wf->m_size));
        if (!wf->m_data) {
            // When mapping fails, the whole file is read into m_bytes instead, which also tells
            // release() that there are no mapped pages.
            wf->m_bytes = wf->m_file->readAll();
            if (uint64_t(wf->m_bytes.size()) != wf->m_size)
                throw ModelFormatError("cannot read " + path.toStdString());
            wf->m_data = reinterpret_cast<const uint8_t*>(wf->m_bytes.constData());
        }
    }
    wf->checkHeader();
    return wf;
}

WeightFile::WeightFile(QByteArray bytes) : m_bytes(std::move(bytes))
{
    m_data = reinterpret_cast<const uint8_t*>(m_bytes.constData());
    m_size = uint64_t(m_bytes.size());
    checkHeader();
}

// Defined here, where QFile is complete, because the header only declares it and unique_ptr needs
// the full type to delete it.
WeightFile::~WeightFile() = default;

void WeightFile::checkHeader()
{
    if (m_size < kRecordSize)
        throw ModelFormatError("weight file of " + std::to_string(m_size) + " bytes is shorter than its 64-byte header");
    m_count = readU32(m_data);
    const uint32_t version = readU32(m_data + 4);
    if (version != kVersion)
        throw ModelFormatError("weight file version " + std::to_string(version) + " is not supported (expected 2)");
}

WeightFile::Blob WeightFile::blobAt(uint64_t offset) const
{
    if (offset < kRecordSize || offset % kRecordSize != 0)
        throw ModelFormatError(at(offset) + " is not on a 64-byte boundary after the header");
    // The first test keeps the subtraction in the second from wrapping.
    if (offset > m_size || m_size - offset < kRecordSize)
        throw ModelFormatError(at(offset) + " lies beyond the end of the weight file (" + std::to_string(m_size)
                               + " bytes)");
    const uint8_t* rec = m_data + offset;
    const uint32_t sentinel = readU32(rec);
    if (sentinel != kSentinel)
        throw ModelFormatError(at(offset) + " has the sentinel " + hex(sentinel) + " instead of 0xDEADBEEF");
    Blob blob;
    blob.dataType = readU32(rec + 4);
    blob.size = readU64(readU32(rec + 8), readU32(rec + 12));
    const uint64_t dataOffset = readU64(readU32(rec + 16), readU32(rec + 20));
    if (dataOffset != offset + kRecordSize)
        throw ModelFormatError(at(offset) + " points its data at " + std::to_string(dataOffset) + " instead of "
                               + std::to_string(offset + kRecordSize));
    // Comparing with the bytes left, rather than adding size to the offset, keeps a huge size from
    // wrapping past the check.
    if (blob.size > m_size - dataOffset)
        throw ModelFormatError(at(offset) + " holds " + std::to_string(blob.size) + " bytes but the file ends "
                               + std::to_string(m_size - dataOffset) + " bytes after its record");
    blob.data = m_data + dataOffset;
    return blob;
}

uint32_t WeightFile::fileTypeCode(MilDataType type)
{
    switch (type) {
    case MilDataType::fp16: return 1;
    case MilDataType::fp32: return 2;
    case MilDataType::uint8: return 3;
    case MilDataType::int8: return 4;
    case MilDataType::int16: return 6;
    case MilDataType::int32: return 14;
    default: return 0;
    }
}

WeightFile::Blob WeightFile::blobFor(uint64_t offset, MilDataType declared, int64_t elementCount) const
{
    const uint32_t code = fileTypeCode(declared);
    if (code == 0)
        throw ModelFormatError(at(offset) + " is declared as " + milDataTypeName(declared)
                               + ", which weight blobs cannot hold");
    Blob blob = blobAt(offset);
    if (blob.dataType != code)
        throw ModelFormatError(at(offset) + " holds data type " + std::to_string(blob.dataType) + " but the program "
                               + "declares " + milDataTypeName(declared) + " (" + std::to_string(code) + ")");
    const uint64_t expected = uint64_t(elementCount) * uint64_t(milDataTypeSize(declared));
    // The match must be exact: three fp16 elements need 6 bytes, and a longer blob is refused like
    // a shorter one.
    if (blob.size != expected)
        throw ModelFormatError(at(offset) + " holds " + std::to_string(blob.size) + " bytes but its "
                               + std::to_string(elementCount) + " " + milDataTypeName(declared) + " elements take "
                               + std::to_string(expected));
    return blob;
}

std::vector<float> WeightFile::decode(uint64_t offset, MilDataType declared, int64_t elementCount) const
{
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(elementCount, 0)));
    decodeRange(offset, declared, elementCount, 0, elementCount, out.data());
    return out;
}

void WeightFile::decodeRange(uint64_t offset, MilDataType declared, int64_t elementCount, int64_t begin, int64_t end,
                             float* out) const
{
    // elementCount is that of the whole blob, even when only a part is decoded, since blobFor()
    // compares it with the stored size.
    const Blob blob = blobFor(offset, declared, elementCount);
    if (begin < 0 || end > elementCount || begin > end)
        throw ModelFormatError(at(offset) + ": elements " + std::to_string(begin) + " to " + std::to_string(end)
                               + " of " + std::to_string(elementCount));
    const uint8_t* p = blob.data;
    for (int64_t i = begin; i < end; ++i) {
        switch (declared) {
        case MilDataType::fp16: *out = halfToFloat(uint16_t(p[2 * i] | p[2 * i + 1] << 8)); break;
        case MilDataType::fp32: *out = std::bit_cast<float>(readU32(p + 4 * i)); break;
        case MilDataType::uint8: *out = p[i]; break;
        case MilDataType::int8: *out = int8_t(p[i]); break;
        // The bytes are joined unsigned and then reinterpreted to recover the sign: FF FF becomes
        // 65535, then -1.
        case MilDataType::int16: *out = int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8)); break;
        // Magnitudes above 2^24 may be rounded, as fp32 cannot hold every such integer: 16777217
        // becomes 16777216.
        case MilDataType::int32: *out = float(int32_t(readU32(p + 4 * i))); break;
        default: *out = 0; break;
        }
        ++out;
    }
}

void WeightFile::release(const uint8_t* from, const uint8_t* to) const
{
    // Bytes held in m_bytes must not reach madvise: MADV_DONTNEED would discard heap memory with
    // no file behind it to read again.
    if (!m_file || !m_bytes.isEmpty() || from >= to || from < m_data || to > m_data + m_size)
        return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so pages shared with neighbouring data stay. With
    // 4096-byte pages, 5000 to 20000 releases 8192 to 16384.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) / page * page;
    // A range inside one page leaves first above last, and the length would wrap.
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace tolvane::whisper
