// Both ways through the vector kernels: with the instruction sets the processor has, and with
// the plain kernels forced, so that on a machine with AVX2 the plain kernels are tested on whole
// rows and not only on the tails that the vector ones leave.
#pragma once

#include <vector>

#include "image/cpu.h"

struct KernelPath {
  const char* name;
  bool plain;  // the plain kernels are forced
};

inline std::vector<KernelPath> kernelPaths() {
  return {{"the processor's kernels", false}, {"the plain kernels", true}};
}

// Forces the plain kernels, or not, for the lifetime of the object.
struct KernelsForced {
  explicit KernelsForced(const KernelPath& path) { forcePlainKernels(path.plain); }
  ~KernelsForced() { forcePlainKernels(false); }
  KernelsForced(const KernelsForced&) = delete;
  KernelsForced& operator=(const KernelsForced&) = delete;
};
