// The first pass: the brightness histogram and the black and white values.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "image/image.h"
#include "stretch/pixels_avx2.h"
#include "stretch/stretch.h"

namespace {

// Products of every sample value below this with the three brightness weights are kept in
// tables: three loads are cheaper than three conversions and multiplications, and the tables
// (6 KiB) stay in the first-level cache.
constexpr Sample kWeightTableSize = 256;

struct WeightTables {
  double red[kWeightTableSize];
  double green[kWeightTableSize];
  double blue[kWeightTableSize];
};

const WeightTables& weightTables() {
  static const WeightTables tables = [] {
    WeightTables t{};
    for (Sample v = 0; v < kWeightTableSize; ++v) {
      t.red[v] = static_cast<double>(v) * 0.2989;
      t.green[v] = static_cast<double>(v) * 0.5866;
      t.blue[v] = static_cast<double>(v) * 0.1145;
    }
    return t;
  }();
  return tables;
}

// Hands visit the samples, the pixel count and the function that gives pixelBrightness of
// the pixel whose samples start at a pointer, so that each case gets a loop of its own.
template <typename SampleType, typename Visit>
void visitBrightness(const SampleType* samples, int count, FormatCode format, bool brightmax,
                     Sample maxval, Visit visit) {
  if (!isColorFormat(format)) {
    visit(samples, count, 1, [](const SampleType* p) { return Sample{p[0]}; });
  } else if (brightmax) {
    visit(samples, count, 3, [](const SampleType* p) {
      Sample largest = p[0] > p[1] ? p[0] : p[1];
      return largest > p[2] ? largest : p[2];
    });
  } else if (maxval < kWeightTableSize) {
    const WeightTables& t = weightTables();
    visit(samples, count, 3, [&t](const SampleType* p) {
      return static_cast<Sample>((t.red[p[0]] + t.green[p[1]]) + t.blue[p[2]]);
    });
  } else {
    // The samples fit an int, whose conversions to and from double are single instructions.
    visit(samples, count, 3, [](const SampleType* p) {
      double sum = (static_cast<double>(static_cast<int>(p[0])) * 0.2989 +
                    static_cast<double>(static_cast<int>(p[1])) * 0.5866) +
                   static_cast<double>(static_cast<int>(p[2])) * 0.1145;
      return static_cast<Sample>(static_cast<int>(sum));
    });
  }
}

#if defined(__x86_64__)
// The brightness of 8-bit colour pixels, eight at a time. Returns how many pixels it did (a
// multiple of eight); the caller does the rest.
TONESTRETCH_AVX2 int computeByteBrightnessAvx2(const std::uint8_t* samples, int count,
                                               std::size_t readable, bool brightmax,
                                               std::uint8_t* brightness) {
  int done = 0;
  // Each group of eight pixels reads 28 bytes, four past its own 24.
  for (; done + 8 <= count && 3 * static_cast<std::size_t>(done) + 28 <= readable; done += 8) {
    storeEightBytes(eightBrightness(samples + 3 * done, brightmax), brightness + done);
  }
  return done;
}
#endif

}  // namespace

void computeByteBrightness(const std::uint8_t* samples, int count, bool brightmax,
                           std::uint8_t* brightness, std::size_t readable) {
  int done = 0;
#if defined(__x86_64__)
  if (hasAvx2()) done = computeByteBrightnessAvx2(samples, count, readable, brightmax, brightness);
#endif
  visitBrightness(
      samples + 3 * done, count - done, kRawPpm, brightmax, 255,
      [brightness = brightness + done](const std::uint8_t* p, int n, int step, auto brightnessOf) {
        for (int i = 0; i < n; ++i) {
          brightness[i] = static_cast<std::uint8_t>(brightnessOf(p + i * step));
        }
      });
}

void computeBrightness(const Sample* samples, int count, FormatCode format, bool brightmax,
                       Sample maxval, Sample* brightness) {
  visitBrightness(samples, count, format, brightmax, maxval,
                  [brightness](const Sample* p, int n, int step, auto brightnessOf) {
#pragma GCC unroll 4
                    for (int i = 0; i < n; ++i) brightness[i] = brightnessOf(p + i * step);
                  });
}

void clearHistogramLanes(HistogramLanes& lanes, Sample maxval) {
  std::fill(lanes.counts.begin(), lanes.counts.begin() + kHistogramLanes * (maxval + 1), 0);
  for (auto& table : lanes.byteCounts) table.fill(0);
  lanes.byteCountsPending = 0;
}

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

void accumulateHistogram(const Sample* row, int cols, FormatCode format, bool brightmax,
                         Sample maxval, HistogramLanes& lanes) {
  std::uint64_t* counts = lanes.counts.data();
  visitBrightness(row, cols, format, brightmax, maxval,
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

void accumulateByteHistogram(const std::uint8_t* row, int cols, FormatCode format, bool brightmax,
                             HistogramLanes& lanes) {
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
  if (!isColorFormat(format)) {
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

std::uint64_t percentileCount(std::uint64_t total, float percent) {
  double count = (static_cast<double>(total) * static_cast<double>(percent)) / 100.0;
  if (!(count > 0.0)) return 0;
  // Rounding of a total beyond 2^53 could carry the count past the total itself.
  if (count >= static_cast<double>(total)) return total;
  return static_cast<std::uint64_t>(count);
}

std::uint32_t computeBottomPercentile(const Histogram& hist, Sample maxval, std::uint64_t total) {
  std::uint32_t index = 0;
  std::uint64_t sum = hist[0];
  while (sum < total) {
    if (index == maxval) {
      tessError(
          "Internal error: computeBottomPercentile() receiveda 'total' value greater than the "
          "sum of the hist[]values");
    }
    ++index;
    sum += hist[index];
  }
  return index;
}

std::uint32_t computeTopPercentile(const Histogram& hist, Sample maxval, std::uint64_t total) {
  std::uint32_t index = maxval;
  std::uint64_t sum = hist[maxval];
  while (sum < total) {
    if (index == 0) {
      tessError(
          "Internal error: computeTopPercentile() received a 'total' value greater than the sum "
          "of the hist[] values");
    }
    --index;
    sum += hist[index];
  }
  return index;
}

void computeEndValues(TessStream* input, int cols, int rows, Sample maxval, FormatCode format,
                      CommandLine cmdline, std::uint32_t* black, std::uint32_t* white,
                      EndReport* report) {
  // The row buffer is also the scratch room of tessReadSampleBytes.
  OwnedRow row(tessAllocRow(cols, sizeof(Pixel)));
  Sample* samples = pixelSamples(row.get());
  auto* scratch = reinterpret_cast<std::uint8_t*>(samples);
  // Only entries 0..maxval of these tables (2.5 MiB in all) are cleared and used; the rest is
  // left unwritten, so that a run costs what its maxval needs.
  auto lanes = std::make_unique_for_overwrite<HistogramLanes>();
  clearHistogramLanes(*lanes, maxval);
  const bool brightmax = cmdline.brightmax != 0;
  if (hasByteSamples(format, maxval)) {
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* bytes = tessReadSampleBytes(input, scratch, cols, maxval, format);
      accumulateByteHistogram(bytes, cols, format, brightmax, *lanes);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      tessReadSamples(input, samples, cols, maxval, format);
      accumulateHistogram(samples, cols, format, brightmax, maxval, *lanes);
    }
  }
  row.reset();
  auto hist = std::make_unique_for_overwrite<Histogram>();
  mergeHistogramLanes(*lanes, maxval, *hist);

  std::uint64_t total = static_cast<std::uint64_t>(cols) * static_cast<std::uint64_t>(rows);
  *black = cmdline.bvalueSpec
               ? cmdline.bvalue
               : computeBottomPercentile(*hist, maxval, percentileCount(total, cmdline.bpercent));
  *white = cmdline.wvalueSpec
               ? cmdline.wvalue
               : computeTopPercentile(*hist, maxval, percentileCount(total, cmdline.wpercent));
  if (report != nullptr && *white >= *black) *report = reportEnds(*hist, maxval, *black, *white);
}
