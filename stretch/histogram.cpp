// The counting of the histograms, row by row, in lanes, and the one choice of how an image is
// counted.

#include "stretch/histogram.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "kernels/byte_order.h"
#include "kernels/kernels.h"
#include "stretch/brightness.h"

namespace {

// Counts the values of a number of pixels, each kStep bytes after the one before, into four
// tables in turn. When kAlphaStride is not 0, the alpha of the pixels lies that many bytes apart,
// and a pixel whose alpha is 0 is left out.
template <int kStep, int kAlphaStride>
void countBytes(std::uint32_t* const* lane, const std::uint8_t* values, int n,
                const std::uint8_t* alpha) {
  auto value = [&](int i) -> std::uint32_t {
    if (kAlphaStride != 0 && alpha[kAlphaStride * i] == 0) return kLeftOutByte;
    return values[kStep * i];
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    ++lane[0][value(i)];
    ++lane[1][value(i + 1)];
    ++lane[2][value(i + 2)];
    ++lane[3][value(i + 3)];
  }
  for (; i < n; ++i) ++lane[0][value(i)];
}

// Counts the samples of a number of three-byte pixels, each channel's into two tables, for even
// and odd pixels: four pixels at a time, taken from their twelve bytes in two loads.
void countChannelBytes(std::uint32_t* const* lane, const std::uint8_t* pixels, int n) {
  // Byte k of four pixels is sample k % 3 of pixel k / 3: the table of that channel for even
  // or odd pixels.
  constexpr int kChannelTable[12] = {0, 2, 4, 1, 3, 5, 0, 2, 4, 1, 3, 5};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint8_t* p = pixels + 3 * i;
    // Byte k of the loads is the k-th byte of memory, in the low byte first on any host.
    const auto low = kernels::loadLittleEndian<std::uint64_t>(p);
    const auto high = kernels::loadLittleEndian<std::uint32_t>(p + 8);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) ++lane[kChannelTable[k]][(low >> (8 * k)) & 0xff];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) ++lane[kChannelTable[8 + k]][(high >> (8 * k)) & 0xff];
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = pixels + 3 * i;
    for (int c = 0; c < 3; ++c) ++lane[2 * c][p[c]];
  }
}

// Counts a number of byte values as pairs of neighbours into the table of pairs, and an odd last
// value into the single table. Eight values are loaded as one word, whose byte k is the k-th byte
// of memory on a host of either byte order.
void countValuePairs(std::uint32_t* pairs, std::uint32_t* single, const std::uint8_t* values,
                     int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const auto word = kernels::loadLittleEndian<std::uint64_t>(values + i);
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
      ++pairs[(word >> (16 * k)) & 0xffff];
    }
  }
  for (; i + 2 <= n; i += 2) ++pairs[std::size_t{values[i]} | std::size_t{values[i + 1]} << 8];
  if (i < n) ++single[values[i]];
}

// Returns the value a pixel counts under, or the entry of the pixels left out for a transparent
// pixel when those are left out. The pixel's alpha is the last of its samples.
template <typename SampleType, typename Step, typename Value>
inline std::size_t countedValue(const SampleType* p, Step step, bool skipTransparent,
                                std::size_t leftOut, Value value) {
  if (skipTransparent && p[step - 1] == 0) return leftOut;
  return value(p);
}

// Counts a number of values into the lanes in turn.
void countValues(std::uint32_t* counts, const Sample* values, int n) {
  int i = 0;
  for (; i + kHistogramLanes <= n; i += kHistogramLanes) {
    for (int k = 0; k < kHistogramLanes; ++k) {
      ++counts[std::size_t{values[i + k]} * kHistogramLanes + static_cast<std::size_t>(k)];
    }
  }
  for (; i < n; ++i) ++counts[std::size_t{values[i]} * kHistogramLanes];
}

// Counts a number of values, value i given by valueAt(i), in the 16-bit counters of the lanes. A
// counter that wraps around carries 65536 into lane 0 of the 32-bit counters, which happens at
// most once in 65536 counts of its value.
template <typename ValueAt>
inline void countInWords(HistogramLanes& lanes, int n, ValueAt valueAt) {
  std::uint16_t* words = lanes.wordCounts.data();
  std::uint32_t* carries = lanes.counts.data();
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    const std::size_t v = valueAt(i);
    if (++words[v] == 0) carries[v * kHistogramLanes] += 65536;
  }
}

}  // namespace

Counting chooseCounting(const RowLayout& layout, bool brightmax, bool perChannel, bool selecting) {
  Counting counting;
  counting.brightmax = brightmax;
  counting.perChannel = perChannel && layout.colours == 3;
  // Fully transparent pixels are left out: their colour cannot be seen, and is often a fill of
  // black that would otherwise decide the black value.
  counting.skipTransparent = layout.alpha;
  const bool manyPixels = static_cast<std::uint64_t>(layout.image.cols) *
                              static_cast<std::uint64_t>(layout.image.rows) >=
                          kChannelPairPixels;
  counting.channelPairs =
      counting.perChannel && layout.form == RowForm::bytes && layout.depth == 3 && manyPixels;
  counting.valuePairs =
      layout.form == RowForm::bytes && !layout.alpha && !counting.perChannel && manyPixels;
  counting.wordCounters = layout.form == RowForm::words && !layout.alpha && !counting.perChannel &&
                          (layout.colours == 1 || !counting.brightmax);
  if (selecting) {
    counting.byExclusion = !counting.perChannel && layout.form != RowForm::bits;
    // By exclusion the transparent pixels count first and are taken off with the others.
    if (counting.byExclusion) counting.skipTransparent = false;
    if (!counting.byExclusion) counting.channelPairs = counting.valuePairs = false;
  }
  return counting;
}

void accumulateHistogram(const Sample* row, const RowLayout& layout, const Counting& counting,
                         HistogramLanes& lanes) {
  if (lanes.channelPairs || lanes.valuePairs) {
    tessError("internal error: pairs counted for rows of samples");
  }
  const int cols = layout.image.cols;
  reserveCounts(lanes, static_cast<std::uint64_t>(cols));
  std::uint32_t* counts = lanes.counts.data();
  const std::size_t leftOut = layout.image.maxval + 1;
  const bool skip = counting.skipTransparent && layout.alpha;
  const bool colour = layout.colours == 3;
  if (counting.perChannel && colour) {
    const int depth = layout.depth;
    for (int i = 0; i < cols; ++i) {
      const Sample* p = row + static_cast<std::ptrdiff_t>(i) * depth;
      const bool left = skip && p[3] == 0;
      for (std::size_t c = 0; c < 3; ++c) {
        ++counts[(left ? leftOut : p[c]) * kHistogramLanes + c];
      }
    }
    return;
  }
  if (colour && !counting.brightmax && layout.image.maxval >= kWeightTableSize) {
    // The weighted sum of wide samples takes long enough to be worked out a block at a time,
    // several pixels at once, before it is counted.
    const int depth = layout.depth;
    Sample brightness[kBrightnessBlock];
    for (int start = 0; start < cols; start += kBrightnessBlock) {
      const int n = std::min(kBrightnessBlock, cols - start);
      const Sample* block = row + static_cast<std::ptrdiff_t>(depth) * start;
      computeBrightness(block, n, layout, false, brightness);
      if (skip) {
        for (int i = 0; i < n; ++i) {
          if (block[depth * i + 3] == 0) brightness[i] = static_cast<Sample>(leftOut);
        }
      }
      countValues(counts, brightness, n);
    }
    return;
  }
  visitBrightness(
      row, cols, layout, counting.brightmax,
      [counts, skip, leftOut](const Sample* p, int n, auto step, auto brightnessOf) {
        auto value = [&](const Sample* q) {
          return countedValue(q, step, skip, leftOut, brightnessOf);
        };
        int i = 0;
        for (; i + kHistogramLanes <= n; i += kHistogramLanes) {
          for (int k = 0; k < kHistogramLanes; ++k) {
            ++counts[value(p + (i + k) * step) * kHistogramLanes + static_cast<std::size_t>(k)];
          }
        }
        for (; i < n; ++i) ++counts[value(p + i * step) * kHistogramLanes];
      });
}

void accumulateByteHistogram(const std::uint8_t* row, const RowLayout& layout,
                             const Counting& counting, HistogramLanes& lanes) {
  const int cols = layout.image.cols;
  reserveCounts(lanes, static_cast<std::uint64_t>(cols));
  const int depth = layout.depth;
  const bool skip = counting.skipTransparent && layout.alpha;
  const bool colour = layout.colours == 3;
  std::uint32_t* lane[kByteLanes];
  for (int k = 0; k < kByteLanes; ++k) lane[k] = lanes.byteCounts[k].data();

  if (lanes.channelPairs) {
    if (depth != 3) {
      tessError("internal error: pairs of channels counted for format code 0x%04x",
                layout.image.format);
    }
    countChannelPairs(lanes.counts.data(), lane, row, cols);
    return;
  }
  if (lanes.valuePairs) {
    if (skip || counting.perChannel || (!colour && depth != 1)) {
      tessError("internal error: pairs of values counted for format code 0x%04x",
                layout.image.format);
    }
    if (!colour) {
      countValuePairs(lanes.counts.data(), lane[0], row, cols);
      return;
    }
  }
  if (counting.perChannel && colour && depth == 3) {
    countChannelBytes(lane, row, cols);
    return;
  }
  if (counting.perChannel && colour) {
    // Two tables for each channel, one for even and one for odd pixels.
    auto countPixel = [&](const std::uint8_t* p, int parity) {
      if (skip && p[3] == 0) {
        for (int c = 0; c < 3; ++c) ++lane[2 * c + parity][kLeftOutByte];
        return;
      }
      ++lane[parity][p[0]];
      ++lane[2 + parity][p[1]];
      ++lane[4 + parity][p[2]];
    };
    int i = 0;
    for (; i + 2 <= cols; i += 2) {
      countPixel(row + depth * i, 0);
      countPixel(row + depth * (i + 1), 1);
    }
    if (i < cols) countPixel(row + depth * i, 0);
    return;
  }

  if (!colour) {
    if (skip) {
      countBytes<2, 2>(lane, row, cols, row + 1);
    } else if (depth == 2) {
      countBytes<2, 0>(lane, row, cols, nullptr);
    } else {
      countBytes<1, 0>(lane, row, cols, nullptr);
    }
    return;
  }
  std::uint8_t brightness[kBrightnessBlock];
  for (int start = 0; start < cols; start += kBrightnessBlock) {
    int n = std::min(kBrightnessBlock, cols - start);
    const std::uint8_t* block = row + static_cast<std::ptrdiff_t>(depth) * start;
    weighByteColours(block, n, depth, counting.brightmax, brightness,
                     static_cast<std::size_t>(depth) * static_cast<std::size_t>(cols - start));
    if (lanes.valuePairs) {
      countValuePairs(lanes.counts.data(), lane[0], brightness, n);
    } else if (skip) {
      countBytes<1, 4>(lane, brightness, n, block + 3);
    } else {
      countBytes<1, 0>(lane, brightness, n, nullptr);
    }
  }
}

void accumulateBitHistogram(const std::uint8_t* bits, const RowLayout& layout,
                            HistogramLanes& lanes) {
  const int cols = layout.image.cols;
  reserveCounts(lanes, static_cast<std::uint64_t>(cols));
  const std::size_t whole = static_cast<std::size_t>(cols) / 8;
  std::uint64_t black = countSetBits(bits, whole);
  const auto lastBits = static_cast<unsigned>(cols % 8);
  if (lastBits != 0) {
    black += static_cast<std::uint64_t>(
        std::popcount(static_cast<unsigned>(bits[whole] & (0xffu << (8 - lastBits)) & 0xffu)));
  }
  lanes.counts[0] += static_cast<std::uint32_t>(black);
  lanes.counts[kHistogramLanes] +=
      static_cast<std::uint32_t>(cols) - static_cast<std::uint32_t>(black);
}

void accumulateDigitHistogram(const std::uint8_t* digits, const RowLayout& layout,
                              HistogramLanes& lanes) {
  reserveCounts(lanes, static_cast<std::uint64_t>(layout.image.cols));
  // '1' is odd and '0' even: the low bits sum to the black pixels. Eight at a time, the
  // multiplication adds the eight low bits of a word into its top byte.
  constexpr std::uint64_t kLowBits = 0x0101010101010101;
  std::uint64_t black = 0;
  const auto cols = static_cast<std::size_t>(layout.image.cols);
  std::size_t i = 0;
  for (; i + 8 <= cols; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, digits + i, sizeof word);
    black += ((word & kLowBits) * kLowBits) >> 56;
  }
  for (; i < cols; ++i) black += digits[i] & 1u;
  lanes.counts[0] += static_cast<std::uint32_t>(black);
  lanes.counts[kHistogramLanes] += static_cast<std::uint32_t>(cols - black);
}

void accumulateWordHistogram(const std::uint8_t* words, const RowLayout& layout,
                             const Counting& counting, HistogramLanes& lanes) {
  const int cols = layout.image.cols;
  if (lanes.words && counting.wordCounters) {
    reserveCounts(lanes, static_cast<std::uint64_t>(cols));
    if (layout.colours == 1) {
      // A block of samples at a time, taken out of their bytes in a loop that vectorises.
      std::uint16_t samples[kBrightnessBlock];
      for (int start = 0; start < cols; start += kBrightnessBlock) {
        const int n = std::min(kBrightnessBlock, cols - start);
        const std::uint8_t* from = words + 2 * static_cast<std::size_t>(start);
        for (int i = 0; i < n; ++i)
          samples[i] = static_cast<std::uint16_t>(loadSampleWord(from + 2 * i));
        countInWords(lanes, n, [&samples](int i) { return samples[i]; });
      }
      return;
    }
    // The brightness straight from the words, a block of pixels at a time.
    Sample brightness[kBrightnessBlock];
    for (int start = 0; start < cols; start += kBrightnessBlock) {
      const int n = std::min(kBrightnessBlock, cols - start);
      weighWordColours(words + 6 * static_cast<std::size_t>(start), n, brightness);
      countInWords(lanes, n, [&brightness](int i) { return brightness[i]; });
    }
    return;
  }
  // A block of pixels at a time as samples, which stay in the first-level cache.
  Sample block[kBrightnessBlock * kMaxPixelDepth];
  for (int start = 0; start < cols; start += kBrightnessBlock) {
    const RowLayout part = partOfRow(layout, std::min(kBrightnessBlock, cols - start));
    const std::uint8_t* from = words + 2 * static_cast<std::size_t>(layout.depth) * start;
    for (std::size_t i = 0; i < part.samples; ++i) block[i] = loadSampleWord(from + 2 * i);
    accumulateHistogram(block, part, counting, lanes);
  }
}

bool hasOpaquePixel(const std::uint8_t* row, const RowLayout& layout) {
  if (!layout.alpha) return true;
  const auto depth = static_cast<std::size_t>(layout.depth);
  const std::size_t count = layout.samples;
  // The alpha of every pixel, combined with a bitwise or, in a loop that vectorises.
  switch (layout.form) {
    case RowForm::bytes: {
      unsigned any = 0;
      for (std::size_t i = depth - 1; i < count; i += depth) any |= row[i];
      return any != 0;
    }
    case RowForm::words: {
      unsigned any = 0;
      for (std::size_t i = depth - 1; i < count; i += depth) any |= row[2 * i] | row[2 * i + 1];
      return any != 0;
    }
    case RowForm::samples: {
      const auto* samples = reinterpret_cast<const Sample*>(row);
      Sample any = 0;
      for (std::size_t i = depth - 1; i < count; i += depth) any |= samples[i];
      return any != 0;
    }
    default:
      return true;
  }
}

std::uint64_t countCountedPixels(TessStream* input, const RowLayout& layout,
                                 std::uint8_t* scratch) {
  const std::uint64_t all =
      static_cast<std::uint64_t>(layout.image.cols) * static_cast<std::uint64_t>(layout.image.rows);
  if (!layout.alpha) return all;
  const auto depth = static_cast<std::size_t>(layout.depth);
  std::uint64_t opaque = 0;
  for (int r = 0; r < layout.image.rows; ++r) {
    const std::uint8_t* row = tessReadLayoutRow(input, scratch, layout);
    for (std::size_t i = depth - 1; i < layout.samples; i += depth) {
      const bool seen = layout.form == RowForm::bytes ? row[i] != 0
                        : layout.form == RowForm::words
                            ? (row[2 * i] | row[2 * i + 1]) != 0
                            : reinterpret_cast<const Sample*>(row)[i] != 0;
      opaque += seen ? 1 : 0;
    }
  }
  // An image whose every pixel is transparent counts them all.
  return opaque == 0 ? all : opaque;
}

void countRow(const std::uint8_t* row, const RowLayout& layout, const Counting& counting,
              HistogramLanes& lanes) {
  switch (layout.form) {
    case RowForm::bits:
      accumulateBitHistogram(row, layout, lanes);
      return;
    case RowForm::digits:
      accumulateDigitHistogram(row, layout, lanes);
      return;
    case RowForm::bytes:
      accumulateByteHistogram(row, layout, counting, lanes);
      return;
    case RowForm::samples:
      accumulateHistogram(reinterpret_cast<const Sample*>(row), layout, counting, lanes);
      return;
    case RowForm::words:
      accumulateWordHistogram(row, layout, counting, lanes);
      return;
  }
}
