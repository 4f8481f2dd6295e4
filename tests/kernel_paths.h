// Every way through the vector kernels: at each instruction-set level the processor has, down to
// the plain kernels, so that on a machine with AVX-512 or AVX2 the lower kernels are tested on
// whole rows and not only on the tails that the higher ones leave.
#pragma once

#include <vector>

#include "image/cpu.h"

struct KernelPath {
  const char* name;
  VectorLevel level;
};

inline std::vector<KernelPath> kernelPaths() {
  std::vector<KernelPath> paths = {{"the plain kernels", VectorLevel::plain}};
  if (processorVectorLevel() >= VectorLevel::avx2) {
    paths.push_back({"the AVX2 kernels", VectorLevel::avx2});
  }
  if (processorVectorLevel() >= VectorLevel::avx512bw) {
    paths.push_back({"the AVX-512 BW kernels", VectorLevel::avx512bw});
  }
  if (processorVectorLevel() >= VectorLevel::avx512vbmi) {
    paths.push_back({"the AVX-512 VBMI kernels", VectorLevel::avx512vbmi});
  }
  return paths;
}

// Caps the kernels at the path's level for the lifetime of the object.
struct KernelsForced {
  explicit KernelsForced(const KernelPath& path) { capVectorLevel(path.level); }
  ~KernelsForced() { capVectorLevel(processorVectorLevel()); }
  KernelsForced(const KernelsForced&) = delete;
  KernelsForced& operator=(const KernelsForced&) = delete;
};
