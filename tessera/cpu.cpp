// The processor's instruction sets, asked once, and the switch that forces the plain kernels.

#include "image/cpu.h"

namespace {

bool gForcePlain = false;

bool processorHasAvx2() {
#if TESS_HAS_AVX2_KERNELS
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

bool useAvx2() {
  return !gForcePlain && processorHasAvx2();
}

void forcePlainKernels(bool force) {
  gForcePlain = force;
}
