// The window of input bytes in memory, and the reads that fill it from a file: either the
// regular input file or the temporary copy of an unseekable input.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/image.h"
#include "tessera/memory.h"
#include "tessera/stream.h"

using namespace tessera;

// Retries only when read fails with EINTR; a short read is returned as it is, so callers loop for
// more themselves.
std::size_t tessera::readSome(TessStream* stream, int fd, unsigned char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // tessError ends the run, so no failure ever reaches the caller.
    if (errno != EINTR) tessError("cannot read %s: %s", stream->name.c_str(), std::strerror(errno));
  }
}

// Same as readSome, but pread reads at offset and leaves fd's own offset unchanged.
std::size_t tessera::preadSome(TessStream* stream, int fd, unsigned char* into, std::size_t size,
                               std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) tessError("cannot read %s: %s", stream->name.c_str(), std::strerror(errno));
  }
}

// With cur equal to end, the next byte access calls refillStream.
void tessera::resetWindow(TessStream* stream, std::uint64_t position) {
  stream->windowStart = position;
  stream->windowBase = stream->buffer;
  stream->cur = stream->buffer;
  stream->end = stream->buffer;
}

std::size_t tessera::readWindowAt(TessStream* stream, int fd, std::uint64_t position,
                                  std::uint64_t fileEnd) {
  // Example with 4096-byte pages: position 10000 gives from 8192 and skip 1808.
  const std::uint64_t from = position - position % kPageSize;
  const auto skip = static_cast<std::size_t>(position - from);
  // Capped by the buffer and by fileEnd; a fileEnd of UINT64_MAX reads a full buffer.
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(stream->capacity, fileEnd > from ? fileEnd - from : 0));
  const std::size_t got = want > skip ? preadSome(stream, fd, stream->buffer, want, from) : 0;
  // Nothing at or past position means the end: the window is left empty there.
  if (got <= skip) {
    resetWindow(stream, position);
    return 0;
  }
  // The window starts at from, so tessTell still gives position while cur sits skip bytes in.
  resetWindow(stream, from);
  stream->cur = stream->buffer + skip;
  stream->end = stream->buffer + got;
  return got - skip;
}

std::uint64_t tessTell(TessStream* stream) {
  return stream->windowStart + static_cast<std::uint64_t>(stream->cur - stream->windowBase);
}
