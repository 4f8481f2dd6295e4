// Input: the repositionable stream, headers, and rows in each of the forms they can be read in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/types.h"

struct TessStream;  // defined in tessera/stream.h

// Opens the named file, or standard input for "-", as a stream on which tessTell and tessSeek
// work. A regular file is read in place; a pipe, socket, terminal or other unseekable input is
// copied, as it is read, into an unlinked temporary file in $TMPDIR (default /tmp), which
// disappears with the process. A regular file that is standard output too is refused ("input
// file is output file") when the output is appended or positioned past the reading position, as
// the run would read its output back; at or before it (1<>file) the run goes on, and ends with
// a message should the output overtake the reading.
TessStream* tessOpenSeekable(const char* name);

// A stream over bytes in memory (not copied; they must outlive the stream). For tests and
// fuzzing.
TessStream* tessOpenMemory(const void* data, std::size_t size);

std::uint64_t tessTell(TessStream* stream);
void tessSeek(TessStream* stream, std::uint64_t position);
void tessClose(TessStream* stream);

// Reads a PBM, PGM or PPM header and leaves the stream at the first raster byte. cols and rows
// are at least 1 and at most 2147483647; maxval is 1..65535 (1 for PBM).
void tessReadHeader(TessStream* stream, int* cols, int* rows, Sample* maxval, FormatCode* format);

// out with the format code kPam and nothing of their tuple type.
ImageHeader tessReadImageHeader(TessStream* stream);

// Reads the next row of the image whose header was read last: cols pixels into row.
void tessReadRow(TessStream* stream, PixelRow row, int cols, Sample maxval, FormatCode format);

// Reads the next row of image as its bare samples, rowSampleCount of them (red, green and blue
// of each pixel in turn for PPM, the layout of a PixelRow). A row of single-channel samples is
// a third of the size of its pixels, which makes every pass over it cheaper.
void tessReadSamples(TessStream* stream, Sample* samples, const ImageHeader& image);

// Raw PGM, PPM and PAM with a maxval below 256 store a sample as one byte. For them a row can
// be had as those bytes, checked against maxval and not copied at all when the input's buffer
// holds the row whole: the fastest way through an 8-bit image.
inline bool hasByteSamples(const ImageHeader& image) {
  return (image.format == kRawPgm || image.format == kRawPpm || image.format == kPam) &&
         image.maxval < 256;
}

// Reads the next row of an image with hasByteSamples as its rowSampleCount sample bytes, in the
// order of tessReadSamples. Returns where they are: in the stream's buffer, valid until the
// stream is next read, sought or closed, or, for a row that the buffer does not hold whole, in
// scratch, which must have room for the row.
const std::uint8_t* tessReadSampleBytes(TessStream* stream, std::uint8_t* scratch,
                                        const ImageHeader& image);

// Raw PGM, PPM and PAM with a maxval of 256 or more store a sample as two bytes, the more
// significant first. For them a row can be had as those bytes too, checked against maxval.
inline bool hasWordSamples(const ImageHeader& image) {
  return (image.format == kRawPgm || image.format == kRawPpm || image.format == kPam) &&
         image.maxval > 255;
}

// Reads the next row of an image with hasWordSamples as its 2 * rowSampleCount bytes, in the
// order of tessReadSamples: where the stream's buffer holds them, or gathered in scratch.
const std::uint8_t* tessReadSampleWords(TessStream* stream, std::uint8_t* scratch,
                                        const ImageHeader& image);

// The sample of two bytes at p, the more significant first.
inline Sample loadSampleWord(const std::uint8_t* p) {
  return static_cast<Sample>(p[0] << 8 | p[1]);
}

// Raw PBM stores eight pixels a byte, the first in the high bit, 1 for black (sample 0); a row
// takes (cols + 7) / 8 bytes, and the bits past its last column only pad it to a byte. For it a
// row can be had as those bytes, which need no check at all.
inline bool hasPackedBits(const ImageHeader& image) {
  return image.format == kRawPbm;
}
inline std::size_t rowByteCount(const ImageHeader& image) {
  return (static_cast<std::size_t>(image.cols) + 7) / 8;
}

// Reads the next row of a raw PBM image as its rowByteCount bytes, as stored (padding bits
// included): where the stream's buffer holds them, valid until it is next read, sought or
// closed, or gathered in scratch, which must have room for the row.
const std::uint8_t* tessReadBitRow(TessStream* stream, std::uint8_t* scratch,
                                   const ImageHeader& image);

// Plain PBM stores a pixel as the digit '1' (black, sample 0) or '0', with or without
// whitespace between them. For it a row can be had as those digits alone, in scratch, which
// must have room for cols bytes.
inline bool hasPlainBits(const ImageHeader& image) {
  return image.format == kPlainPbm;
}
const std::uint8_t* tessReadDigitRow(TessStream* stream, std::uint8_t* scratch,
                                     const ImageHeader& image);

// Moves to the next image of a stream of concatenated images, from the position just after the
// raster of the last one: skips PNM whitespace and returns true when another byte follows (the
// start of the next header, which tessReadHeader then reads and checks), false at the end of
// the input. Every byte before the new position is let go: the stream must not be sought back
// before it (a spooled input frees that part of its temporary copy).
bool tessNextImage(TessStream* stream);
