// The global operator new of a test binary: malloc, except that the allocation that
// failing_allocations.h picks fails as malloc does when no memory is left. Then, as the standard
// operator new does, the new handler is called (the one tessInit installs ends the run), or
// std::bad_alloc thrown when there is none. Under AddressSanitizer malloc and free are its own,
// so it still sees every block.

#include <cstdlib>
#include <new>

#include "failing_allocations.h"

void* operator new(std::size_t size) {
  for (;;) {
    void* memory = shouldFailAllocation(size) ? nullptr : std::malloc(size != 0 ? size : 1);
    if (memory != nullptr) return memory;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
