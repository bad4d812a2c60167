/*
 * Detects the CPU's best instruction set once and holds the level in use in an atomic that may be
 * lowered and raised again at run time.
 */
#include "whisper/KernelDispatch.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tolvane::whisper {

namespace {

KernelLevel detect()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    // F16C from CPUID leaf 1 (ECX bit 29): not every compiler's __builtin_cpu_supports names it.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C);
    if (!__builtin_cpu_supports("avx2") || !f16c || !__builtin_cpu_supports("fma"))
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
    // A function-local static, so g_level's initialiser can call this during start-up.
    static const KernelLevel level = detect();
    return level;
}

KernelLevel kernelLevel()
{
    return g_level.load(std::memory_order_relaxed);
}

void setKernelLevel(KernelLevel level)
{
    // std::min relies on the enumerators being declared from weakest to strongest.
    g_level = std::min(level, cpuKernelLevel());
}

} // namespace tolvane::whisper
