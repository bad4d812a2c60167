#pragma once

// Writes weight files laid out as a program names them, so tests and benchmarks can run the
// published programs without their real weights. Header-only: the benchmarks include it too.
#include "whisper/MilProgram.h"
#include "whisper/WeightFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <functional>
#include <map>

namespace tolvane::test {

// A reproducible value in [-1, 1) for element i of the blob at offset (splitmix64).
inline double syntheticUniform(uint64_t offset, uint64_t i)
{
    uint64_t z = offset * 0x9E3779B97F4A7C15ull + i + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

using BlobFill = std::function<double(const whisper::MilBlobUse&, int64_t index)>;

inline void putU32(QByteArray& b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[qsizetype(at + i)] = char((v >> (8 * i)) & 0xFF);
}

inline void putU64(QByteArray& b, uint64_t at, uint64_t v)
{
    putU32(b, at, uint32_t(v));
    putU32(b, at + 4, uint32_t(v >> 32));
}

// Size of the weight file a program implies: the end of its last blob.
inline uint64_t impliedWeightFileSize(const whisper::MilProgram& program)
{
    uint64_t end = whisper::WeightFile::kRecordSize;
    for (const auto& use : program.blobUses())
        end = std::max(end, use.offset + whisper::WeightFile::kRecordSize
                               + uint64_t(use.elementCount) * uint64_t(whisper::milDataTypeSize(use.dataType)));
    return end;
}

// Every blob the program refers to, at its offset, with the declared type; fill gives element values
// (rounded to fp16 for fp16 blobs, truncated for integer blobs). The rest of each record is garbage,
// as in published files.
inline QByteArray syntheticWeightFile(const whisper::MilProgram& program, const BlobFill& fill)
{
    std::map<uint64_t, whisper::MilBlobUse> blobs;
    for (const auto& use : program.blobUses())
        blobs.emplace(use.offset, use);
    QByteArray bytes(qsizetype(impliedWeightFileSize(program)), char(0x5A));
    std::memset(bytes.data(), 0, 64);
    putU32(bytes, 0, uint32_t(blobs.size()));
    putU32(bytes, 4, whisper::WeightFile::kVersion);
    for (const auto& [offset, use] : blobs) {
        const uint64_t width = uint64_t(whisper::milDataTypeSize(use.dataType));
        putU32(bytes, offset, whisper::WeightFile::kSentinel);
        putU32(bytes, offset + 4, whisper::WeightFile::fileTypeCode(use.dataType));
        putU64(bytes, offset + 8, uint64_t(use.elementCount) * width);
        putU64(bytes, offset + 16, offset + 64);
        char* data = bytes.data() + offset + 64;
        for (int64_t i = 0; i < use.elementCount; ++i) {
            const double v = fill(use, i);
            switch (use.dataType) {
            case whisper::MilDataType::fp16: {
                const uint16_t h = whisper::floatToHalf(float(v));
                data[2 * i] = char(h & 0xFF);
                data[2 * i + 1] = char(h >> 8);
                break;
            }
            case whisper::MilDataType::fp32: {
                const float f = float(v);
                std::memcpy(data + 4 * i, &f, 4);
                break;
            }
            default: {
                const int64_t n = int64_t(v);
                for (uint64_t k = 0; k < width; ++k)
                    data[i * int64_t(width) + int64_t(k)] = char((uint64_t(n) >> (8 * k)) & 0xFF);
                break;
            }
            }
        }
    }
    return bytes;
}

// Writes <folder>/<name>.mlmodelc with the program text and a synthetic weight file.
inline QString writeSyntheticBundle(const QString& folder, const QString& name, const QByteArray& programText,
                                    const BlobFill& fill)
{
    const QString dir = folder + "/" + name + ".mlmodelc";
    QDir().mkpath(dir + "/weights");
    QFile mil(dir + "/model.mil");
    mil.open(QIODevice::WriteOnly);
    mil.write(programText);
    mil.close();
    const auto program = whisper::parseMilProgram(std::string_view(programText.constData(), size_t(programText.size())));
    QFile bin(dir + "/weights/weight.bin");
    bin.open(QIODevice::WriteOnly);
    bin.write(syntheticWeightFile(program, fill));
    return dir;
}

} // namespace tolvane::test

namespace tolvane::test {

// The published model folders (program, metadata, configs; no weights) next to the project, or
// where TOLVANE_WHISPER_COREML points. Empty when absent.
inline QString publishedWhisperModels()
{
    const QByteArray env = qgetenv("TOLVANE_WHISPER_COREML");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
#ifdef TOLVANE_TEST_SOURCE_DIR
    for (const char* up : { "/../shared/whisper-coreml", "/../../shared/whisper-coreml" }) {
        const QString dir = QDir::cleanPath(QStringLiteral(TOLVANE_TEST_SOURCE_DIR) + up);
        if (QDir(dir).exists())
            return dir;
    }
#endif
    return {};
}

} // namespace tolvane::test
