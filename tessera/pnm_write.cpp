// Writing PBM, PGM and PPM images, raw or plain, and PAM images, row by row into the buffered
// output.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/image.h"
#include "kernels/kernels.h"
#include "tessera/output.h"
#include "tessera/pnm.h"

namespace {

// Plain files keep their lines to at most this many characters.
constexpr int kPlainLineLimit = 70;

// Room for the largest plain sample, "65535", with the blank after it, rounded up so that its
// text can be copied as one 8-byte block.
constexpr std::size_t kPlainSampleRoom = 9;

// The row writers read samples through an accessor, sampleAt(i) for the i-th sample of the row
// in file order, so that one writer serves rows of pixels and rows of bare samples alike.

template <typename SampleAt>
[[noreturn]] void reportBadSample(std::size_t count, int channels, Sample maxval,
                                  SampleAt sampleAt) {
  for (std::size_t i = 0; i < count; ++i) {
    if (sampleAt(i) > maxval) {
      tessError("internal error: column %zu holds sample %u, above maxval %u, to be written",
                i / static_cast<std::size_t>(channels) + 1, sampleAt(i), maxval);
    }
  }
  tessError("internal error: a sample above maxval %u to be written", maxval);
}

// The largest sample so far, or for an all-ones maxval the cheaper bitwise or, which exceeds
// maxval exactly when some sample does.
inline Sample accumulateWorst(Sample worst, Sample value, bool allOnes) {
  return allOnes ? (worst | value) : std::max(worst, value);
}

// Samples above maxval would make a file that no reader accepts; they are a caller's fault.
// Raw PGM and PPM rows are checked while they are encoded; the others before.
template <typename SampleAt>
void checkSamples(std::size_t count, int channels, Sample maxval, SampleAt sampleAt) {
  const bool allOnes = (maxval & (maxval + 1)) == 0;
  Sample worst = 0;
  for (std::size_t i = 0; i < count; ++i) worst = accumulateWorst(worst, sampleAt(i), allOnes);
  if (worst > maxval) reportBadSample(count, channels, maxval, sampleAt);
}

template <typename SampleAt>
void writeRawPbmRow(TessOutput* out, std::size_t cols, SampleAt sampleAt) {
  std::size_t bytes = (cols + 7) / 8;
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

// Writes count samples as raw samples of kBytesPerSample bytes, checking them against maxval
// on the way (the buffer is committed only after the check).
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
      if constexpr (kChecked) worst = accumulateWorst(worst, v, allOnes);
      if constexpr (kBytesPerSample == 1) {
        to[i] = static_cast<unsigned char>(v);
      } else {
        to[2 * i] = static_cast<unsigned char>(v >> 8);
        to[2 * i + 1] = static_cast<unsigned char>(v);
      }
    }
    if (kChecked && worst > maxval) reportBadSample(count, channels, maxval, sampleAt);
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

// The texts of the values 0..maxval, made when first needed. The table has room for every
// value, but only the entries made are ever touched; it is static, so that it is never an
// allocation that could fail.
const DecimalText* decimalTexts(Sample maxval) {
  static DecimalText table[kMaxMaxval + 1];
  static Sample made = 0;  // entries 0..made-1 are filled
  for (; made <= maxval; ++made) {
    // The digits from the last, then moved to the front.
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

// The digit count of a DecimalText taken as a word: its last byte.
inline std::size_t decimalLength(std::uint64_t text) {
  unsigned char bytes[sizeof text];
  std::memcpy(bytes, &text, sizeof text);
  return bytes[offsetof(DecimalText, length)];
}

// Ends the lines of plain text at run[lineStart..textEnd) that pass the limit: each line takes
// as many samples as fit, and the blank after its last one becomes a line feed. The text is
// samples of at most five digits, each followed by one blank; lineStart is where the line under
// way starts, before run when the line started in an earlier run, in which case run[0] is the
// blank after that run's last sample. Returns where the last line starts.
std::ptrdiff_t breakPlainLines(unsigned char* run, std::ptrdiff_t lineStart,
                               std::ptrdiff_t textEnd) {
  while (textEnd - lineStart > kPlainLineLimit) {
    // The last blank at most the limit past the line's start: the earlier line fitted up to
    // the end of the last run, so the search stays within this one.
    std::ptrdiff_t blank = lineStart + kPlainLineLimit;
    while (run[blank] != ' ') --blank;
    run[blank] = '\n';
    lineStart = blank + 1;
  }
  return lineStart;
}

// Plain samples are separated by a blank, or by a line feed where the next one would carry
// the line past the limit; each row ends with a line feed. Samples are encoded in runs that
// fit the buffer, so that the room is checked once a run rather than once a sample: first
// each sample with a blank after it, then the blanks that end lines are turned into line
// feeds. The blank after a run's last sample is not committed: the next run writes it again as
// its first byte, and the row's end writes the final line feed over it. The samples are at most
// maxval (checked before).
template <typename SampleAt>
void writePlainSamples(TessOutput* out, std::size_t count, Sample maxval, SampleAt sampleAt) {
  const DecimalText* texts = decimalTexts(maxval);
  std::ptrdiff_t lineStart = 0;  // relative to the run's first byte
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, kPlainSampleRoom + 1);
    std::size_t n = std::min((outputRoom(out) - 1) / kPlainSampleRoom, count - done);
    unsigned char* p = to;
    if (done > 0) *p++ = ' ';
    for (std::size_t i = 0; i < n; ++i) {
      // The digits, the blank and the length byte after them, taken as one word.
      std::uint64_t text;
      std::memcpy(&text, &texts[sampleAt(done + i)], sizeof text);
      std::memcpy(p, &text, sizeof text);
      p += decimalLength(text) + 1;
    }
    std::ptrdiff_t textEnd = p - 1 - to;
    lineStart = breakPlainLines(to, lineStart, textEnd) - textEnd;
    out->used += static_cast<std::size_t>(textEnd);
    done += n;
  }
  *reserveOutput(out, 1) = '\n';
  out->used += 1;
}

// Plain PBM: a digit a pixel, '1' for black, lines of at most the limit.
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

// Writes the count samples of a row, depth samples a pixel, in the format written (a PAM is
// written as raw samples); with kChecked false the caller has made sure that every sample is
// at most maxval, and the row is not checked again.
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

// writeSamples for a row of image, in its own format or, with forcePlain, its plain variant.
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

// The largest of the count samples at samples, taken in a loop that vectorises.
template <typename T>
T largestOf(const T* samples, std::size_t count) {
  T largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, samples[i]);
  return largest;
}

// Every colour sample through its channel's map, alpha as it is: sampleAt for a pixel of
// kDepth samples, the last of them alpha when kAlpha.
template <int kDepth, bool kAlpha>
void writeChannelMapped(TessOutput* out, const Sample* samples, const ImageHeader& image,
                        const ChannelMaps& maps) {
  auto mapped = [samples, &maps](std::size_t i) {
    const auto channel = static_cast<int>(i % kDepth);
    if (kAlpha && channel == kDepth - 1) return samples[i];
    return maps.channel[channel][samples[i]];
  };
  writeImageRow(out, image, 0, mapped);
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

void tessWriteMappedSamples(TessOutput* out, const Sample* samples, const ImageHeader& image,
                            const ChannelMaps& maps) {
  const Sample maxval = image.maxval;
  const Sample* valueMap = maps.channel[0];
  const bool oneMap =
      colorChannels(image) == 1 || (maps.channel[1] == valueMap && maps.channel[2] == valueMap);
  if (hasAlpha(image) || !oneMap) {
    switch (pixelDepth(image)) {
      case 2:
        writeChannelMapped<2, true>(out, samples, image, maps);
        return;
      case 3:
        writeChannelMapped<3, false>(out, samples, image, maps);
        return;
      default:
        writeChannelMapped<4, true>(out, samples, image, maps);
        return;
    }
  }
  auto mapped = [samples, valueMap](std::size_t i) { return valueMap[samples[i]]; };
  if (maxval >= rowSampleCount(image)) {
    writeImageRow(out, image, 0, mapped);
    return;
  }
  // A row longer than the map: checking the map once is cheaper than checking every sample.
  Sample top = isBitmapFormat(image.format) ? 1 : maxval;
  if (largestOf(valueMap, maxval + 1) > top) {
    writeImageRow(out, image, 0, mapped);  // reports the first bad sample
    return;
  }
  writeImageRow<false>(out, image, 0, mapped);
}

namespace {

// A two-byte sample at p, or stored at p, the more significant byte first, as one 16-bit access.
inline std::uint16_t loadWord(const std::uint8_t* p) {
  std::uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return std::endian::native == std::endian::little ? __builtin_bswap16(word) : word;
}
inline void storeWord(std::uint8_t* p, Sample v) {
  auto word = static_cast<std::uint16_t>(v);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap16(word);
  std::memcpy(p, &word, sizeof word);
}

}  // namespace

void tessWriteMappedWords(TessOutput* out, const std::uint8_t* words, const ImageHeader& image,
                          const ChannelMaps& maps) {
  if (!hasWordSamples(image)) {
    tessError("internal error: format code 0x%04x with maxval %u has no word samples", image.format,
              image.maxval);
  }
  const std::size_t count = rowSampleCount(image);
  const auto depth = static_cast<std::size_t>(pixelDepth(image));
  const auto colours = static_cast<std::size_t>(colorChannels(image));
  const Sample* map = maps.channel[0];
  const bool oneMap =
      depth == 1 || (depth == 3 && maps.channel[1] == map && maps.channel[2] == map);
  const Sample maxval = image.maxval;
  const bool allOnes = (maxval & (maxval + 1)) == 0;
  std::size_t done = 0;
  while (done < count) {
    std::uint8_t* to = reserveOutput(out, 2);
    const std::size_t n = std::min(outputRoom(out) / 2, count - done);
    const std::uint8_t* from = words + 2 * done;
    Sample worst = 0;
    if (oneMap) {
#pragma GCC unroll 4
      for (std::size_t i = 0; i < n; ++i) {
        const Sample v = map[loadWord(from + 2 * i)];
        worst = accumulateWorst(worst, v, allOnes);
        storeWord(to + 2 * i, v);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const Sample old = loadWord(from + 2 * i);
        const std::size_t channel = (done + i) % depth;
        const Sample v = channel < colours ? maps.channel[channel][old] : old;
        worst = accumulateWorst(worst, v, allOnes);
        storeWord(to + 2 * i, v);
      }
    }
    if (worst > maxval) {
      reportBadSample(count, static_cast<int>(depth), maxval, [&](std::size_t i) {
        const Sample old = loadWord(words + 2 * i);
        const std::size_t channel = i % depth;
        return channel < colours ? maps.channel[channel][old] : old;
      });
    }
    out->used += 2 * n;
    done += n;
  }
}

void tessWriteMappedBytes(TessOutput* out, const std::uint8_t* bytes, const ImageHeader& image,
                          const ByteChannelMaps* maps) {
  if (!hasByteSamples(image)) {
    tessError("internal error: format code 0x%04x with maxval %u has no byte samples", image.format,
              image.maxval);
  }
  const std::size_t count = rowSampleCount(image);
  const int depth = pixelDepth(image);
  // Checking the maps' largest entries, and the bytes of the row that no map replaces, makes
  // the loops below free of any test.
  const ByteMap* channelMap[4] = {nullptr, nullptr, nullptr, nullptr};
  if (maps != nullptr) {
    for (int c = 0; c < colorChannels(image); ++c) {
      channelMap[c] = maps->channel[c];
      if (channelMap[c]->largest > image.maxval) {
        tessError("internal error: a byte map with an entry above maxval %u", image.maxval);
      }
    }
  }
  if ((maps == nullptr || hasAlpha(image)) && largestOf(bytes, count) > image.maxval) {
    reportBadSample(count, depth, image.maxval,
                    [bytes](std::size_t i) { return Sample{bytes[i]}; });
  }
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, 1);
    std::size_t n = std::min(outputRoom(out), count - done);
    if (maps == nullptr) {
      std::memcpy(to, bytes + done, n);
    } else {
      mapByteChannels(channelMap, depth, static_cast<int>(done % static_cast<std::size_t>(depth)),
                      bytes + done, n, to);
    }
    out->used += n;
    done += n;
  }
}

namespace {

void checkBitMap(const Sample* map, FormatCode format) {
  if (map[0] > 1 || map[1] > 1) {
    tessError("internal error: a map of bits with entries %u and %u for format code 0x%04x", map[0],
              map[1], format);
  }
}

}  // namespace

void tessWriteMappedDigits(TessOutput* out, const std::uint8_t* digits, const ImageHeader& image,
                           const Sample* map) {
  if (!hasPlainBits(image))
    tessError("internal error: format code 0x%04x has no digits", image.format);
  checkBitMap(map, image.format);
  // '1' is sample 0 and '0' sample 1; each becomes the digit of its new sample.
  const unsigned char one = map[0] == 0 ? '1' : '0';
  const unsigned char zero = map[1] == 0 ? '1' : '0';
  const bool copied = one == '1' && zero == '0';
  const auto cols = static_cast<std::size_t>(image.cols);
  for (std::size_t done = 0; done < cols;) {
    const std::size_t n = std::min<std::size_t>(cols - done, kPlainLineLimit);
    unsigned char* to = reserveOutput(out, kPlainLineLimit + 1);
    if (copied) {
      std::memcpy(to, digits + done, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = digits[done + i] == '1' ? one : zero;
    }
    to[n] = '\n';
    out->used += n + 1;
    done += n;
  }
}

void tessWriteMappedBits(TessOutput* out, const std::uint8_t* bits, const ImageHeader& image,
                         const Sample* map) {
  if (!hasPackedBits(image))
    tessError("internal error: format code 0x%04x has no bits", image.format);
  checkBitMap(map, image.format);
  // A set bit is sample 0, which becomes map[0]; a clear one sample 1, which becomes map[1]. The
  // new bit is 1 where the new sample is 0: set bits keep it when map[0] is 0, clear ones get it
  // when map[1] is 0.
  const std::uint8_t keep = map[0] == 0 ? 0xff : 0x00;
  const std::uint8_t add = map[1] == 0 ? 0xff : 0x00;
  const std::size_t count = rowByteCount(image);
  const auto lastBits = static_cast<unsigned>(image.cols % 8);
  const std::uint8_t lastMask =
      lastBits == 0 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - lastBits));
  std::size_t done = 0;
  while (done < count) {
    unsigned char* to = reserveOutput(out, 1);
    std::size_t n = std::min(outputRoom(out), count - done);
    const std::uint8_t* from = bits + done;
    if (keep == 0xff && add == 0) {
      std::memcpy(to, from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        to[i] = static_cast<std::uint8_t>((from[i] & keep) | (~from[i] & add));
      }
    }
    done += n;
    out->used += n;
    if (done == count) to[n - 1] &= lastMask;
  }
}
