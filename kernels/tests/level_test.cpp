// The choice of the kernel level: what TONESTRETCH_KERNELS may name, and that a name never lifts
// the level above what the processor has, nor is an error.

#include <gtest/gtest.h>

#include "kernels/kernels.h"

namespace {

constexpr KernelLevel kPlain{KernelFamily::plain, 0};
constexpr KernelLevel kAvx2{KernelFamily::x86, kX86Avx2};
constexpr KernelLevel kAvx512Bw{KernelFamily::x86, kX86Avx512Bw};
constexpr KernelLevel kVbmi{KernelFamily::x86, kX86Avx512Vbmi};

TEST(KernelLevel, ANameCapsTheLevelAtMostAtWhatTheProcessorHas) {
  const struct {
    const char* name;
    KernelLevel has, want;
  } cases[] = {
      {nullptr, kVbmi, kVbmi},        {"plain", kVbmi, kPlain},
      {"avx2", kVbmi, kAvx2},         {"avx512bw", kVbmi, kAvx512Bw},
      {"avx512vbmi", kVbmi, kVbmi},   {"avx512vbmi", kAvx2, kAvx2},
      {"avx2", kPlain, kPlain},       {"plain", kPlain, kPlain},
      {"neon", kAvx512Bw, kAvx512Bw}, {"", kAvx2, kAvx2},
      {"AVX2", kVbmi, kVbmi},         {"avx2 ", kVbmi, kVbmi},
  };
  for (const auto& c : cases) {
    const KernelLevel got = capKernelLevelByName(c.name, c.has);
    EXPECT_TRUE(got == c.want) << (c.name != nullptr ? c.name : "(none)") << " on "
                               << kernelLevelName(c.has) << ": have " << kernelLevelName(got)
                               << ", want " << kernelLevelName(c.want);
  }
}

TEST(KernelLevel, TheLevelsOfThisMachineRunFromPlainToTheAvailableOne) {
  const int count = availableKernelLevelCount();
  ASSERT_GE(count, 1);
  EXPECT_TRUE(availableKernelLevelAt(0) == kPlain);
  EXPECT_TRUE(availableKernelLevelAt(count - 1) == availableKernelLevel());
  capKernelLevel(kPlain);
  EXPECT_TRUE(kernelLevel() == kPlain);
  capKernelLevel(kVbmi);  // never above what is available
  EXPECT_TRUE(kernelLevel() == availableKernelLevel());
}

}  // namespace
