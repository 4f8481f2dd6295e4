// The repositionable input stream of the library, and the byte access its readers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image.h"

enum class StreamSource {
  file,    // a regular file, read in place
  spool,   // an unseekable input, copied into a temporary file as it is read
  once,    // an unseekable input read once, forward only, and never copied
  memory,  // bytes in memory
};

struct TessStream {
  StreamSource source = StreamSource::file;
  std::string name;  // for messages: the file name, or "standard input"
  int fd = -1;       // the file, or the unseekable input
  bool ownsFd = false;

  // Spooling: bytes [0, spoolSize) of the input are in spoolFd; the rest is still unread in fd.
  int spoolFd = -1;
  std::string spoolDir;  // for messages: the temporary directory, quoted
  std::uint64_t spoolSize = 0;
  bool inputEnded = false;          // fd has reported end of input
  std::uint64_t spoolReleased = 0;  // bytes [0, spoolReleased) of the spool are freed
  // Where the raster of the image whose header was read last ends, when its rows have a size
  // (0 otherwise): a spooled input is not read ahead past the block that holds its last byte,
  // so that the copy holds no more of the images after it than has been asked for.
  std::uint64_t rasterEnd = 0;

  std::uint64_t fileSize = 0;  // a regular file's size at opening
  bool outputIsInput = false;  // standard output writes into the file, behind the reading

  // The window of input bytes in memory: [cur, end) are the bytes from the position tessTell
  // returns onwards.
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  const unsigned char* cur = nullptr;
  const unsigned char* end = nullptr;
  std::uint64_t windowStart = 0;  // position of the first byte of the window
  const unsigned char* windowBase = nullptr;
  std::uint64_t sourcePos = 0;  // position of fd (file, once) at which the next read starts

  // Reader state: the header of the current image, and its rows read since the header (or since
  // seeking back to its first raster byte), for messages.
  ImageHeader image;
  std::uint64_t rasterStart = 0;
  std::uint32_t rowsRead = 0;
};

namespace tessera {

// read() and pread() that retry when a signal interrupts them. Each returns the bytes it read,
// 0 at the end of the input, and ends the run on an error. (window.cpp)
std::size_t readSome(TessStream* stream, int fd, unsigned char* into, std::size_t size);
std::size_t preadSome(TessStream* stream, int fd, unsigned char* into, std::size_t size,
                      std::uint64_t offset);

// Empties the window and places it at position. (window.cpp)
void resetWindow(TessStream* stream, std::uint64_t position);

// Fills the window at position from the file fd, which ends at fileEnd (or is read to its end).
// It reads from the page boundary at or below position, so that the kernel copies at full
// speed. Returns the bytes in the window from position on, or 0 at the end of the file.
// (window.cpp)
std::size_t readWindowAt(TessStream* stream, int fd, std::uint64_t position, std::uint64_t fileEnd);

// The temporary copy of an unseekable input (spool.cpp). createSpool creates it in dir (dirName
// names dir in messages). refillFromSpool refills the window at position from the copy, and
// reads on from the input where the copy ends. hasSpoolBytesAhead copies more of the input until
// count bytes follow position or the input ends, and says whether they do.
int createSpool(const char* dir, const std::string& dirName, const std::string& inputName);
bool refillFromSpool(TessStream* stream, std::uint64_t position);
bool hasSpoolBytesAhead(TessStream* stream, std::uint64_t position, std::uint64_t count);

// Turns an input read once, whose copy has just been created, into a spooled one from the
// current position on: the bytes in the buffer there become the first bytes of the copy, at
// their own positions.
void spoolOnceInput(TessStream* stream);

// Makes the next bytes available: returns false at the end of the input, otherwise leaves at
// least one byte in [cur, end). Read errors end the run.
bool refillStream(TessStream* stream);

// Returns the byte at the current position without moving past it, or -1 at the end of the
// input.
inline int peekByte(TessStream* stream) {
  if (stream->cur == stream->end && !refillStream(stream)) return -1;
  return *stream->cur;
}

// Returns the byte at the current position and moves past it, or returns -1 at the end of the
// input.
inline int readByte(TessStream* stream) {
  if (stream->cur == stream->end && !refillStream(stream)) return -1;
  return *stream->cur++;
}

// Returns whether at least count more bytes follow the current position. A spooled input reads
// ahead into the spool as far as needed, never into memory.
bool hasBytesAhead(TessStream* stream, std::uint64_t count);

// Releases the input before position, which is never read again: a spooled input frees that
// part of its temporary copy, so that a long stream of images does not fill the temporary
// directory. Positions keep their meaning; a freed part would read back as zeros. (spool.cpp)
void releaseStreamBefore(TessStream* stream, std::uint64_t position);

}  // namespace tessera
