// Output: the buffered standard output (or bytes in memory), headers and rows of every format.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/messages.h"
#include "image/types.h"

struct TessOutput;  // defined in tessera/output.h

// The process's standard output, buffered.
TessOutput* tessStandardOutput();

// Plain output keeps its lines to at most this many characters.
constexpr int kPlainLineLimit = 70;

// Writes the header and the rows of an image in the format the code names (the plain variant
// of it when forcePlain is non-zero). Raw output is fully determined by the values; plain
// output keeps its lines to at most kPlainLineLimit characters. Samples must lie in 0..maxval.
void tessWriteHeader(TessOutput* out, int cols, int rows, Sample maxval, FormatCode format,
                     int forcePlain);
void tessWriteRow(TessOutput* out, const Pixel* row, int cols, Sample maxval, FormatCode format,
                  int forcePlain);

// Writes the header of image: a PNM header as tessWriteHeader does, or for a PAM a header in
// one canonical form: P7, WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE (when the image's header named
// one) and ENDHDR, a line each.
void tessWriteImageHeader(TessOutput* out, const ImageHeader& image);

// Writes a row of bare samples of image, laid out as tessReadSamples gives them.
void tessWriteSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                      int forcePlain);

// Writes a row of a plain PGM or PPM image with a maxval below 256 from its samples held as
// bytes, one byte for each sample, in the order that tessWriteSamples takes them. It writes the
// same text, in the same lines, as tessWriteSamples writes for the same samples, and ends the run
// with the same message for a sample above maxval.
void tessWritePlainBytes(TessOutput* out, const std::uint8_t* bytes, const ImageHeader& image);

// A writer of rows of its own writes its bytes straight into the output's buffer: it reserves
// space, fills it, and commits what it filled. tessReserveOutput makes space for at least count
// bytes (count at most kOutputReserveLimit), writing out what the buffer holds when needed, and
// returns where the bytes go. tessOutputRoom then returns the free space there, at least count.
// tessCommitOutput adds the first count bytes written there (at most the free space) to the
// output.
constexpr std::size_t kOutputReserveLimit = 64 * 1024;
unsigned char* tessReserveOutput(TessOutput* out, std::size_t count);
std::size_t tessOutputRoom(const TessOutput* out);
void tessCommitOutput(TessOutput* out, std::size_t count);

// Such writers check the samples they write. tessWorstSample returns the largest sample so far,
// or for a maxval of all ones the cheaper bitwise or, which exceeds maxval exactly when some
// sample does. Once one is above maxval, tessRejectRowSamples ends the run at the first such
// sample of the row in file order (sampleAt(i) is sample i; a pixel has channels samples).
inline Sample tessWorstSample(Sample worst, Sample value, bool allOnes) {
  return allOnes ? (worst | value) : std::max(worst, value);
}
template <typename SampleAt>
[[noreturn]] void tessRejectRowSamples(std::size_t count, int channels, Sample maxval,
                                       SampleAt sampleAt) {
  for (std::size_t i = 0; i < count; ++i) {
    if (sampleAt(i) > maxval) {
      tessError("internal error: column %zu holds sample %u, above maxval %u, to be written",
                i / static_cast<std::size_t>(channels) + 1, sampleAt(i), maxval);
    }
  }
  tessError("internal error: a sample above maxval %u to be written", maxval);
}

// An output whose bytes are appended to *sink, for tests, benchmarks and fuzzing. Close it with
// tessCloseMemoryOutput, which writes out what it holds first.
TessOutput* tessOpenMemoryOutput(std::string* sink);
void tessCloseMemoryOutput(TessOutput* out);

// Writes out everything buffered; a failed write ends the run.
void tessFlush(TessOutput* out);

// Flushes standard output and closes it, so that a failure the system reports late (at close)
// still ends the run with status 1.
void tessFinishOutput();
