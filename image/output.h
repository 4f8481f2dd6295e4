// Output: the buffered standard output (or bytes in memory), headers and rows of every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/types.h"
#include "kernels/kernels.h"

struct TessOutput;  // defined in tessera/output.h

// The process's standard output, buffered.
TessOutput* tessStandardOutput();

// Writes the header and the rows of an image in the format the code names (the plain variant
// of it when forcePlain is non-zero). Raw output is fully determined by the values; plain
// output keeps its lines to at most 70 characters. Samples must lie in 0..maxval.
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

// The maps of the channels of an image on their way out: sample s of colour channel c (red,
// green, blue; a grey image has only channel 0) becomes channel[c][s]. Alpha is written as it
// is. For one map for all, every entry is the same map.
struct ChannelMaps {
  const Sample* channel[3];
};
inline ChannelMaps mapEveryChannel(const Sample* map) {
  return ChannelMaps{{map, map, map}};
}

// Writes a row of bare samples with each sample replaced through its channel's map on the way
// out, in one pass: a remapped row need not be stored before it is written. The samples must
// lie in 0..maxval (as tessReadSamples gives them) and each map must have maxval + 1 entries.
void tessWriteMappedSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                            const ChannelMaps& maps);

// The byte maps of the colour channels of an image, as ChannelMaps has them.
struct ByteChannelMaps {
  const ByteMap* channel[3];
};
inline ByteChannelMaps mapEveryChannel(const ByteMap* map) {
  return ByteChannelMaps{{map, map, map}};
}

// Writes a row of sample bytes of an image with hasByteSamples, each colour sample v replaced by
// the entry v of its channel's map when maps is not null, alpha as it is. Every entry of the
// maps must be at most maxval, and so must the bytes that no map replaces. Both are checked.
void tessWriteMappedBytes(TessOutput* out, const std::uint8_t* bytes, const ImageHeader& image,
                          const ByteChannelMaps* maps);

// Writes a row of sample words of an image with hasWordSamples, as tessReadSampleWords gives
// them, each colour sample through its channel's map (the maps have maxval + 1 entries), alpha
// as it is; every sample written is checked against maxval.
void tessWriteMappedWords(TessOutput* out, const std::uint8_t* words, const ImageHeader& image,
                          const ChannelMaps& maps);

// Writes a row of raw PBM bits, as tessReadBitRow gives them, with each pixel's sample v
// replaced by map[v]: map has the two entries of samples 0 and 1, each 0 or 1, so the row is
// copied, inverted or made all of one colour a byte at a time. The bits past the last column
// are written as 0.
void tessWriteMappedBits(TessOutput* out, const std::uint8_t* bits, const ImageHeader& image,
                         const Sample* map);

// Writes a row of plain PBM digits, as tessReadDigitRow gives them, with each pixel's sample v
// replaced by map[v] (map as for tessWriteMappedBits), in lines of at most 70 digits.
void tessWriteMappedDigits(TessOutput* out, const std::uint8_t* digits, const ImageHeader& image,
                           const Sample* map);

// An output whose bytes are appended to *sink, for tests, benchmarks and fuzzing. Close it with
// tessCloseMemoryOutput, which writes out what it holds first.
TessOutput* tessOpenMemoryOutput(std::string* sink);
void tessCloseMemoryOutput(TessOutput* out);

// Writes out everything buffered; a failed write ends the run.
void tessFlush(TessOutput* out);

// Flushes standard output and closes it, so that a failure the system reports late (at close)
// still ends the run with status 1.
void tessFinishOutput();
