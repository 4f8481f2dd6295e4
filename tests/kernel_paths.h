// Every way through the kernels: at each level the machine has (within TONESTRETCH_KERNELS), down
// to the plain kernels, so that on a machine with AVX-512 or AVX2 the lower variants are tested on
// whole rows and not only on the tails that the higher ones leave.
#pragma once

#include <string>
#include <vector>

#include "kernels/kernels.h"

struct KernelPath {
  std::string name;
  KernelLevel level;
};

inline std::vector<KernelPath> kernelPaths() {
  std::vector<KernelPath> paths;
  for (int i = 0; i < availableKernelLevelCount(); ++i) {
    const KernelLevel level = availableKernelLevelAt(i);
    paths.push_back({std::string("the ") + kernelLevelName(level) + " kernels", level});
  }
  return paths;
}

// Caps the kernels at the path's level for the lifetime of the object.
struct KernelsForced {
  explicit KernelsForced(const KernelPath& path) { capKernelLevel(path.level); }
  ~KernelsForced() { capKernelLevel(availableKernelLevel()); }
  KernelsForced(const KernelsForced&) = delete;
  KernelsForced& operator=(const KernelsForced&) = delete;
};
