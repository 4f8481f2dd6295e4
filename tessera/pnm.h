// Facts of the PNM formats shared by the reader and the writer.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace tessera {

// PNM whitespace: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isPnmSpace(int c) {
  return c == ' ' || static_cast<unsigned>(c - '\t') < 5;
}
constexpr bool isDigit(int c) {
  return static_cast<unsigned>(c - '0') < 10;
}

inline bool isPnmFormat(FormatCode format) {
  return format >= kPlainPbm && format <= kRawPpm;
}
inline bool isBitmapFormat(FormatCode format) {
  return format == kPlainPbm || format == kRawPbm;
}
// Raw PNM: P4, P5 and P6. PAM is raw too, but has no plain variant and a header of its own.
inline bool isRawFormat(FormatCode format) {
  return format >= kRawPbm && format <= kRawPpm;
}
// Samples stored as one or two bytes each: raw PGM and PPM, and PAM.
inline bool hasRawSamples(FormatCode format) {
  return format == kRawPgm || format == kRawPpm || format == kPam;
}
inline FormatCode plainVariant(FormatCode format) {
  return isRawFormat(format) ? static_cast<FormatCode>(format - 3) : format;
}

// Returns the fewest bytes that one row of the raster can take: the bytes of a raw row, or for a
// plain row one character for each sample, with a separator between samples where the format
// needs one. It counts in 64 bits, as the samples of a row can pass SIZE_MAX on a 32-bit
// machine.
inline std::uint64_t minimumRowBytes(const ImageHeader& image) {
  const std::uint64_t samples =
      static_cast<std::uint64_t>(image.cols) * static_cast<std::uint64_t>(pixelDepth(image));
  switch (image.format) {
    case kRawPbm:
      return bitRowBytes(static_cast<std::uint64_t>(image.cols));
    case kRawPgm:
    case kRawPpm:
    case kPam:
      return samples * (image.maxval < 256 ? 1 : 2);
    case kPlainPbm:
      return samples;
    default:
      return 2 * samples - 1;
  }
}

}  // namespace tessera
