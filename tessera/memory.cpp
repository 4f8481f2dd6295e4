// The program's allocations: its tables and buffers through tessAllocate, and what operator new
// allocates for it, each named for the message that ends the run when there is no memory.

#include "tessera/memory.h"

#include <cstdlib>
#include <new>

#include "image/image.h"

using namespace tessera;

namespace {

TessAllocationHook gAllocationHook = nullptr;
const char* gAllocationName = nullptr;  // what operator new is allocating, or nullptr

// Called by operator new when malloc has nothing left, in place of throwing std::bad_alloc: the
// end of the run, named by the innermost AllocationName.
void endRunForFailedNew() {
  tessOutOfMemory(gAllocationName);
}

}  // namespace

void* tessAllocate(std::size_t size, const char* what) {
  void* memory = nullptr;
  if (gAllocationHook == nullptr || !gAllocationHook(size)) memory = std::malloc(size);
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

const char* tessNameAllocations(const char* what) {
  const char* previous = gAllocationName;
  gAllocationName = what;
  return previous;
}

void tessSetAllocationHook(TessAllocationHook hook) {
  gAllocationHook = hook;
}

void tessera::endRunsForFailedNew() {
  std::set_new_handler(endRunForFailedNew);
}
