// The one place that decides which variants of the kernels a run uses. The processor is asked
// once, TONESTRETCH_KERNELS may cap what it has, and tests may cap it further. The table of the
// current level is built when the level changes, never while a kernel runs.

#include <cstdlib>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/variants.h"

namespace {

struct LevelName {
  KernelLevel level;
  const char* name;
};

constexpr LevelName kLevelNames[] = {
    {{KernelFamily::plain, 0}, "plain"},
    {{KernelFamily::x86, kX86Avx2}, "avx2"},
    {{KernelFamily::x86, kX86Avx512Bw}, "avx512bw"},
    {{KernelFamily::x86, kX86Avx512Vbmi}, "avx512vbmi"},
};

// Returns whether a processor of the first level can run the kernels of the second.
bool reaches(const KernelLevel& has, const KernelLevel& level) {
  return level.family == KernelFamily::plain ||
         (level.family == has.family && level.level <= has.level);
}

KernelLevel askProcessor() {
#if defined(__x86_64__)
  const bool bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vl");
  if (bw && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2")) {
    return {KernelFamily::x86, kX86Avx512Vbmi};
  }
  if (bw) return {KernelFamily::x86, kX86Avx512Bw};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    return {KernelFamily::x86, kX86Avx2};
  }
#endif
  return {KernelFamily::plain, 0};
}

KernelTable buildTable([[maybe_unused]] const KernelLevel& level) {
  KernelTable table{};
  kernels::installPlainKernels(table);
#if defined(__x86_64__)
  if (level.family == KernelFamily::x86) {
    if (level.level >= kX86Avx2) kernels::installX86Avx2Kernels(table);
    if (level.level >= kX86Avx512Bw) kernels::installX86Avx512BwKernels(table);
    if (level.level >= kX86Avx512Vbmi) kernels::installX86Avx512VbmiKernels(table);
  }
#endif
  return table;
}

struct Kernels {
  KernelLevel level;
  KernelTable table;
};

Kernels& current() {
  static Kernels kernels = [] {
    const KernelLevel level = availableKernelLevel();
    return Kernels{level, buildTable(level)};
  }();
  return kernels;
}

}  // namespace

KernelLevel processorKernelLevel() {
  static const KernelLevel level = askProcessor();
  return level;
}

KernelLevel capKernelLevelByName(const char* name, KernelLevel has) {
  if (name == nullptr) return has;
  for (const LevelName& entry : kLevelNames) {
    if (std::strcmp(entry.name, name) == 0 && reaches(has, entry.level)) return entry.level;
  }
  return has;
}

KernelLevel availableKernelLevel() {
  static const KernelLevel level =
      capKernelLevelByName(std::getenv("TONESTRETCH_KERNELS"), processorKernelLevel());
  return level;
}

KernelLevel kernelLevel() {
  return current().level;
}

void capKernelLevel(KernelLevel level) {
  if (!reaches(availableKernelLevel(), level)) level = availableKernelLevel();
  current() = Kernels{level, buildTable(level)};
}

int availableKernelLevelCount() {
  return availableKernelLevel().level + 1;
}

KernelLevel availableKernelLevelAt(int index) {
  if (index == 0) return {KernelFamily::plain, 0};
  return {availableKernelLevel().family, index};
}

const char* kernelLevelName(KernelLevel level) {
  for (const LevelName& entry : kLevelNames) {
    if (entry.level == level) return entry.name;
  }
  return "unknown";
}

const KernelTable& activeKernels() {
  return current().table;
}
