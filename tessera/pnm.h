// Facts of the PNM formats shared by the reader and the writer.
#pragma once

#include <cstdint>

#include "image/image.h"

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
inline bool isRawFormat(FormatCode format) {
  return format >= kRawPbm && format <= kRawPpm;
}
inline FormatCode plainVariant(FormatCode format) {
  return isRawFormat(format) ? static_cast<FormatCode>(format - 3) : format;
}
inline int channelCount(FormatCode format) {
  return isColorFormat(format) ? 3 : 1;
}

// The fewest bytes that one row of the raster can take: what a raw row takes, or for a plain
// row one character a sample, with a separator between samples where the format needs one.
inline std::uint64_t minimumRowBytes(int cols, Sample maxval, FormatCode format) {
  std::uint64_t samples = static_cast<std::uint64_t>(cols) * channelCount(format);
  switch (format) {
    case kRawPbm:
      return (static_cast<std::uint64_t>(cols) + 7) / 8;
    case kRawPgm:
    case kRawPpm:
      return samples * (maxval < 256 ? 1 : 2);
    case kPlainPbm:
      return samples;
    default:
      return 2 * samples - 1;
  }
}
