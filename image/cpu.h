// The one place that decides which instruction set the vector kernels use. A kernel with a
// vector form is compiled with the attribute of its level (TESS_AVX2, TESS_AVX512BW,
// TESS_AVX512VBMI) and called only when vectorLevel() reaches that level; the plain form beside
// it does everything else.
// Tests can cap the level on any machine, so that a fault in a lower form cannot hide behind a
// higher one.
#pragma once

#if defined(__x86_64__)
#define TESS_HAS_VECTOR_KERNELS 1
#define TESS_AVX2 __attribute__((target("avx2")))
// Every processor with AVX2 has the population count instruction, which AVX2 alone does not
// enable.
#define TESS_POPCNT __attribute__((target("popcnt")))
#define TESS_AVX512BW __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#define TESS_AVX512VBMI \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))
#else
#define TESS_HAS_VECTOR_KERNELS 0
#define TESS_AVX2
#define TESS_POPCNT
#define TESS_AVX512BW
#define TESS_AVX512VBMI
#endif

// The instruction sets of the vector kernels, each including the ones before it.
enum class VectorLevel {
  plain,       // portable C++ only
  avx2,        // 256-bit integer vectors and byte shuffles
  avx512bw,    // 512-bit vectors of bytes to double words, with masks (F, BW and VL)
  avx512vbmi,  // and with byte permutes and compression (VBMI and VBMI2)
};

// The highest level that the processor has and the cap allows. The processor is asked once per
// process.
VectorLevel vectorLevel();

// The level the processor has, whatever the cap.
VectorLevel processorVectorLevel();

// Caps vectorLevel() at level from then on; processorVectorLevel() lifts the cap. For tests,
// which run every kernel at every level on one machine.
void capVectorLevel(VectorLevel level);

inline bool useAvx2() {
  return vectorLevel() >= VectorLevel::avx2;
}
inline bool useAvx512Bw() {
  return vectorLevel() >= VectorLevel::avx512bw;
}
inline bool useAvx512Vbmi() {
  return vectorLevel() >= VectorLevel::avx512vbmi;
}
