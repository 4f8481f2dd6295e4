// Counting the brightness histogram, row by row, in lanes.

#include "stretch/histogram.h"

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/brightness.h"

namespace {

// Adds the 32-bit byte counters into the 64-bit ones and clears them.
void flushByteCounts(HistogramLanes& lanes) {
  for (int k = 0; k < kHistogramLanes; ++k) {
    for (int b = 0; b < 256; ++b) lanes.counts[b * kHistogramLanes + k] += lanes.byteCounts[k][b];
    lanes.byteCounts[k].fill(0);
  }
  lanes.byteCountsPending = 0;
}

}  // namespace

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval) {
  std::fill(lanes.counts.begin(), lanes.counts.begin() + kHistogramLanes * (maxval + 1), 0);
  for (auto& table : lanes.byteCounts) table.fill(0);
  lanes.byteCountsPending = 0;
}

void accumulateHistogram(const Sample* row, const ImageHeader& image, bool brightmax,
                         HistogramLanes& lanes) {
  std::uint64_t* counts = lanes.counts.data();
  visitBrightness(row, image.cols, image.format, brightmax, image.maxval,
                  [counts](const Sample* p, int n, int step, auto brightnessOf) {
                    int i = 0;
                    for (; i + kHistogramLanes <= n; i += kHistogramLanes) {
                      for (int k = 0; k < kHistogramLanes; ++k) {
                        ++counts[brightnessOf(p + (i + k) * step) * kHistogramLanes + k];
                      }
                    }
                    for (; i < n; ++i) ++counts[brightnessOf(p + i * step) * kHistogramLanes];
                  });
}

void accumulateByteHistogram(const std::uint8_t* row, const ImageHeader& image, bool brightmax,
                             HistogramLanes& lanes) {
  const int cols = image.cols;
  if (lanes.byteCountsPending + static_cast<std::uint64_t>(cols) > UINT32_MAX) {
    flushByteCounts(lanes);
  }
  lanes.byteCountsPending += static_cast<std::uint64_t>(cols);
  static_assert(kHistogramLanes == 4);
  std::uint32_t* lane0 = lanes.byteCounts[0].data();
  std::uint32_t* lane1 = lanes.byteCounts[1].data();
  std::uint32_t* lane2 = lanes.byteCounts[2].data();
  std::uint32_t* lane3 = lanes.byteCounts[3].data();
  auto count = [=](const std::uint8_t* values, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      ++lane0[values[i]];
      ++lane1[values[i + 1]];
      ++lane2[values[i + 2]];
      ++lane3[values[i + 3]];
    }
    for (; i < n; ++i) ++lane0[values[i]];
  };
  if (!isColorFormat(image.format)) {
    count(row, cols);
    return;
  }
  std::uint8_t brightness[kBrightnessBlock];
  for (int start = 0; start < cols; start += kBrightnessBlock) {
    int n = std::min(kBrightnessBlock, cols - start);
    computeByteBrightness(row + 3 * start, n, brightmax, brightness,
                          3 * static_cast<std::size_t>(cols - start));
    count(brightness, n);
  }
}

void mergeHistogramLanes(const HistogramLanes& lanes, Sample maxval, Histogram& hist) {
  for (Sample b = 0; b <= maxval; ++b) {
    std::uint64_t sum = 0;
    for (int k = 0; k < kHistogramLanes; ++k) {
      sum += lanes.counts[b * kHistogramLanes + k];
      if (b < 256) sum += lanes.byteCounts[k][b];
    }
    hist[b] = sum;
  }
}
