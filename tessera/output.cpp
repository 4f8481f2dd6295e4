// Buffered output with every write checked.

#include "tessera/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tessera/memory.h"
#include "tessera/message.h"

using namespace tessera;

namespace {

constexpr std::size_t kOutputBufferSize = 256 * 1024;

TessOutput gStandardOutput;

// Places the buffer so that the next write starts at the given file offset's position within a
// page; see docs/internals.md for why.
void placeBuffer(TessOutput* out, std::uint64_t offset) {
  out->buffer = out->pages + offset % kPageSize;
}

void allocateBuffer(TessOutput* out) {
  out->pages = static_cast<unsigned char*>(
      allocatePages(kOutputBufferSize + kPageSize, "the output buffer"));
  out->capacity = kOutputBufferSize;
  placeBuffer(out, 0);
}

// Returns the offset at which the next bytes land in standard output when it is a regular file,
// and 0 for a pipe or a device, where the placement of the buffer gains nothing.
std::uint64_t outputOffset(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  return offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
}

// Writes out the buffer. Returns 0 on success, or the errno of the failed write.
int drainBuffer(TessOutput* out) {
  if (out->memory != nullptr) {
    AllocationName name("the output");
    out->memory->append(reinterpret_cast<const char*>(out->buffer), out->used);
    out->used = 0;
    return 0;
  }
  const unsigned char* bytes = out->buffer;
  std::size_t left = out->used;
  int error = 0;
  while (left > 0) {
    ssize_t put = ::write(out->fd, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // What was not written is dropped, so that a later flush does not write it out of order.
      error = put < 0 ? errno : EIO;
      break;
    }
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  // The next bytes land in the file where these ended.
  placeBuffer(out, static_cast<std::uint64_t>(bytes - out->pages));
  out->used = 0;
  return error;
}

// Writes out what the buffer of standard output holds, without reporting a failure. Every end
// of a run calls it, so that the rows written before a fault still reach standard output.
void flushStandardOutputQuietly() {
  if (gStandardOutput.buffer != nullptr) drainBuffer(&gStandardOutput);
}

struct MemoryOutputClose {
  void operator()(TessOutput* out) const { tessCloseMemoryOutput(out); }
};

}  // namespace

TessOutput* tessStandardOutput() {
  if (gStandardOutput.buffer == nullptr) {
    gStandardOutput.fd = STDOUT_FILENO;
    allocateBuffer(&gStandardOutput);
    placeBuffer(&gStandardOutput, outputOffset(STDOUT_FILENO));
    flushAtEndOfRun(flushStandardOutputQuietly);
  }
  return &gStandardOutput;
}

TessOutput* tessOpenMemoryOutput(std::string* sink) {
  // The output is owned here until it is complete, so that its memory is freed when a test's
  // error handler throws.
  std::unique_ptr<TessOutput, MemoryOutputClose> holder(
      new (tessAllocate(sizeof(TessOutput), "the output")) TessOutput);
  holder->memory = sink;
  allocateBuffer(holder.get());
  return holder.release();
}

void tessCloseMemoryOutput(TessOutput* out) {
  if (out == nullptr) return;
  if (out->buffer != nullptr) drainBuffer(out);
  tessFree(out->pages);
  out->~TessOutput();
  tessFree(out);
}

void tessFlush(TessOutput* out) {
  int error = drainBuffer(out);
  if (error != 0) tessError("cannot write the output: %s", std::strerror(error));
}

unsigned char* tessReserveOutput(TessOutput* out, std::size_t count) {
  if (count > kOutputReserveLimit) {
    tessError("internal error: %zu bytes of output reserved at once", count);
  }
  return reserveOutput(out, count);
}

std::size_t tessOutputRoom(const TessOutput* out) {
  return outputRoom(out);
}

void tessCommitOutput(TessOutput* out, std::size_t count) {
  if (count > outputRoom(out)) tessError("internal error: %zu bytes of output committed", count);
  out->used += count;
}

void tessFinishOutput() {
  tessFlush(tessStandardOutput());
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    tessError("cannot write the output: %s", std::strerror(errno));
  }
}
