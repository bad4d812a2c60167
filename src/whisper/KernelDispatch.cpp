#include "whisper/KernelDispatch.h"

#include <algorithm>
#include <atomic>

namespace tolvane::whisper {

namespace {

KernelLevel detect()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("fma"))
        return KernelLevel::scalar;
    return __builtin_cpu_supports("avx512f") ? KernelLevel::avx512 : KernelLevel::avx2;
#else
    return KernelLevel::scalar;
#endif
}

std::atomic<KernelLevel> g_level { cpuKernelLevel() };

} // namespace

KernelLevel cpuKernelLevel()
{
    static const KernelLevel level = detect();
    return level;
}

KernelLevel kernelLevel()
{
    return g_level.load(std::memory_order_relaxed);
}

void setKernelLevel(KernelLevel level)
{
    g_level = std::min(level, cpuKernelLevel());
}

} // namespace tolvane::whisper
