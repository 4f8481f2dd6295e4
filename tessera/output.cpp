// Buffered output with every write checked.

#include "tessera/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

using namespace tessera;

namespace {

constexpr std::size_t kOutputBufferSize = 256 * 1024;

TessOutput gStandardOutput;

void allocateBuffer(TessOutput* out) {
  out->buffer = static_cast<unsigned char*>(tessAllocate(kOutputBufferSize, "the output buffer"));
  out->capacity = kOutputBufferSize;
}

// Writes out the buffer; returns 0 on success or the errno of the failed write.
int drainBuffer(TessOutput* out) {
  if (out->memory != nullptr) {
    AllocationName name("the output");
    out->memory->append(reinterpret_cast<const char*>(out->buffer), out->used);
    out->used = 0;
    return 0;
  }
  const unsigned char* bytes = out->buffer;
  std::size_t left = out->used;
  while (left > 0) {
    ssize_t put = ::write(out->fd, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      int error = put < 0 ? errno : EIO;
      // What was not written is dropped, so that a later flush does not write it out of order.
      out->used = 0;
      return error;
    }
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  out->used = 0;
  return 0;
}

struct MemoryOutputClose {
  void operator()(TessOutput* out) const { tessCloseMemoryOutput(out); }
};

}  // namespace

TessOutput* tessStandardOutput() {
  if (gStandardOutput.buffer == nullptr) {
    gStandardOutput.fd = STDOUT_FILENO;
    allocateBuffer(&gStandardOutput);
  }
  return &gStandardOutput;
}

TessOutput* tessOpenMemoryOutput(std::string* sink) {
  // Held until it is complete, so that a harness whose error handler throws gets it back.
  std::unique_ptr<TessOutput, MemoryOutputClose> holder(
      new (tessAllocate(sizeof(TessOutput), "the output")) TessOutput);
  holder->memory = sink;
  allocateBuffer(holder.get());
  return holder.release();
}

void tessCloseMemoryOutput(TessOutput* out) {
  if (out == nullptr) return;
  if (out->buffer != nullptr) drainBuffer(out);
  tessFree(out->buffer);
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

void tessera::flushStandardOutputQuietly() {
  if (gStandardOutput.buffer != nullptr) drainBuffer(&gStandardOutput);
}

void tessFinishOutput() {
  tessFlush(tessStandardOutput());
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    tessError("cannot write the output: %s", std::strerror(errno));
  }
}
