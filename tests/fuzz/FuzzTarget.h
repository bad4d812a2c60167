#pragma once

// A fuzz target is one function of the input bytes, written with TOLVANE_FUZZ_TARGET(Name). Built
// alone it is a libFuzzer program (scripts/fuzz, clang with AddressSanitizer and UBSan); built into
// the regression test it is registered by name, and the test feeds it every input kept under
// tests/fuzz/regressions/<Name>/ and tests/fuzz/seeds/<Name>/.
//
// A reader's own error (an exception it documents, a value it answers as absent) is a pass. A
// crash, a sanitizer report, or a broken promise the target checks with FUZZ_CHECK is a finding.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tolvane::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Registration {
    Registration(const char* name, Entry entry);
};

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The parts of an input cut at a marker line, at most `count` of them (the last one keeps the rest).
QList<QByteArray> parts(const QByteArray& input, const QByteArray& marker, int count);

// A private folder for the current input, emptied before each use.
QString scratchFolder();

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

} // namespace tolvane::fuzz

#define FUZZ_CHECK(condition)                                                                           \
    do {                                                                                                \
        if (!(condition))                                                                               \
            ::tolvane::fuzz::fail(#condition, __FILE__, __LINE__);                                      \
    } while (false)

#ifdef TOLVANE_FUZZ_REGRESSION
#define TOLVANE_FUZZ_TARGET(name)                                                                       \
    static int fuzz_##name(const uint8_t* data, size_t size);                                           \
    static const ::tolvane::fuzz::Registration registration_##name(#name, fuzz_##name);                 \
    static int fuzz_##name(const uint8_t* data, size_t size)
#else
#define TOLVANE_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
