// Streams of concatenated images: the published PNM format lets images follow one another in
// one file, as video tools write their frames.

#include <poll.h>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/stream.h"

using namespace tessera;

namespace {

// The most whitespace that tessImageFollows skips before the next image's first byte.
constexpr int kMostSpaceBeforeImage = 16;

// Returns whether reading further from the stream's position would wait for the program that
// writes it: no bytes are in the buffer, and an unseekable input that has not ended has no bytes
// waiting. A camera or a tool may keep its pipe open after an image.
bool wouldWait(TessStream* stream) {
  if (stream->cur != stream->end || stream->inputEnded) return false;
  if (stream->source == StreamSource::file || stream->source == StreamSource::memory) return false;
  if (stream->source == StreamSource::spool && tessTell(stream) < stream->spoolSize) return false;
  pollfd ready{stream->fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 0;
}

}  // namespace

bool tessFindNextImage(TessStream* stream) {
  // Writers differ in what they put after a raster (nothing, or a line feed after a plain
  // image's last row), so any whitespace between images is accepted.
  for (int c = peekByte(stream); c >= 0; c = peekByte(stream)) {
    if (!isPnmSpace(c)) return true;
    ++stream->cur;
  }
  return false;
}

bool tessNextImage(TessStream* stream) {
  if (!tessFindNextImage(stream)) return false;
  releaseStreamBefore(stream, tessTell(stream));
  return true;
}

bool tessImageFollows(TessStream* stream) {
  for (int skipped = 0; skipped <= kMostSpaceBeforeImage; ++skipped) {
    if (wouldWait(stream)) return false;
    const int c = readByte(stream);
    if (!isPnmSpace(c)) return c == 'P';
  }
  return false;
}

const char* tessStreamName(const TessStream* stream) {
  return stream->name.c_str();
}
