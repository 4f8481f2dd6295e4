// The program's allocations of its tables and buffers. Each is named, so that the message that
// ends the run when there is no memory says what was being allocated. The name of what operator
// new allocates is kept with the messages, in message.cpp.

#include "tessera/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "image/image.h"

using namespace tessera;

namespace {

TessAllocationHook gAllocationHook = nullptr;

// Tables of at least this size (the counters of a 16-bit histogram) are given pages of
// kHugePageSize where the system has them. Each small page costs a fault when it is first
// touched, and in a virtual machine a fault can cost tens of microseconds: the 290 faults of a
// 1.2 MB table then cost more than the counting of a large image's first rows.
constexpr std::size_t kHugeTableSize = std::size_t{1} << 20;
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Allocates a large table in whole huge pages, and asks for them; returns nullptr when no memory
// is left. A system without them gives small pages, as malloc would.
void* allocateHugeTable(std::size_t size) {
  if (size > SIZE_MAX - kHugePageSize) return nullptr;
  const std::size_t rounded = (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  void* memory = nullptr;
  if (::posix_memalign(&memory, kHugePageSize, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only advice: where it fails, the table has small pages.
  (void)::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

}  // namespace

void* tessAllocate(std::size_t size, const char* what) {
  void* memory = nullptr;
  if (gAllocationHook == nullptr || !gAllocationHook(size)) {
    memory = size >= kHugeTableSize ? allocateHugeTable(size) : std::malloc(size);
  }
  if (memory == nullptr) tessOutOfMemory(what);
  return memory;
}

void* tessera::allocatePages(std::size_t size, const char* what) {
  void* memory = nullptr;
  if ((gAllocationHook == nullptr || !gAllocationHook(size)) &&
      ::posix_memalign(&memory, kPageSize, size) != 0) {
    memory = nullptr;
  }
  if (memory == nullptr) tessOutOfMemory(what);
  return memory;
}

void tessFree(void* memory) {
  std::free(memory);
}

void tessSetAllocationHook(TessAllocationHook hook) {
  gAllocationHook = hook;
}
