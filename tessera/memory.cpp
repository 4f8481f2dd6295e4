// The program's allocations of its tables and buffers. Each is named, so that the message that
// ends the run when there is no memory says what was being allocated. The name of what operator
// new allocates is kept with the messages, in message.cpp.

#include "tessera/memory.h"

#include <cstdlib>

#include "image/image.h"

using namespace tessera;

namespace {

TessAllocationHook gAllocationHook = nullptr;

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

void tessSetAllocationHook(TessAllocationHook hook) {
  gAllocationHook = hook;
}
