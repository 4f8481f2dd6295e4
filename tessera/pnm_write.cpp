// Writing PBM, PGM and PPM images, raw or plain, and PAM images, row by row into the buffered
// output.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/image.h"
#include "tessera/output.h"
#include "tessera/pnm.h"

using namespace tessera;

namespace {

// Room for the largest plain sample, "65535", with the blank after it, rounded up so that its
// text can be copied as one 8-byte block.
constexpr std::size_t kPlainSampleRoom = 9;

// The row writers read samples through an accessor, sampleAt(i) for the i-th sample of the row
// in file order, so that one writer serves both rows of pixels and rows of bare samples.

// Samples above maxval would make a file that no reader accepts, so they are the caller's fault.
// Rows of raw samples (PGM, PPM and PAM) are checked while they are encoded; the others are
// checked before.
template <typename SampleAt>
void checkSamples(std::size_t count, int channels, Sample maxval, SampleAt sampleAt) {
  const bool allOnes = (maxval & (maxval + 1)) == 0;
  Sample worst = 0;
  for (std::size_t i = 0; i < count; ++i) worst = tessWorstSample(worst, sampleAt(i), allOnes);
  if (worst > maxval) tessRejectRowSamples(count, channels, maxval, sampleAt);
}

template <typename SampleAt>
void writeRawPbmRow(TessOutput* out, std::size_t cols, SampleAt sampleAt) {
  const std::size_t bytes = bitRowBytes(cols);
  std::size_t done = 0;
  while (done < bytes) {
    unsigned char* to = reserveOutput(out, 1);
    std::size_t count = std::min(outputRoom(out), bytes - done);
    for (std::size_t b = 0; b < count; ++b) {
      std::size_t first = (done + b) * 8;
      std::size_t last = std::min(first + 8, cols);
      unsigned byte = 0;
      for (std::size_t i = first; i < last; ++i) {
        // A 1 bit is black, which is sample 0; the bits after the last column stay 0.
        byte |= (sampleAt(i) == 0 ? 1u : 0u) << (7 - (i - first));
      }
      to[b] = static_cast<unsigned char>(byte);
    }
    out->used += count;
    done += count;
  }
}

// Writes the samples as raw samples of kBytesPerSample bytes each, and checks them against
// maxval on the way; the buffer is committed only after the check.
template <bool kChecked, int kBytesPerSample, typename SampleAt>
void writeRawSamples(TessOutput* out, std::size_t count, int channels, Sample maxval,
                     SampleAt sampleAt) {
  const bool allOnes = (maxval & (maxval + 1)) == 0;
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, kBytesPerSample);
    std::size_t n = std::min(outputRoom(out) / kBytesPerSample, count - done);
    Sample worst = 0;
    // Unrolled: the loop body is a load, a lookup and a store, and its own overhead would
    // otherwise be half of the work.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
      Sample v = sampleAt(done + i);
      if constexpr (kChecked) worst = tessWorstSample(worst, v, allOnes);
      if constexpr (kBytesPerSample == 1) {
        to[i] = static_cast<unsigned char>(v);
      } else {
        storeSampleWord(to + 2 * i, v);
      }
    }
    if (kChecked && worst > maxval) tessRejectRowSamples(count, channels, maxval, sampleAt);
    out->used += n * kBytesPerSample;
    done += n;
  }
}

// The decimal text of a sample value followed by a blank, then the digit count in the last
// byte, so that one 8-byte copy moves a whole number and its separator.
struct DecimalText {
  unsigned char text[7];
  unsigned char length;
};
static_assert(sizeof(DecimalText) == 8);

// Returns the texts of the values 0..maxval, which are made when first needed. The table holds
// an entry for every value, but only the entries made are ever touched. It is static, so that it
// is never an allocation that could fail.
const DecimalText* decimalTexts(Sample maxval) {
  static DecimalText table[kMaxMaxval + 1];
  static Sample made = 0;  // entries 0..made-1 are filled
  for (; made <= maxval; ++made) {
    // The digits are written from the last one backwards, then moved to the front.
    unsigned char digits[8];
    std::size_t length = 0;
    Sample v = made;
    do {
      digits[sizeof digits - 1 - length++] = static_cast<unsigned char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    DecimalText text{};
    std::memcpy(text.text, digits + sizeof digits - length, length);
    text.text[length] = ' ';
    text.length = static_cast<unsigned char>(length);
    table[made] = text;
  }
  return table;
}

// Returns the digit count of a DecimalText loaded as a word, which its last byte holds.
inline std::size_t decimalLength(std::uint64_t text) {
  unsigned char bytes[sizeof text];
  std::memcpy(bytes, &text, sizeof text);
  return bytes[offsetof(DecimalText, length)];
}

// A byte's text takes at most three digits and the blank after them.
constexpr std::size_t kByteTextRoom = 4;

// The decimal text of each byte value with a blank after it, in four bytes, and the length of
// each text with its blank. What follows the blank is written over by the next text.
struct ByteTexts {
  std::array<std::array<unsigned char, kByteTextRoom>, 256> text{};
  std::array<std::uint8_t, 256> width{};
};

constexpr ByteTexts makeByteTexts() {
  ByteTexts texts;
  for (unsigned v = 0; v < 256; ++v) {
    std::size_t length = v < 10 ? 1 : v < 100 ? 2 : 3;
    unsigned rest = v;
    for (std::size_t k = length; k-- > 0; rest /= 10) {
      texts.text[v][k] = static_cast<unsigned char>('0' + rest % 10);
    }
    texts.text[v][length] = ' ';
    texts.width[v] = static_cast<std::uint8_t>(length + 1);
  }
  return texts;
}

constexpr ByteTexts kByteTexts = makeByteTexts();

// Returns the last blank at or before run[limit], in a text of samples of at most kMaxDigits
// digits, each followed by one blank. The bytes before run may no longer be there (the buffer
// may have been written out since), so the search never goes below run[0], which is then a
// blank. Texts of at most three digits have a blank among the four bytes up to run[limit],
// which a little-endian host finds with one 32-bit load.
template <int kMaxDigits>
std::ptrdiff_t lastBlankBefore(const unsigned char* run, std::ptrdiff_t limit) {
  const std::ptrdiff_t first = limit - 3;
  if (kMaxDigits > 3 || std::endian::native != std::endian::little || first < 0) {
    while (run[limit] != ' ') --limit;
    return limit;
  }
  std::uint32_t word;
  std::memcpy(&word, run + first, sizeof word);
  // Sets the high bit of exactly those bytes of the word that are blanks: for the other bytes,
  // the sum stays below the high bit.
  const std::uint32_t x = word ^ 0x20202020u;
  const std::uint32_t blanks = ~(((x & 0x7f7f7f7fu) + 0x7f7f7f7fu) | x | 0x7f7f7f7fu);
  return first + (31 - std::countl_zero(blanks)) / 8;
}

// Writes the plain text of a row of samples. The samples are separated by a blank, or by a line
// feed where the next one would carry the line past the limit, and the row ends with a line
// feed. putTexts(p, first, n) writes the texts of n samples, starting at the sample numbered
// first, at p; each text is followed by a blank and takes at most kRoom bytes. It returns where
// the last text ends.
//
// The samples are written in runs that fit the buffer, so that the free space is checked once
// for each run rather than once for each sample. Then the blanks that end lines are turned into
// line feeds, each line taking as many samples as fit. The blank after a run's last sample is
// not committed: the next run writes it again as its first byte, and the row's end writes the
// final line feed over it.
template <std::size_t kRoom, int kMaxDigits, typename PutTexts>
void writePlainText(TessOutput* out, std::size_t count, PutTexts putTexts) {
  std::ptrdiff_t lineStart = 0;  // where the current line starts, relative to the run
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, kRoom + 1);
    const std::size_t n = std::min((outputRoom(out) - 1) / kRoom, count - done);
    unsigned char* p = to;
    if (done > 0) *p++ = ' ';
    p = putTexts(p, done, n);
    const std::ptrdiff_t textEnd = p - 1 - to;
    // The earlier lines fitted up to the end of the last run, so every search for a blank
    // stays within this one.
    while (textEnd - lineStart > kPlainLineLimit) {
      const std::ptrdiff_t blank = lastBlankBefore<kMaxDigits>(to, lineStart + kPlainLineLimit);
      to[blank] = '\n';
      lineStart = blank + 1;
    }
    lineStart -= textEnd;
    out->used += static_cast<std::size_t>(textEnd);
    done += n;
  }
  *reserveOutput(out, 1) = '\n';
  out->used += 1;
}

// Writes the plain text of samples that are at most maxval, which the caller has checked.
template <typename SampleAt>
void writePlainSamples(TessOutput* out, std::size_t count, Sample maxval, SampleAt sampleAt) {
  const DecimalText* texts = decimalTexts(maxval);
  writePlainText<kPlainSampleRoom, 5>(
      out, count, [texts, sampleAt](unsigned char* p, std::size_t first, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          // The digits, the blank and the length byte after them, loaded as one word.
          std::uint64_t text;
          std::memcpy(&text, &texts[sampleAt(first + i)], sizeof text);
          std::memcpy(p, &text, sizeof text);
          p += decimalLength(text) + 1;
        }
        return p;
      });
}

// Writes the plain text of samples held as bytes, each at most 255, from the table of their
// texts.
void writePlainByteText(TessOutput* out, const std::uint8_t* bytes, std::size_t count) {
  writePlainText<kByteTextRoom, 3>(out, count,
                                   [bytes](unsigned char* p, std::size_t first, std::size_t n) {
                                     const std::uint8_t* from = bytes + first;
#pragma GCC unroll 4
                                     for (std::size_t i = 0; i < n; ++i) {
                                       // Loaded once, because as far as the compiler knows the
                                       // text stored could overwrite the row itself.
                                       const std::uint8_t value = from[i];
                                       std::memcpy(p, kByteTexts.text[value].data(), kByteTextRoom);
                                       p += kByteTexts.width[value];
                                     }
                                     return p;
                                   });
}

// Writes a row of plain PBM: one digit for each pixel, '1' for black, in lines of at most the
// limit.
template <typename SampleAt>
void writePlainPbmRow(TessOutput* out, std::size_t cols, SampleAt sampleAt) {
  std::size_t done = 0;
  while (done < cols) {
    std::size_t lineEnd = std::min(cols, done + kPlainLineLimit);
    unsigned char* to = reserveOutput(out, kPlainLineLimit + 1);
    std::size_t n = lineEnd - done;
    for (std::size_t i = 0; i < n; ++i) to[i] = sampleAt(done + i) == 0 ? '1' : '0';
    to[n] = '\n';
    out->used += n + 1;
    done = lineEnd;
  }
}

// Writes the samples of a row, with the given number of samples in each pixel, in the given
// format; a PAM row is written as raw samples. With kChecked false, the caller has made sure
// that every sample is at most maxval, and the row is not checked again.
template <bool kChecked = true, typename SampleAt>
void writeSamples(TessOutput* out, std::size_t count, int depth, Sample maxval, FormatCode written,
                  SampleAt sampleAt) {
  if (isBitmapFormat(written)) maxval = 1;
  if (kChecked && !hasRawSamples(written)) {
    checkSamples(count, depth, maxval, sampleAt);
  }
  switch (written) {
    case kRawPbm:
      writeRawPbmRow(out, count, sampleAt);
      break;
    case kRawPgm:
    case kRawPpm:
    case kPam:
      if (maxval > 255) {
        writeRawSamples<kChecked, 2>(out, count, depth, maxval, sampleAt);
      } else {
        writeRawSamples<kChecked, 1>(out, count, depth, maxval, sampleAt);
      }
      break;
    case kPlainPbm:
      writePlainPbmRow(out, count, sampleAt);
      break;
    default:
      writePlainSamples(out, count, maxval, sampleAt);
      break;
  }
}

// Writes a row of the image in the image's own format or, with forcePlain, in the plain form of
// that format.
template <bool kChecked = true, typename SampleAt>
void writeImageRow(TessOutput* out, const ImageHeader& image, int forcePlain, SampleAt sampleAt) {
  FormatCode written = forcePlain ? plainVariant(image.format) : image.format;
  writeSamples<kChecked>(out, rowSampleCount(image), pixelDepth(image), image.maxval, written,
                         sampleAt);
}

void checkWritableHeader(const ImageHeader& image) {
  if (!isPnmFormat(image.format) && image.format != kPam) {
    tessError("internal error: cannot write format code 0x%04x", image.format);
  }
  if (image.cols < 1 || image.rows < 1 || image.maxval < 1 || image.maxval > kMaxMaxval) {
    tessError("internal error: cannot write an image of %d x %d pixels with maxval %u", image.cols,
              image.rows, image.maxval);
  }
}

void putText(TessOutput* out, const char* text, std::size_t length) {
  std::memcpy(reserveOutput(out, length), text, length);
  out->used += length;
}

}  // namespace

void tessWriteHeader(TessOutput* out, int cols, int rows, Sample maxval, FormatCode format,
                     int forcePlain) {
  if (format == kPam) tessError("internal error: a PAM header needs its tuple type");
  checkWritableHeader(ImageHeader{cols, rows, maxval, format});
  FormatCode written = forcePlain ? plainVariant(format) : format;
  char header[64];
  int length;
  if (isBitmapFormat(written)) {
    length = std::snprintf(header, sizeof header, "P%c\n%d %d\n", written & 0xff, cols, rows);
  } else {
    length = std::snprintf(header, sizeof header, "P%c\n%d %d\n%u\n", written & 0xff, cols, rows,
                           maxval);
  }
  putText(out, header, static_cast<std::size_t>(length));
}

void tessWriteImageHeader(TessOutput* out, const ImageHeader& image) {
  if (image.format != kPam) {
    tessWriteHeader(out, image.cols, image.rows, image.maxval, image.format, 0);
    return;
  }
  checkWritableHeader(image);
  char header[160];
  int length =
      std::snprintf(header, sizeof header, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\n",
                    image.cols, image.rows, pixelDepth(image), image.maxval);
  if (image.tupleTypeNamed) {
    length += std::snprintf(header + length, sizeof header - static_cast<std::size_t>(length),
                            "TUPLTYPE %s\n", tupleTypeName(image.tupleType));
  }
  length +=
      std::snprintf(header + length, sizeof header - static_cast<std::size_t>(length), "ENDHDR\n");
  putText(out, header, static_cast<std::size_t>(length));
}

void tessWriteRow(TessOutput* out, const Pixel* row, int cols, Sample maxval, FormatCode format,
                  int forcePlain) {
  if (format == kPam) tessError("internal error: a PAM row is written as samples");
  const ImageHeader image{cols, 1, maxval, format};
  if (isColorFormat(format)) {
    const Sample* samples = pixelSamples(row);
    writeImageRow(out, image, forcePlain, [samples](std::size_t i) { return samples[i]; });
  } else {
    writeImageRow(out, image, forcePlain, [row](std::size_t i) { return row[i].blue; });
  }
}

void tessWriteSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                      int forcePlain) {
  writeImageRow(out, image, forcePlain, [samples](std::size_t i) { return samples[i]; });
}

void tessWritePlainBytes(TessOutput* out, const std::uint8_t* bytes, const ImageHeader& image) {
  if ((image.format != kPlainPgm && image.format != kPlainPpm) || image.maxval > 255) {
    tessError("internal error: a row of format code 0x%04x with maxval %u written as plain bytes",
              image.format, image.maxval);
  }
  const std::size_t count = rowSampleCount(image);
  auto sampleAt = [bytes](std::size_t i) { return Sample{bytes[i]}; };
  if (largestOf(bytes, count) > image.maxval) {
    tessRejectRowSamples(count, pixelDepth(image), image.maxval, sampleAt);
  }
  writePlainByteText(out, bytes, count);
}
