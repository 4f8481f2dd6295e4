// The processor's instruction sets, asked once, and the cap that tests put on them.

#include "image/cpu.h"

namespace {

// Starts at the highest level, so until a cap is set vectorLevel returns the processor's own
// level.
VectorLevel gCap = VectorLevel::avx512vbmi;

}  // namespace

VectorLevel processorVectorLevel() {
#if TESS_HAS_VECTOR_KERNELS
  // A static local, so the processor is asked only on the first call.
  static const VectorLevel level = [] {
    const bool bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512vl");
    if (bw && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2")) {
      return VectorLevel::avx512vbmi;
    }
    if (bw) return VectorLevel::avx512bw;
    return __builtin_cpu_supports("avx2") ? VectorLevel::avx2 : VectorLevel::plain;
  }();
  return level;
#else
  return VectorLevel::plain;
#endif
}

VectorLevel vectorLevel() {
  VectorLevel level = processorVectorLevel();
  // The lesser of the two, so a cap above what the processor has changes nothing.
  return level < gCap ? level : gCap;
}

void capVectorLevel(VectorLevel level) {
  gCap = level;
}
