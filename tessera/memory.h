// The library's own side of the program's allocations.
#pragma once

#include <cstddef>

namespace tessera {

// The size of a page of memory and of the file cache: the kernel copies between a file and a
// buffer at full speed only when the buffer's address and the file offset agree modulo it.
constexpr std::size_t kPageSize = 4096;

// Allocates size bytes that start at a page boundary, and ends the run as tessAllocate does when
// no memory is left; tessFree releases them.
void* allocatePages(std::size_t size, const char* what);

}  // namespace tessera
