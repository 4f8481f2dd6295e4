// Reading PBM, PGM and PPM headers and rows, raw or plain, as the published PNM formats define
// them. Every byte is untrusted: numbers stop at their cap while their digits are read, sizes
// are checked against the input before anything is allocated, and every sample is checked
// against maxval before it is handed out.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "image/image.h"
#include "tessera/plain_text.h"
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

// What the plain reader takes from a block of text: bit k stands for byte k of the block.
struct BlockNumbers {
  std::uint64_t digits;  // the digits of the numbers that may be taken
  std::uint64_t spaces;  // the whitespace among them
  std::uint64_t ends;    // the whitespace bytes that end a number
};

// The numbers of the kTextBlockBytes bytes at p that may be taken: those before the first
// byte that is neither a digit nor whitespace and before any run of more than kMaxDigits
// digits, which end with a whitespace byte within the block. A number starts at a digit after
// a non-digit, so p must not be within a number.
template <int kMaxDigits>
BlockNumbers findBlockNumbers(const unsigned char* p) {
  const TextBlock block = classifyText(p);
  std::uint64_t known = block.digits | block.spaces;
  known &= ~(known + 1);  // the digits and whitespace from the block's first byte on
  // Bit k of longRun is set where byte k is the kMaxDigits+1-th of a run of digits.
  std::uint64_t longRun = block.digits & block.digits << 1;  // runs of two
  longRun &= longRun << 2;                                   // of four
  if constexpr (kMaxDigits == 8) longRun &= longRun << 4;    // of eight
  longRun &= block.digits << kMaxDigits;
  known &= (longRun & (~longRun + 1)) - 1;
  const std::uint64_t digits = block.digits & known;
  const std::uint64_t spaces = known & ~digits;
  return {digits, spaces, spaces & digits << 1};
}

// Takes plain samples into samples[i..count) straight from blocks of text, and returns the
// index of the first sample not taken; s->cur is left after the whitespace byte that ended the
// last number taken. A block is the kTextBlockBytes bytes at s->cur. It starts where a number
// or whitespace starts: where the raster starts, at the whitespace where readPlainSample
// stopped, or after the whitespace that ended the last number of the block before. The k-th
// end of a block closes the number of its k-th start; the digits are loaded from the
// kMaxDigits bytes before the end, which must lie in the window too. Everything not taken is
// left to readPlainSample. The samples are checked against maxval once they are all taken;
// when one is above it, none is taken, s->cur is left where it was and *aboveMaxval is set.
template <int kMaxDigits>
std::size_t takeBlockSamples(TessStream* s, Sample* samples, std::size_t i, std::size_t count,
                             Sample maxval, bool* aboveMaxval) {
  const unsigned char* const start = s->cur;
  const unsigned char* const end = s->end;
  const std::size_t first = i;
  const unsigned char* p = start;
  if (p - s->windowBase < kMaxDigits) return i;
  while (end - p >= kTextBlockBytes && i < count) {
    const BlockNumbers numbers = findBlockNumbers<kMaxDigits>(p);
    std::uint64_t ends = numbers.ends;
    if (ends == 0) break;
    const std::size_t used = kTextBlockBytes - static_cast<std::size_t>(std::countl_zero(ends));
    // Where no whitespace byte up to the last end follows another or starts the block, each
    // number starts right after the whitespace of the one before. A number takes two bytes at
    // least, so with half a block of room left in the row the ends need not be counted.
    const std::uint64_t doubled = numbers.spaces & (numbers.spaces << 1 | 1);
    const bool fast = (doubled & ~std::uint64_t{0} >> (kTextBlockBytes - used)) == 0 &&
                      count - i >= kTextBlockBytes / 2;
    const unsigned char* const next = p + used;
    if (fast) {
      unsigned begin = 0;
      do {
        const unsigned stop = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + stop, stop - begin);
        begin = stop + 1;
        ends &= ends - 1;
      } while (ends != 0);
      p = next;
    } else {
      std::uint64_t starts = numbers.digits & ~(numbers.digits << 1);
      unsigned stop;
      do {
        const unsigned begin = lowestBitIndex(starts);
        stop = lowestBitIndex(ends);
        samples[i++] = parseDigitsBefore<kMaxDigits>(p + stop, stop - begin);
        starts &= starts - 1;
        ends &= ends - 1;
      } while (ends != 0 && i < count);
      p += stop + 1;  // the end of the block, or of the row
    }
  }
  // The samples are below 2^31, so maxval - sample has its top bit set exactly for those
  // above maxval; or-ing the differences vectorises.
  Sample differences = 0;
  for (std::size_t k = first; k < i; ++k) differences |= maxval - samples[k];
  if (differences >> 31 != 0) {
    *aboveMaxval = true;
    return first;
  }
  s->cur = p;
  return i;
}

// Reads count plain samples: as many as possible from blocks of text, the others one by one
// with every check. Once the samples taken from blocks hold one above maxval, the rest of the
// row is read one by one, which reports it (or a fault before it).
template <int kMaxDigits>
void readPlainSamples(TessStream* s, Sample* samples, std::size_t count, Sample maxval,
                      FormatCode format) {
  bool aboveMaxval = false;
  std::size_t i = 0;
  for (;;) {
    if (!aboveMaxval) i = takeBlockSamples<kMaxDigits>(s, samples, i, count, maxval, &aboveMaxval);
    if (i == count) return;
    samples[i] = readPlainSample(s, format, i, maxval);
    ++i;
  }
}

void readPlainRow(TessStream* s, Sample* samples, std::size_t cols, Sample maxval,
                  FormatCode format) {
  std::size_t count = cols * channelCount(format);
  // Four digits are enough for every number up to 9999 without leading zeros.
  if (maxval <= 9999) {
    readPlainSamples<4>(s, samples, count, maxval, format);
  } else {
    readPlainSamples<8>(s, samples, count, maxval, format);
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
