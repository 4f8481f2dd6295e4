// The buffered output of the library: standard output, or bytes in memory for tests.
#pragma once

#include <cstddef>
#include <string>

#include "image/image.h"

struct TessOutput {
  int fd = -1;                    // where the bytes go, unless memory is set
  std::string* memory = nullptr;  // when set, the bytes are appended here instead
  // The bytes [buffer, buffer + used) wait to be written. The buffer starts within a block of
  // pages at the offset of the output within its page, so that every write's source address and
  // file offset agree modulo the page size, which the kernel copies fastest.
  unsigned char* pages = nullptr;
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

namespace tessera {

// Makes space for at least count more bytes in the buffer (count at most the capacity), writing
// out what it holds when needed, and returns where the bytes go.
inline unsigned char* reserveOutput(TessOutput* out, std::size_t count) {
  if (out->capacity - out->used < count) tessFlush(out);
  return out->buffer + out->used;
}

// Returns the free bytes of the buffer, for use after reserveOutput.
inline std::size_t outputRoom(const TessOutput* out) {
  return out->capacity - out->used;
}

}  // namespace tessera
