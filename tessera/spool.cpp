// The temporary copy of an unseekable input (the spool). It is created without a name, appended
// to as the input is read, and read back for the second pass; the space of the images before
// the reading position is released once they are finished.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/image.h"
#include "tessera/memory.h"
#include "tessera/message.h"
#include "tessera/pnm.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

// The unit of the read-ahead. A spooled input reads no further than the end of the block (in
// offsets of the copy) that holds the last byte it needs: the last byte of the image's raster
// when rows have a fixed size, and otherwise the current byte. The copy then holds what the run
// needs and at most the rest of that block. A file system's blocks are this size or a multiple
// of it.
constexpr std::size_t kReadAheadBlock = kPageSize;

void writeSpool(TessStream* stream, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::pwrite(stream->spoolFd, bytes, size, static_cast<off_t>(stream->spoolSize));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      tessError("cannot write the temporary copy of %s in %s: %s", stream->name.c_str(),
                stream->spoolDir.c_str(), put < 0 ? std::strerror(errno) : "no space written");
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
    stream->spoolSize += static_cast<std::uint64_t>(put);
  }
}

// Returns the earliest position at which the raster being read at the given position can end:
// the raster's end when its rows have a fixed size; for plain rows, whose length is known only
// once they are read, the position plus the least that the remaining rows take; and 0 when
// nothing is known.
std::uint64_t leastRasterEnd(const TessStream* stream, std::uint64_t position) {
  if (stream->rasterEnd != 0) return stream->rasterEnd;
  const auto rows = static_cast<std::uint64_t>(stream->image.rows);
  if (position < stream->rasterStart || stream->rowsRead + 1 >= rows) return 0;
  const std::uint64_t later = rows - stream->rowsRead - 1;
  const std::uint64_t row = minimumRowBytes(stream->image);
  // A bound more than a buffer ahead only needs to lie past what one read takes.
  if (row > stream->capacity / later) return position + stream->capacity;
  return position + later * row;
}

// Reads whatever the unseekable input has ready (waiting only when it has nothing) into the
// buffer for the reading at the given position, appends it to the spool, and sets bytes to where
// the buffer holds it. Returns the byte count, or 0 once the input has ended. Not waiting for a
// full buffer matters for streams of images: the last bytes of one image are processed at once,
// not when the producer sends the next image.
std::size_t readInputIntoSpool(TessStream* stream, std::uint64_t position,
                               const unsigned char** bytes = nullptr) {
  if (stream->inputEnded) return 0;
  const std::uint64_t needed = std::max(leastRasterEnd(stream, position), stream->spoolSize + 1);
  const std::uint64_t blockEnd = (needed + kReadAheadBlock - 1) / kReadAheadBlock * kReadAheadBlock;
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(stream->capacity, blockEnd - stream->spoolSize));
  // The bytes go into the buffer at the offset of the end of the copy within its page, so that
  // the copy's write takes the kernel's fast path.
  unsigned char* into = stream->buffer + stream->spoolSize % kPageSize;
  std::size_t got = readSome(stream, stream->fd, into, want);
  if (got == 0) stream->inputEnded = true;
  writeSpool(stream, into, got);
  if (bytes != nullptr) *bytes = into;
  return got;
}

}  // namespace

int tessera::createSpool(const char* dir, const std::string& dirName,
                         const std::string& inputName) {
  // O_TMPFILE creates a file that never has a name; where the file system lacks it, a file made
  // with mkostemp (exclusive, mode 0600) is unlinked at once. Either way the copy is gone when
  // the process ends, however it ends.
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    AllocationName allocating("the name of the temporary file");
    std::string path = std::string(dir) + "/" + tessProgramName() + "-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) {
    tessError("cannot create a temporary file in %s to hold %s: %s", dirName.c_str(),
              inputName.c_str(), std::strerror(errno));
  }
  return fd;
}

bool tessera::refillFromSpool(TessStream* stream, std::uint64_t position) {
  // Input skipped over by a seek past the copied part is copied first.
  while (position > stream->spoolSize && !stream->inputEnded) readInputIntoSpool(stream, position);
  if (position < stream->spoolSize) {
    if (readWindowAt(stream, stream->spoolFd, position, stream->spoolSize) == 0) {
      tessError("the temporary copy of %s in %s is shorter than what was written to it",
                stream->name.c_str(), stream->spoolDir.c_str());
    }
    return true;
  }
  resetWindow(stream, position);
  if (position > stream->spoolSize) return false;
  // The window is at the end of the copy: read on from the input itself.
  const unsigned char* bytes = nullptr;
  std::size_t got = readInputIntoSpool(stream, position, &bytes);
  if (got == 0) return false;
  stream->windowBase = bytes;
  stream->cur = bytes;
  stream->end = bytes + got;
  return true;
}

bool tessera::hasSpoolBytesAhead(TessStream* stream, std::uint64_t position, std::uint64_t count) {
  if (stream->spoolSize >= position && stream->spoolSize - position >= count) return true;
  // Copies more of the input into the spool. The window is dropped, because the buffer is used
  // for the copying, and it is read back from the spool afterwards.
  resetWindow(stream, position);
  while (!stream->inputEnded &&
         (stream->spoolSize < position || stream->spoolSize - position < count)) {
    readInputIntoSpool(stream, position);
  }
  return stream->spoolSize >= position && stream->spoolSize - position >= count;
}

void tessera::spoolOnceInput(TessStream* stream) {
  const std::uint64_t position = tessTell(stream);
  stream->source = StreamSource::spool;
  // Nothing before the position is in the copy: that part of the file is a hole, counted as
  // released from the start.
  stream->spoolSize = position;
  stream->spoolReleased = position;
  writeSpool(stream, stream->cur, static_cast<std::size_t>(stream->end - stream->cur));
  resetWindow(stream, position);
}

void tessera::releaseStreamBefore(TessStream* stream, std::uint64_t position) {
  if (stream->source != StreamSource::spool) return;
  position = std::min(position, stream->spoolSize);
  if (position <= stream->spoolReleased) return;
  // Punching a hole keeps the file's size and every later offset. It only saves space: where the
  // file system cannot do it, the copy simply keeps its bytes. A file system frees only the
  // whole blocks inside a hole, so each hole runs from the start of the copy. A hole that started
  // where the last one ended would leave the block that straddles each boundary, and images
  // smaller than a block or two would free nothing at all.
  if (::fallocate(stream->spoolFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(position)) == 0) {
    stream->spoolReleased = position;
  }
}
