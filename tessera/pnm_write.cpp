// Writing PBM, PGM and PPM images, raw or plain, row by row into the buffered output.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "tessera/output.h"
#include "tessera/pnm.h"

namespace {

// Plain files keep their lines to at most this many characters.
constexpr int kPlainLineLimit = 70;

// Room for the largest plain sample, "65535", with the separator before it.
constexpr std::size_t kPlainSampleRoom = 8;

[[noreturn]] void reportBadSample(const Pixel* row, int cols, Sample maxval, bool color) {
  for (int i = 0; i < cols; ++i) {
    Sample worst = color ? std::max({row[i].red, row[i].green, row[i].blue}) : row[i].blue;
    if (worst > maxval) {
      tessError("internal error: column %d holds sample %u, above maxval %u, to be written", i + 1,
                worst, maxval);
    }
  }
  tessError("internal error: a sample above maxval %u to be written", maxval);
}

// Samples above maxval would make a file that no reader accepts; they are a caller's fault.
void checkRowSamples(const Pixel* row, int cols, Sample maxval, bool color) {
  Sample worst = 0;
  if ((maxval & (maxval + 1)) == 0) {
    // maxval is all ones: a sample is above it exactly when it has a bit outside it, and the
    // bitwise or of the row is cheaper than its maximum.
    if (color) {
      for (int i = 0; i < cols; ++i) worst |= row[i].red | row[i].green | row[i].blue;
    } else {
      for (int i = 0; i < cols; ++i) worst |= row[i].blue;
    }
  } else if (color) {
    for (int i = 0; i < cols; ++i) worst = std::max({worst, row[i].red, row[i].green, row[i].blue});
  } else {
    for (int i = 0; i < cols; ++i) worst = std::max(worst, row[i].blue);
  }
  if (worst > maxval) reportBadSample(row, cols, maxval, color);
}

void writeRawPbmRow(TessOutput* out, const Pixel* row, int cols) {
  std::size_t bytes = (static_cast<std::size_t>(cols) + 7) / 8;
  std::size_t done = 0;
  while (done < bytes) {
    unsigned char* to = reserveOutput(out, 1);
    std::size_t room = out->capacity - out->used;
    std::size_t count = std::min(room, bytes - done);
    for (std::size_t b = 0; b < count; ++b) {
      std::size_t first = (done + b) * 8;
      std::size_t last = std::min(first + 8, static_cast<std::size_t>(cols));
      unsigned byte = 0;
      for (std::size_t i = first; i < last; ++i) {
        // A 1 bit is black, which is sample 0.
        byte |= (row[i].blue == 0 ? 1u : 0u) << (7 - (i - first));
      }
      to[b] = static_cast<unsigned char>(byte);
    }
    out->used += count;
    done += count;
  }
}

template <int kChannels, int kBytesPerSample>
void writeRawSamples(TessOutput* out, const Pixel* row, int cols) {
  constexpr std::size_t kPixelBytes = kChannels * kBytesPerSample;
  std::size_t done = 0;
  std::size_t total = static_cast<std::size_t>(cols);
  while (done < total) {
    unsigned char* to = reserveOutput(out, kPixelBytes);
    std::size_t count = std::min((out->capacity - out->used) / kPixelBytes, total - done);
    const Pixel* from = row + done;
    for (std::size_t i = 0; i < count; ++i) {
      if constexpr (kChannels == 3) {
        if constexpr (kBytesPerSample == 1) {
          to[0] = static_cast<unsigned char>(from[i].red);
          to[1] = static_cast<unsigned char>(from[i].green);
          to[2] = static_cast<unsigned char>(from[i].blue);
        } else {
          to[0] = static_cast<unsigned char>(from[i].red >> 8);
          to[1] = static_cast<unsigned char>(from[i].red);
          to[2] = static_cast<unsigned char>(from[i].green >> 8);
          to[3] = static_cast<unsigned char>(from[i].green);
          to[4] = static_cast<unsigned char>(from[i].blue >> 8);
          to[5] = static_cast<unsigned char>(from[i].blue);
        }
      } else if constexpr (kBytesPerSample == 1) {
        to[0] = static_cast<unsigned char>(from[i].blue);
      } else {
        to[0] = static_cast<unsigned char>(from[i].blue >> 8);
        to[1] = static_cast<unsigned char>(from[i].blue);
      }
      to += kPixelBytes;
    }
    out->used += count * kPixelBytes;
    done += count;
  }
}

// Writes the decimal digits of value (at most 65535) at to; returns their count.
inline int putDecimal(unsigned char* to, Sample value) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) to[i] = static_cast<unsigned char>(digits[count - 1 - i]);
  return count;
}

void writePlainRow(TessOutput* out, const Pixel* row, int cols, bool color, bool bitmap) {
  int lineLength = 0;
  for (int i = 0; i < cols; ++i) {
    const Sample samples[3] = {row[i].red, row[i].green, row[i].blue};
    for (int c = color ? 0 : 2; c < 3; ++c) {
      unsigned char* to = reserveOutput(out, kPlainSampleRoom);
      std::size_t put = 0;
      if (bitmap) {
        if (lineLength == kPlainLineLimit) {
          to[put++] = '\n';
          lineLength = 0;
        }
        to[put++] = samples[c] == 0 ? '1' : '0';
        lineLength += 1;
      } else {
        unsigned char digits[8];
        int count = putDecimal(digits, samples[c]);
        if (lineLength > 0) {
          if (lineLength + 1 + count > kPlainLineLimit) {
            to[put++] = '\n';
            lineLength = 0;
          } else {
            to[put++] = ' ';
            lineLength += 1;
          }
        }
        std::memcpy(to + put, digits, static_cast<std::size_t>(count));
        put += static_cast<std::size_t>(count);
        lineLength += count;
      }
      out->used += put;
    }
  }
  *reserveOutput(out, 1) = '\n';
  out->used += 1;
}

}  // namespace

void tessWriteHeader(TessOutput* out, int cols, int rows, Sample maxval, FormatCode format,
                     int forcePlain) {
  if (!isPnmFormat(format)) tessError("internal error: cannot write format code 0x%04x", format);
  if (cols < 1 || rows < 1 || maxval < 1 || maxval > kMaxMaxval) {
    tessError("internal error: cannot write an image of %d x %d pixels with maxval %u", cols, rows,
              maxval);
  }
  FormatCode written = forcePlain ? plainVariant(format) : format;
  char header[64];
  int length;
  if (isBitmapFormat(written)) {
    length = std::snprintf(header, sizeof header, "P%c\n%d %d\n", written & 0xff, cols, rows);
  } else {
    length = std::snprintf(header, sizeof header, "P%c\n%d %d\n%u\n", written & 0xff, cols, rows,
                           maxval);
  }
  unsigned char* to = reserveOutput(out, static_cast<std::size_t>(length));
  std::memcpy(to, header, static_cast<std::size_t>(length));
  out->used += static_cast<std::size_t>(length);
}

void tessWriteRow(TessOutput* out, const Pixel* row, int cols, Sample maxval, FormatCode format,
                  int forcePlain) {
  FormatCode written = forcePlain ? plainVariant(format) : format;
  bool color = isColorFormat(written);
  bool bitmap = isBitmapFormat(written);
  if (bitmap) maxval = 1;
  checkRowSamples(row, cols, maxval, color);
  switch (written) {
    case kRawPbm:
      writeRawPbmRow(out, row, cols);
      break;
    case kRawPgm:
      if (maxval < 256) {
        writeRawSamples<1, 1>(out, row, cols);
      } else {
        writeRawSamples<1, 2>(out, row, cols);
      }
      break;
    case kRawPpm:
      if (maxval < 256) {
        writeRawSamples<3, 1>(out, row, cols);
      } else {
        writeRawSamples<3, 2>(out, row, cols);
      }
      break;
    default:
      writePlainRow(out, row, cols, color, bitmap);
      break;
  }
}
