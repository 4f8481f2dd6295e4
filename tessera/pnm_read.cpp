// Reading PBM, PGM and PPM headers and rows, raw or plain, as the published PNM formats define
// them. Every byte is untrusted: numbers stop at their cap while their digits are read, sizes
// are checked against the input before anything is allocated, and every sample is checked
// against maxval before it is handed out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "image/image.h"
#include "tessera/pnm.h"
#include "tessera/stream.h"

namespace {

constexpr std::uint32_t kMaxDimension = 2147483647;  // cols and rows are signed 32-bit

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

template <int kBytesPerSample>
inline Sample rawSample(const unsigned char* bytes, std::size_t index) {
  if constexpr (kBytesPerSample == 1) {
    return bytes[index];
  } else {
    return static_cast<Sample>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
  }
}

// Decodes count raw samples from bytes.
template <int kBytesPerSample>
void decodeRawSamples(const unsigned char* bytes, Sample* to, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) to[i] = rawSample<kBytesPerSample>(bytes, i);
}

// The largest of count raw samples, accumulated in the samples' own width so that the loop
// vectorises with the instructions every x86-64 and ARM64 processor has.
template <int kBytesPerSample>
Sample largestRawSample(const unsigned char* bytes, std::size_t count) {
  using Narrow = std::conditional_t<kBytesPerSample == 1, std::uint8_t, std::uint16_t>;
  Narrow largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto value = static_cast<Narrow>(rawSample<kBytesPerSample>(bytes, i));
    largest = value > largest ? value : largest;
  }
  return largest;
}

template <int kChannels, int kBytesPerSample>
void readRawRow(TessStream* s, Sample* samples, std::size_t cols, Sample maxval,
                FormatCode format) {
  constexpr std::size_t kPixelBytes = kChannels * kBytesPerSample;
  // Samples that the byte width cannot make larger than maxval need no check.
  const bool check = maxval < (kBytesPerSample == 1 ? 255u : 65535u);
  std::size_t done = 0;
  while (done < cols) {
    std::size_t available = static_cast<std::size_t>(s->end - s->cur);
    const unsigned char* bytes;
    unsigned char split[kPixelBytes];
    std::size_t count;
    if (available >= kPixelBytes) {
      count = std::min(cols - done, available / kPixelBytes);
      bytes = s->cur;
      s->cur += count * kPixelBytes;
    } else {
      // A pixel split between two windows of the input.
      for (std::size_t i = 0; i < kPixelBytes; ++i) {
        int c = readByte(s);
        if (c < 0) truncatedRow(s);
        split[i] = static_cast<unsigned char>(c);
      }
      count = 1;
      bytes = split;
    }
    if (check && largestRawSample<kBytesPerSample>(bytes, count * kChannels) > maxval) {
      for (std::size_t i = 0;; ++i) {
        Sample value = rawSample<kBytesPerSample>(bytes, i);
        if (value > maxval) {
          sampleAboveMaxval(s, format, done * kChannels + i, std::to_string(value), maxval);
        }
      }
    }
    decodeRawSamples<kBytesPerSample>(bytes, samples + done * kChannels, count * kChannels);
    done += count;
  }
}

void readRawPbmRow(TessStream* s, Sample* samples, std::size_t cols) {
  std::size_t bytes = (cols + 7) / 8;
  for (std::size_t b = 0; b < bytes; ++b) {
    int c = readByte(s);
    if (c < 0) truncatedRow(s);
    std::size_t first = b * 8;
    std::size_t last = std::min(first + 8, cols);
    for (std::size_t i = first; i < last; ++i) {
      // A 1 bit is black: sample 0. Bits past the last column only pad the row to a byte.
      samples[i] = ((static_cast<unsigned>(c) >> (7 - (i - first))) & 1u) ^ 1u;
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

void readPlainPbmRow(TessStream* s, Sample* samples, std::size_t cols) {
  for (std::size_t i = 0; i < cols; ++i) {
    skipRasterSpace(s);
    // Whole runs of digits within the window are taken without further checks of its end.
    const unsigned char* p = s->cur;
    std::size_t run = std::min(cols - i, static_cast<std::size_t>(s->end - p));
    std::size_t k = 0;
    // '1' is black, sample 0; digits may follow each other without whitespace.
    for (; k < run && (p[k] == '0' || p[k] == '1'); ++k) samples[i + k] = p[k] == '0' ? 1u : 0u;
    s->cur = p + k;
    i += k;
    if (i == cols) break;
    if (s->cur < s->end && !isPnmSpace(*s->cur)) badPlainCharacter(s, kPlainPbm, i, *s->cur);
    --i;  // the whitespace or the window's end is dealt with by the next round
  }
}

// Reads one plain sample of at most maxval, refilling the window as needed.
Sample readPlainSample(TessStream* s, FormatCode format, std::size_t sampleIndex, Sample maxval) {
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

// Parses a number of one to five digits followed by whitespace at p, which has at least eight
// bytes ahead. Returns the bytes used, the whitespace included, or 0 when the text is anything
// else (longer, not followed by whitespace, not a number), which the caller then parses with
// every check.
inline std::size_t parseShortNumber(const unsigned char* p, Sample* value) {
  // The bytes are loaded and tested independently of each other, which the processor overlaps.
  const unsigned d0 = p[0] - '0', d1 = p[1] - '0', d2 = p[2] - '0';
  if (d0 > 9) return 0;
  std::size_t digits;
  Sample v;
  if (d1 > 9) {
    digits = 1, v = d0;
  } else if (d2 > 9) {
    digits = 2, v = d0 * 10 + d1;
  } else {
    const unsigned d3 = p[3] - '0', d4 = p[4] - '0';
    if (d3 > 9) {
      digits = 3, v = d0 * 100 + d1 * 10 + d2;
    } else if (d4 > 9) {
      digits = 4, v = d0 * 1000 + d1 * 100 + d2 * 10 + d3;
    } else {
      digits = 5, v = d0 * 10000 + d1 * 1000 + d2 * 100 + d3 * 10 + d4;
    }
  }
  if (!isPnmSpace(p[digits])) return 0;
  *value = v;
  return digits + 1;
}

// Reads count plain samples, handing each to store(index, value). A short number with eight
// bytes of the window ahead is parsed without checks of the window's end; anything else (the
// window's end, long runs of digits, faults) goes through readPlainSample.
template <typename Store>
void readPlainSamples(TessStream* s, std::size_t count, Sample maxval, FormatCode format,
                      Store store) {
  const unsigned char* p = s->cur;
  const unsigned char* end = s->end;
  for (std::size_t i = 0; i < count; ++i) {
    // The number is tried first: after the one whitespace byte that ended the last number,
    // the next one usually starts at once.
    Sample value = 0;
    std::size_t used = 0;
    while (end - p >= 8 && (used = parseShortNumber(p, &value)) == 0 && isPnmSpace(*p)) ++p;
    if (used != 0 && value <= maxval) {
      store(i, value);
      p += used;
    } else {
      s->cur = p;
      store(i, readPlainSample(s, format, i, maxval));
      p = s->cur;
      end = s->end;
    }
  }
  s->cur = p;
}

void readPlainRow(TessStream* s, Sample* samples, std::size_t cols, Sample maxval,
                  FormatCode format) {
  readPlainSamples(s, cols * channelCount(format), maxval, format,
                   [samples](std::size_t i, Sample v) { samples[i] = v; });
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

void tessReadSamples(TessStream* s, Sample* samples, int cols, Sample maxval, FormatCode format) {
  auto count = static_cast<std::size_t>(cols);
  bool narrow = maxval < 256;
  switch (format) {
    case kRawPbm:
      readRawPbmRow(s, samples, count);
      break;
    case kRawPgm:
      narrow ? readRawRow<1, 1>(s, samples, count, maxval, format)
             : readRawRow<1, 2>(s, samples, count, maxval, format);
      break;
    case kRawPpm:
      narrow ? readRawRow<3, 1>(s, samples, count, maxval, format)
             : readRawRow<3, 2>(s, samples, count, maxval, format);
      break;
    case kPlainPbm:
      readPlainPbmRow(s, samples, count);
      break;
    case kPlainPgm:
    case kPlainPpm:
      readPlainRow(s, samples, count, maxval, format);
      break;
    default:
      tessError("internal error: cannot read format code 0x%04x", format);
  }
  ++s->rowsRead;
}

const std::uint8_t* tessReadSampleBytes(TessStream* s, std::uint8_t* scratch, int cols,
                                        Sample maxval, FormatCode format) {
  if (!hasByteSamples(format, maxval)) {
    tessError("internal error: format code 0x%04x with maxval %u has no byte samples", format,
              maxval);
  }
  std::size_t count =
      static_cast<std::size_t>(cols) * static_cast<std::size_t>(channelCount(format));
  const unsigned char* bytes;
  if (static_cast<std::size_t>(s->end - s->cur) >= count) {
    bytes = s->cur;
    s->cur += count;
  } else {
    // The row runs past the buffer: it is gathered in scratch, refill by refill.
    std::size_t done = 0;
    while (done < count) {
      if (s->cur == s->end && !refillStream(s)) truncatedRow(s);
      std::size_t n = std::min(count - done, static_cast<std::size_t>(s->end - s->cur));
      std::memcpy(scratch + done, s->cur, n);
      s->cur += n;
      done += n;
    }
    bytes = scratch;
  }
  if (maxval < 255 && largestRawSample<1>(bytes, count) > maxval) {
    for (std::size_t i = 0;; ++i) {
      if (bytes[i] > maxval) sampleAboveMaxval(s, format, i, std::to_string(bytes[i]), maxval);
    }
  }
  ++s->rowsRead;
  return bytes;
}

void tessReadRow(TessStream* s, PixelRow row, int cols, Sample maxval, FormatCode format) {
  Sample* samples = pixelSamples(row);
  tessReadSamples(s, samples, cols, maxval, format);
  if (!isColorFormat(format)) {
    // Spread the cols samples at the start of the row into the blue fields, from the end, so
    // that no sample is overwritten before it is moved.
    for (std::size_t i = static_cast<std::size_t>(cols); i-- > 0;) row[i] = Pixel{0, 0, samples[i]};
  }
}

// ---------------------------------------------------------------------------------------------

PixelRow tessAllocRow(int n, int pixelSize) {
  if (n < 1 || pixelSize < 1) {
    tessError("internal error: a row of %d pixels of %d bytes", n, pixelSize);
  }
  std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(pixelSize);
  // Rows are handed out as Pixels, so they have at least a Pixel's room.
  bytes = std::max<std::uint64_t>(bytes, sizeof(Pixel));
  void* memory = bytes <= SIZE_MAX ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr;
  if (memory == nullptr) tessError("out of memory: cannot allocate a row of %d pixels", n);
  return static_cast<PixelRow>(memory);
}

void tessFreeRow(PixelRow row) {
  std::free(row);
}
