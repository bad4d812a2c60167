#pragma once

namespace tolvane::whisper {

// Which instruction set the engine's kernels use, chosen once from the CPU
// (`__builtin_cpu_supports`): AVX2 with F16C and FMA, AVX-512 (F) on top of those, or the
// scalar forms everywhere else. Every kernel form gives the same answers within the forward
// pass's tolerance; tests step the level down to compare them.
enum class KernelLevel { scalar, avx2, avx512 };

// The best level this CPU has.
KernelLevel cpuKernelLevel();
// The level in use.
KernelLevel kernelLevel();
// Uses at most `level` (never more than the CPU has); cpuKernelLevel() returns to the CPU's choice.
void setKernelLevel(KernelLevel level);

} // namespace tolvane::whisper
