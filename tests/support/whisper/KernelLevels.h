#pragma once

#include "whisper/KernelDispatch.h"

#include <gtest/gtest.h>

namespace tolvane::test {

// Runs body at every kernel level this CPU has, from the scalar forms up, and returns to the
// CPU's choice.
template<typename Body>
void forEachKernelLevel(Body&& body)
{
    using whisper::KernelLevel;
    const KernelLevel cpu = whisper::cpuKernelLevel();
    for (KernelLevel level : { KernelLevel::scalar, KernelLevel::avx2, KernelLevel::avx512 }) {
        if (level > cpu)
            continue;
        SCOPED_TRACE(level == KernelLevel::scalar ? "scalar kernels"
                         : level == KernelLevel::avx2 ? "AVX2 kernels"
                                                      : "AVX-512 kernels");
        whisper::setKernelLevel(level);
        body();
    }
    whisper::setKernelLevel(cpu);
}

} // namespace tolvane::test
