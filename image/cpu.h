// The one place that decides which instruction set the vector kernels use. Each kernel that has
// an AVX2 form is compiled with TESS_AVX2 and called only when useAvx2() says so; the plain form
// beside it does everything else. Tests can force the plain forms on any machine, so that a
// fault in them cannot hide behind the fast ones.
#pragma once

#if defined(__x86_64__)
#define TESS_HAS_AVX2_KERNELS 1
#define TESS_AVX2 __attribute__((target("avx2")))
#else
#define TESS_HAS_AVX2_KERNELS 0
#define TESS_AVX2
#endif

// True when the processor has AVX2 and the plain kernels are not forced. The processor is asked
// once per process.
bool useAvx2();

// With force set, useAvx2() answers false from then on; unset, it answers for the processor
// again. For tests, which run every kernel both ways on one machine.
void forcePlainKernels(bool force);
