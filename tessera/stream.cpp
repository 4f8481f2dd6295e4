// The repositionable input stream: a regular file read in place with positioned reads, an
// unseekable input copied into an unlinked temporary file while it is read, or bytes in memory.

#include "tessera/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "image/image.h"
#include "tessera/memory.h"
#include "tessera/message.h"

using namespace tessera;

namespace {

// The buffer's size: large enough that reads cost little per byte, and small enough to stay in
// the second-level cache.
constexpr std::size_t kStreamBufferSize = 256 * 1024;

// The buffer size asked for a pipe on the input. It is at most the system's limit for a user,
// which is 1 MiB unless raised.
constexpr std::size_t kPipeSize = 1024 * 1024;

// Standard output that is the input file itself, writing where the input is still to be read,
// would have the run read its own output back: an appended output becomes the next image of a
// stream (endlessly, until the disk is full), and one ahead of the reading overwrites the image
// before its second pass. Such a run is refused before anything is read. Output at or before
// the reading position (1<>file) is allowed: it writes over what was already read, and stays
// behind the reading as long as the output is no longer than the input, which is always so for
// a raw image. Whether it stays behind is checked before each read (checkOutputBehind).
void placeOutput(TessStream* stream, const struct stat& input, std::uint64_t start) {
  struct stat output {};
  if (::fstat(STDOUT_FILENO, &output) != 0 || output.st_dev != input.st_dev ||
      output.st_ino != input.st_ino) {
    return;
  }
  int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
  off_t written = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if ((flags & O_APPEND) != 0 || (written >= 0 && static_cast<std::uint64_t>(written) > start)) {
    tessError("%s: input file is output file", stream->name.c_str());
  }
  stream->outputIsInput = true;
}

// Called before the input file is read at the given position. The bytes there are still the
// input's only while the output written into the same file has not passed that position, as it
// can for a plain image whose output samples have more digits than its input samples.
void checkOutputBehind(TessStream* stream, std::uint64_t position) {
  off_t written = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (written >= 0 && static_cast<std::uint64_t>(written) > position) {
    tessError("%s: input file is output file, and the output has overtaken the reading",
              stream->name.c_str());
  }
}

TessStream* allocateStream() {
  return new (tessAllocate(sizeof(TessStream), "the input stream")) TessStream;
}

struct StreamClose {
  void operator()(TessStream* stream) const { tessClose(stream); }
};

}  // namespace

namespace {

// Creates the temporary copy of the stream's input in $TMPDIR, or /tmp.
void createSpoolInTmpdir(TessStream* stream) {
  const char* tmpdir = std::getenv("TMPDIR");
  AllocationName allocating("the name of the temporary directory");
  const char* dir = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
  stream->spoolDir = quoteForMessage(dir);
  stream->spoolFd = createSpool(dir, stream->spoolDir, stream->name);
}

// Opens the named file, or standard input for "-": a regular file is read in place, anything
// else is copied into a temporary file as it is read (spooled) or read once, forward only.
TessStream* openStream(const char* name, bool spooled) {
  // The stream is owned here until it is complete, so that what was opened so far is released
  // when a test's error handler throws.
  std::unique_ptr<TessStream, StreamClose> holder(allocateStream());
  TessStream* stream = holder.get();
  bool isStdin = std::strcmp(name, "-") == 0;
  if (isStdin) {
    stream->name = "standard input";
    stream->fd = STDIN_FILENO;
  } else {
    {
      AllocationName allocating("the name of the input");
      stream->name = quoteForMessage(name);
    }
    stream->fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (stream->fd < 0) tessError("cannot open %s: %s", stream->name.c_str(), std::strerror(errno));
    stream->ownsFd = true;
  }
  struct stat info {};
  if (::fstat(stream->fd, &info) != 0) {
    tessError("cannot read %s: %s", stream->name.c_str(), std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) tessError("cannot read %s: it is a directory", stream->name.c_str());

  // The buffer is a page larger than one read, because bytes copied from a pipe go in at the
  // offset of the end of the temporary copy within its page.
  stream->buffer =
      static_cast<unsigned char*>(allocatePages(kStreamBufferSize + kPageSize, "the input buffer"));
  stream->capacity = kStreamBufferSize;

  std::uint64_t start = 0;
  if (S_ISREG(info.st_mode)) {
    // A redirected file may already have been read partly by an earlier command: the image
    // starts at the descriptor's current offset.
    off_t offset = ::lseek(stream->fd, 0, SEEK_CUR);
    stream->source = StreamSource::file;
    start = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
    stream->fileSize = static_cast<std::uint64_t>(info.st_size);
    placeOutput(stream, info, start);
    ::posix_fadvise(stream->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else if (!spooled) {
    stream->source = StreamSource::once;
  } else {
    stream->source = StreamSource::spool;
    createSpoolInTmpdir(stream);
#if defined(F_SETPIPE_SZ)
    // With a pipe's default buffer of 64 KiB, the writer and this process take turns many times
    // for each megabyte; with a larger one, each read fills a whole buffer of the stream. It only
    // saves time: where the system refuses, the pipe keeps its size.
    if (S_ISFIFO(info.st_mode)) ::fcntl(stream->fd, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
#endif
  }
  stream->sourcePos = start;
  resetWindow(stream, start);
  return holder.release();
}

// Reads as much as the unseekable input has ready into the buffer, after the given number of
// bytes that the buffer keeps at its start. Returns the byte count, or 0 once the input has
// ended.
std::size_t readInputOnce(TessStream* stream, std::size_t kept) {
  if (stream->inputEnded) return 0;
  std::size_t got = readSome(stream, stream->fd, stream->buffer + kept, stream->capacity - kept);
  if (got == 0) stream->inputEnded = true;
  stream->sourcePos += got;
  return got;
}

}  // namespace

TessStream* tessOpenSeekable(const char* name) {
  return openStream(name, true);
}

TessStream* tessOpenOnce(const char* name) {
  return openStream(name, false);
}

void tessPrefixStreamName(TessStream* stream, const char* prefix) {
  AllocationName allocating("the name of the input");
  stream->name = std::string(prefix) + " " + stream->name;
}

TessStream* tessOpenMemory(const void* data, std::size_t size) {
  TessStream* stream = allocateStream();
  stream->source = StreamSource::memory;
  stream->name = "the input";
  auto* bytes = static_cast<const unsigned char*>(data);
  stream->windowBase = bytes;
  stream->cur = bytes;
  stream->end = bytes + size;
  stream->fileSize = size;
  return stream;
}

void tessSeek(TessStream* stream, std::uint64_t position) {
  if (position == stream->rasterStart) stream->rowsRead = 0;
  std::uint64_t windowSize = static_cast<std::uint64_t>(stream->end - stream->windowBase);
  if (position >= stream->windowStart && position - stream->windowStart <= windowSize) {
    stream->cur = stream->windowBase + (position - stream->windowStart);
    return;
  }
  if (stream->source == StreamSource::memory) {
    // A position past the end of the bytes stays at their end, where every read finds the end
    // of the input.
    stream->windowStart = stream->fileSize;
    stream->cur = stream->end;
    stream->windowBase = stream->end;
    return;
  }
  resetWindow(stream, position);
}

namespace {

TessReadObserver gReadObserver = nullptr;

}  // namespace

void tessObserveReading(TessReadObserver observer) {
  gReadObserver = observer;
}

bool tessera::refillStream(TessStream* stream) {
  std::uint64_t position = tessTell(stream);
  if (gReadObserver != nullptr) gReadObserver(position, stream->rowsRead, stream->image.rows);
  switch (stream->source) {
    case StreamSource::memory:
      return false;
    case StreamSource::file: {
      if (stream->outputIsInput) checkOutputBehind(stream, position);
      return readWindowAt(stream, stream->fd, position, UINT64_MAX) > 0;
    }
    case StreamSource::once: {
      if (position < stream->sourcePos) {
        tessError("internal error: %s is read once, and position %llu is behind it",
                  stream->name.c_str(), static_cast<unsigned long long>(position));
      }
      // Input skipped over by a seek is read and discarded.
      while (position > stream->sourcePos) {
        const std::uint64_t skip = position - stream->sourcePos;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(stream->capacity, skip));
        const std::size_t got = readSome(stream, stream->fd, stream->buffer, want);
        if (got == 0) {
          stream->inputEnded = true;
          break;
        }
        stream->sourcePos += got;
      }
      resetWindow(stream, position);
      if (position > stream->sourcePos) return false;
      const std::size_t got = readInputOnce(stream, 0);
      stream->end = stream->buffer + got;
      return got > 0;
    }
    case StreamSource::spool:
      return refillFromSpool(stream, position);
  }
  return false;
}

bool tessera::hasBytesAhead(TessStream* stream, std::uint64_t count) {
  std::uint64_t position = tessTell(stream);
  switch (stream->source) {
    case StreamSource::memory:
      return stream->fileSize >= position && stream->fileSize - position >= count;
    case StreamSource::file: {
      struct stat info {};
      std::uint64_t size = stream->fileSize;
      if (::fstat(stream->fd, &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
      return size >= position && size - position >= count;
    }
    case StreamSource::once: {
      // Up to a buffer's worth is read ahead to look at. A longer count (a header's first row
      // longer than the buffer) cannot be looked at without keeping it, so from here on the input
      // is copied, as a pipe is in a run of two passes, and what the header claims is checked on
      // the disk before any memory for it is allocated.
      const auto held = static_cast<std::size_t>(stream->end - stream->cur);
      if (held >= count) return true;
      if (count > stream->capacity) {
        createSpoolInTmpdir(stream);
        spoolOnceInput(stream);
        return hasSpoolBytesAhead(stream, position, count);
      }
      std::memmove(stream->buffer, stream->cur, held);
      resetWindow(stream, position);
      std::size_t have = held;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, stream->capacity));
      while (have < want) {
        const std::size_t got = readInputOnce(stream, have);
        if (got == 0) break;
        have += got;
      }
      stream->end = stream->buffer + have;
      return have >= want;
    }
    case StreamSource::spool:
      return hasSpoolBytesAhead(stream, position, count);
  }
  return false;
}

void tessReleaseBefore(TessStream* stream, std::uint64_t position) {
  releaseStreamBefore(stream, position);
}

void tessResumeImage(TessStream* stream, const ImageHeader& image, std::uint64_t rasterPos) {
  stream->image = image;
  stream->rasterStart = rasterPos;
  tessSeek(stream, rasterPos);
  stream->rowsRead = 0;
}

void tessClose(TessStream* stream) {
  if (stream == nullptr) return;
  if (stream->ownsFd) ::close(stream->fd);
  if (stream->spoolFd >= 0) ::close(stream->spoolFd);
  tessFree(stream->buffer);
  stream->~TessStream();
  tessFree(stream);
}
