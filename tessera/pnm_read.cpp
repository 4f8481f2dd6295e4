// Reading PBM, PGM and PPM headers and rows, raw or plain, as the published PNM formats define
// them. Every byte is untrusted: numbers stop at their cap while their digits are read, sizes
// are checked against the input before anything is allocated, and every sample is checked
// against maxval before it is handed out.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/stream.h"

namespace {

constexpr std::uint32_t kMaxDimension = 2147483647;  // cols and rows are signed 32-bit

// PNM whitespace: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isPnmSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isDigit(int c) {
  return static_cast<unsigned>(c - '0') < 10;
}

// A byte as it can be shown in a message: itself when printable, an escape otherwise.
std::string describeByte(int c) {
  if (c < 0) return "the end of the input";
  char text[16];
  if (c >= 0x21 && c <= 0x7e) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", c);
  }
  return text;
}

[[noreturn]] void headerError(TessStream* s, const char* what, const std::string& detail) {
  tessError("%s: bad PNM header: %s%s", s->name.c_str(), what, detail.c_str());
}

// Skips whitespace and comments (from '#' to the end of the line, which a line feed or a
// carriage return ends) before the header field named field.
void skipHeaderSpace(TessStream* s, const char* field) {
  for (;;) {
    int c = peekByte(s);
    if (c < 0) headerError(s, "the input ends before the ", field);
    if (isPnmSpace(c)) {
      ++s->cur;
    } else if (c == '#') {
      do {
        c = readByte(s);
      } while (c >= 0 && c != '\n' && c != '\r');
      if (c < 0) headerError(s, "the input ends inside a comment, before the ", field);
    } else {
      return;
    }
  }
}

// Reads one header number in 1..cap, stopping at the first digit that passes the cap.
std::uint32_t readHeaderNumber(TessStream* s, const char* field, std::uint32_t cap) {
  skipHeaderSpace(s, field);
  int c = peekByte(s);
  if (!isDigit(c)) {
    headerError(s, field, " must be a decimal number, but it starts with " + describeByte(c));
  }
  std::uint64_t value = 0;
  while (isDigit(c = peekByte(s))) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    ++s->cur;
    if (value > cap) {
      std::string shown = std::to_string(value) + (isDigit(peekByte(s)) ? "..." : "");
      headerError(s, field, " " + shown + " is too large (at most " + std::to_string(cap) + ")");
    }
  }
  if (c >= 0 && !isPnmSpace(c) && c != '#') {
    headerError(s, field,
                " " + std::to_string(value) + " is followed by " + describeByte(c) +
                    ", which is neither whitespace nor a comment");
  }
  // Checked before the end of the input, so that "P2 1 0 255" names the height that is wrong.
  if (value == 0) headerError(s, field, " 0 is out of range 1.." + std::to_string(cap));
  if (c < 0) headerError(s, "the input ends after the ", field);
  return static_cast<std::uint32_t>(value);
}

FormatCode readMagic(TessStream* s) {
  int first = readByte(s);
  if (first < 0) tessError("%s: empty input: expected a PBM, PGM or PPM image", s->name.c_str());
  int second = readByte(s);
  if (first == 'P' && second < 0) {
    tessError("%s: not a PBM, PGM or PPM image: it ends after its first byte 'P'", s->name.c_str());
  }
  if (first != 'P' || second < '1' || second > '6') {
    std::string found = describeByte(first);
    if (second >= 0) found.append(" ").append(describeByte(second));
    if (first == 'P') {
      tessError("%s: unsupported format: magic number 'P' %s; PBM, PGM and PPM are P1 to P6",
                s->name.c_str(), describeByte(second).c_str());
    }
    tessError("%s: not a PBM, PGM or PPM image: it starts with %s", s->name.c_str(), found.c_str());
  }
  int next = peekByte(s);
  if (!isPnmSpace(next) && next != '#') {
    tessError("%s: bad PNM header: the magic number P%c is followed by %s instead of whitespace",
              s->name.c_str(), second, describeByte(next).c_str());
  }
  return static_cast<FormatCode>(0x5000 | second);
}

// ---------------------------------------------------------------------------------------------
// Rows

[[noreturn]] void truncatedRow(TessStream* s) {
  tessError("%s: row %u of %u: premature end of input", s->name.c_str(), s->rowsRead + 1,
            s->rowsInImage);
}

const char* channelName(FormatCode format, int channel) {
  if (!isColorFormat(format)) return "";
  static const char* const kNames[3] = {"red ", "green ", "blue "};
  return kNames[channel];
}

[[noreturn]] void sampleAboveMaxval(TessStream* s, FormatCode format, std::size_t sampleIndex,
                                    const std::string& value, Sample maxval) {
  int channels = channelCount(format);
  tessError("%s: row %u, column %zu: %ssample %s is above maxval %u", s->name.c_str(),
            s->rowsRead + 1, sampleIndex / channels + 1,
            channelName(format, static_cast<int>(sampleIndex % channels)), value.c_str(), maxval);
}

// Decodes count whole pixels of a raw PGM or PPM row from bytes; returns the largest sample.
template <int kChannels, int kBytesPerSample>
Sample decodeRawPixels(const unsigned char* bytes, Pixel* to, std::size_t count) {
  Sample largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Sample v[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      if constexpr (kBytesPerSample == 1) {
        v[c] = bytes[c];
      } else {
        v[c] = static_cast<Sample>(bytes[2 * c] << 8 | bytes[2 * c + 1]);
      }
      largest = std::max(largest, v[c]);
    }
    if constexpr (kChannels == 3) {
      to[i] = Pixel{v[0], v[1], v[2]};
    } else {
      to[i] = Pixel{0, 0, v[0]};
    }
    bytes += kChannels * kBytesPerSample;
  }
  return largest;
}

template <int kChannels, int kBytesPerSample>
void readRawRow(TessStream* s, PixelRow row, std::size_t cols, Sample maxval, FormatCode format) {
  constexpr std::size_t kPixelBytes = kChannels * kBytesPerSample;
  constexpr Sample kTypeMax = kBytesPerSample == 1 ? 255 : 65535;
  std::size_t done = 0;
  while (done < cols) {
    std::size_t available = static_cast<std::size_t>(s->end - s->cur);
    Sample largest;
    std::size_t count;
    if (available >= kPixelBytes) {
      count = std::min(cols - done, available / kPixelBytes);
      largest = decodeRawPixels<kChannels, kBytesPerSample>(s->cur, row + done, count);
      s->cur += count * kPixelBytes;
    } else {
      // A pixel split between two windows of the input.
      unsigned char bytes[kPixelBytes];
      for (std::size_t i = 0; i < kPixelBytes; ++i) {
        int c = readByte(s);
        if (c < 0) truncatedRow(s);
        bytes[i] = static_cast<unsigned char>(c);
      }
      count = 1;
      largest = decodeRawPixels<kChannels, kBytesPerSample>(bytes, row + done, 1);
    }
    if (maxval < kTypeMax && largest > maxval) {
      for (std::size_t i = done; i < done + count; ++i) {
        const Sample v[3] = {row[i].red, row[i].green, row[i].blue};
        for (int c = 0; c < kChannels; ++c) {
          Sample value = kChannels == 3 ? v[c] : v[2];
          if (value > maxval) {
            sampleAboveMaxval(s, format, i * kChannels + static_cast<std::size_t>(c),
                              std::to_string(value), maxval);
          }
        }
      }
    }
    done += count;
  }
}

void readRawPbmRow(TessStream* s, PixelRow row, std::size_t cols) {
  std::size_t bytes = (cols + 7) / 8;
  for (std::size_t b = 0; b < bytes; ++b) {
    int c = readByte(s);
    if (c < 0) truncatedRow(s);
    std::size_t first = b * 8;
    std::size_t last = std::min(first + 8, cols);
    for (std::size_t i = first; i < last; ++i) {
      // A 1 bit is black: sample 0. Bits past the last column only pad the row to a byte.
      Sample white = ((static_cast<unsigned>(c) >> (7 - (i - first))) & 1u) ^ 1u;
      row[i] = Pixel{0, 0, white};
    }
  }
}

// Skips the whitespace before a plain sample; the end of the input there truncates the row.
inline void skipRasterSpace(TessStream* s) {
  for (;;) {
    while (s->cur < s->end && isPnmSpace(*s->cur)) ++s->cur;
    if (s->cur < s->end) return;
    if (!refillStream(s)) truncatedRow(s);
  }
}

[[noreturn]] void badPlainCharacter(TessStream* s, FormatCode format, std::size_t sampleIndex,
                                    int c) {
  int channels = channelCount(format);
  tessError("%s: row %u, column %zu: %s where a %ssample was expected", s->name.c_str(),
            s->rowsRead + 1, sampleIndex / channels + 1, describeByte(c).c_str(),
            channelName(format, static_cast<int>(sampleIndex % channels)));
}

void readPlainPbmRow(TessStream* s, PixelRow row, std::size_t cols) {
  for (std::size_t i = 0; i < cols; ++i) {
    skipRasterSpace(s);
    int c = *s->cur;
    // '1' is black, sample 0; digits may follow each other without whitespace.
    if (c != '0' && c != '1') badPlainCharacter(s, kPlainPbm, i, c);
    ++s->cur;
    row[i] = Pixel{0, 0, c == '0' ? 1u : 0u};
  }
}

// Reads one plain sample of at most maxval.
inline Sample readPlainSample(TessStream* s, FormatCode format, std::size_t sampleIndex,
                              Sample maxval) {
  skipRasterSpace(s);
  if (!isDigit(*s->cur)) badPlainCharacter(s, format, sampleIndex, *s->cur);
  Sample value = 0;
  for (;;) {
    while (s->cur < s->end && isDigit(*s->cur)) {
      value = value * 10 + static_cast<Sample>(*s->cur - '0');
      ++s->cur;
      // Stopping here keeps the value far from overflowing, whatever the number of digits.
      if (value > maxval) {
        std::string shown = std::to_string(value) + (isDigit(peekByte(s)) ? "..." : "");
        sampleAboveMaxval(s, format, sampleIndex, shown, maxval);
      }
    }
    if (s->cur < s->end || !refillStream(s)) break;
  }
  int next = peekByte(s);
  if (next >= 0 && !isPnmSpace(next)) badPlainCharacter(s, format, sampleIndex, next);
  return value;
}

void readPlainRow(TessStream* s, PixelRow row, std::size_t cols, Sample maxval, FormatCode format) {
  if (isColorFormat(format)) {
    for (std::size_t i = 0; i < cols; ++i) {
      Sample red = readPlainSample(s, format, 3 * i, maxval);
      Sample green = readPlainSample(s, format, 3 * i + 1, maxval);
      Sample blue = readPlainSample(s, format, 3 * i + 2, maxval);
      row[i] = Pixel{red, green, blue};
    }
  } else {
    for (std::size_t i = 0; i < cols; ++i)
      row[i] = Pixel{0, 0, readPlainSample(s, format, i, maxval)};
  }
}

}  // namespace

void tessReadHeader(TessStream* s, int* cols, int* rows, Sample* maxval, FormatCode* format) {
  FormatCode code = readMagic(s);
  std::uint32_t width = readHeaderNumber(s, "width", kMaxDimension);
  std::uint32_t height = readHeaderNumber(s, "height", kMaxDimension);
  std::uint32_t depth = isBitmapFormat(code) ? 1 : readHeaderNumber(s, "maxval", kMaxMaxval);

  if (isRawFormat(code)) {
    // Exactly one whitespace byte separates the header from a raw raster, whose first byte
    // may be anything, whitespace or '#' included.
    int c = readByte(s);
    if (!isPnmSpace(c)) {
      headerError(s, "the header must end with one whitespace byte before the raster, not ",
                  describeByte(c));
    }
  } else {
    // In a plain file a comment may still follow the last header number.
    for (int c = peekByte(s); c == '#' || isPnmSpace(c); c = peekByte(s)) {
      if (c == '#') {
        while (c >= 0 && c != '\n' && c != '\r') c = readByte(s);
      } else {
        ++s->cur;
      }
    }
  }

  // A row buffer is only worth allocating when the input can hold the row: a header that
  // claims more than the input holds is caught here, before any large allocation.
  if (!hasBytesAhead(s, minimumRowBytes(static_cast<int>(width), depth, code))) {
    tessError("%s: the header announces %u x %u pixels, but the input ends within the first row",
              s->name.c_str(), width, height);
  }

  s->rasterStart = tessTell(s);
  s->rowsRead = 0;
  s->rowsInImage = height;
  *cols = static_cast<int>(width);
  *rows = static_cast<int>(height);
  *maxval = depth;
  *format = code;
}

void tessReadRow(TessStream* s, PixelRow row, int cols, Sample maxval, FormatCode format) {
  auto count = static_cast<std::size_t>(cols);
  bool narrow = maxval < 256;
  switch (format) {
    case kRawPbm:
      readRawPbmRow(s, row, count);
      break;
    case kRawPgm:
      narrow ? readRawRow<1, 1>(s, row, count, maxval, format)
             : readRawRow<1, 2>(s, row, count, maxval, format);
      break;
    case kRawPpm:
      narrow ? readRawRow<3, 1>(s, row, count, maxval, format)
             : readRawRow<3, 2>(s, row, count, maxval, format);
      break;
    case kPlainPbm:
      readPlainPbmRow(s, row, count);
      break;
    case kPlainPgm:
    case kPlainPpm:
      readPlainRow(s, row, count, maxval, format);
      break;
    default:
      tessError("internal error: cannot read format code 0x%04x", format);
  }
  ++s->rowsRead;
}

// ---------------------------------------------------------------------------------------------

PixelRow tessAllocRow(int n, int pixelSize) {
  if (n < 1 || pixelSize < 1)
    tessError("internal error: a row of %d pixels of %d bytes", n, pixelSize);
  std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(pixelSize);
  // Rows are handed out as Pixels, so they have at least a Pixel's room and alignment.
  void* memory = std::malloc(std::max<std::uint64_t>(bytes, sizeof(Pixel)));
  if (memory == nullptr) tessError("out of memory: cannot allocate a row of %d pixels", n);
  return static_cast<PixelRow>(memory);
}

void tessFreeRow(PixelRow row) {
  std::free(row);
}
