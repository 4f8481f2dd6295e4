// Counting the histograms, row by row, in lanes.

#include "stretch/histogram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "stretch/brightness.h"

namespace {

constexpr std::uint32_t kLeftOutByte = 256;

// The lane of counts that byte lane k empties into.
int countsLaneOf(const HistogramLanes& lanes, int byteLane) {
  return lanes.perChannel ? byteLane / 2 : byteLane % kHistogramLanes;
}

// Adds the 32-bit byte counters into the 64-bit ones and clears them. Their entry of the pixels
// left out goes to that entry of counts, maxval + 1.
void flushByteCounts(HistogramLanes& lanes) {
  const std::size_t leftOut = lanes.maxval + 1;
  for (int k = 0; k < kByteLanes; ++k) {
    const auto lane = static_cast<std::size_t>(countsLaneOf(lanes, k));
    const auto& table = lanes.byteCounts[k];
    for (std::size_t b = 0; b <= lanes.maxval && b < kLeftOutByte; ++b) {
      lanes.counts[b * kHistogramLanes + lane] += table[b];
    }
    lanes.counts[leftOut * kHistogramLanes + lane] += table[kLeftOutByte];
    lanes.byteCounts[k].fill(0);
  }
  lanes.byteCountsPending = 0;
}

// Counts the values of n pixels, each kStep bytes after the one before, into four tables in
// turn. With kAlphaStride, alpha holds the pixels' alpha, kAlphaStride bytes apart, and a pixel
// whose alpha is 0 is left out.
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

// The value a pixel counts under, or leftOut for a transparent pixel that is left out: the
// pixel's alpha, the last of its step samples, decides.
template <typename SampleType, typename Step, typename Value>
inline std::size_t countedValue(const SampleType* p, Step step, bool skipTransparent,
                                std::size_t leftOut, Value value) {
  if (skipTransparent && p[step - 1] == 0) return leftOut;
  return value(p);
}

}  // namespace

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval, const Counting& counting) {
  // One memset, which a coverage-instrumented build (the fuzz targets) also runs as one call,
  // where it would run a loop of 2^18 entries for maxval 65535 with a callback in each.
  std::memset(lanes.counts.data(), 0, sizeof(std::uint64_t) * kHistogramLanes * (maxval + 2));
  for (auto& table : lanes.byteCounts) table.fill(0);
  lanes.byteCountsPending = 0;
  lanes.maxval = maxval;
  lanes.perChannel = counting.perChannel;
}

void accumulateHistogram(const Sample* row, const ImageHeader& image, const Counting& counting,
                         HistogramLanes& lanes) {
  std::uint64_t* counts = lanes.counts.data();
  const std::size_t leftOut = image.maxval + 1;
  const bool skip = counting.skipTransparent && hasAlpha(image);
  if (counting.perChannel && isColorImage(image)) {
    const int depth = pixelDepth(image);
    for (int i = 0; i < image.cols; ++i) {
      const Sample* p = row + static_cast<std::ptrdiff_t>(i) * depth;
      const bool left = skip && p[3] == 0;
      for (std::size_t c = 0; c < 3; ++c) {
        ++counts[(left ? leftOut : p[c]) * kHistogramLanes + c];
      }
    }
    return;
  }
  visitBrightness(
      row, image.cols, image, counting.brightmax,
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

void accumulateByteHistogram(const std::uint8_t* row, const ImageHeader& image,
                             const Counting& counting, HistogramLanes& lanes) {
  const int cols = image.cols;
  if (lanes.byteCountsPending + static_cast<std::uint64_t>(cols) > UINT32_MAX) {
    flushByteCounts(lanes);
  }
  lanes.byteCountsPending += static_cast<std::uint64_t>(cols);
  const int depth = pixelDepth(image);
  const bool skip = counting.skipTransparent && hasAlpha(image);
  std::uint32_t* lane[kByteLanes];
  for (int k = 0; k < kByteLanes; ++k) lane[k] = lanes.byteCounts[k].data();

  if (counting.perChannel && isColorImage(image)) {
    // Two tables a channel, for even and odd pixels.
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

  if (!isColorImage(image)) {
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
    computeByteBrightness(block, n, depth, counting.brightmax, brightness,
                          static_cast<std::size_t>(depth) * static_cast<std::size_t>(cols - start));
    if (skip) {
      countBytes<1, 4>(lane, brightness, n, block + 3);
    } else {
      countBytes<1, 0>(lane, brightness, n, nullptr);
    }
  }
}

void mergeHistogramLanes(HistogramLanes& lanes, Sample maxval, Histogram& hist) {
  flushByteCounts(lanes);
  for (std::size_t b = 0; b <= maxval; ++b) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < kHistogramLanes; ++k) sum += lanes.counts[b * kHistogramLanes + k];
    hist[b] = sum;
  }
}

void mergeChannelLanes(HistogramLanes& lanes, Sample maxval, int channel, Histogram& hist) {
  flushByteCounts(lanes);
  const auto lane = static_cast<std::size_t>(channel);
  for (std::size_t b = 0; b <= maxval; ++b) hist[b] = lanes.counts[b * kHistogramLanes + lane];
}
