// The first pass: the brightness histogram and the black and white values.

#include <algorithm>
#include <cstdint>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/image.h"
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
// One channel of four pixels as doubles. The 16 bytes from the first pixel on are in both halves
// of bytes; channelBytes moves the channel's byte of each pixel into the low byte of a 64-bit
// lane, whose other bytes it clears, and the lanes become exact doubles by the usual trick:
// with the bits of 2^52 set above them they are 2^52 + v, from which 2^52 is taken.
__attribute__((target("avx2"))) inline __m256d channelDoubles(__m256i bytes, __m256i channelBytes) {
  const __m256i twoTo52Bits = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  __m256i lanes = _mm256_or_si256(_mm256_shuffle_epi8(bytes, channelBytes), twoTo52Bits);
  return _mm256_sub_pd(_mm256_castsi256_pd(lanes), twoTo52);
}

// The weighted brightness of four 8-bit colour pixels from p, which must have 16 bytes to read.
__attribute__((target("avx2"))) inline __m128i fourBrightness(const std::uint8_t* p) {
  // Byte k of pixel j is byte 3j + k; pixels 0 and 1 come from the low half, 2 and 3 from the
  // high half, and -1 clears a byte.
  const __m256i red =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, 6, -1, -1, -1,
                       -1, -1, -1, -1, 9, -1, -1, -1, -1, -1, -1, -1);
  const __m256i green =
      _mm256_setr_epi8(1, -1, -1, -1, -1, -1, -1, -1, 4, -1, -1, -1, -1, -1, -1, -1, 7, -1, -1, -1,
                       -1, -1, -1, -1, 10, -1, -1, -1, -1, -1, -1, -1);
  const __m256i blue =
      _mm256_setr_epi8(2, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1, -1, -1, -1, -1, -1, 8, -1, -1, -1,
                       -1, -1, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1);
  __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  __m256d sum = _mm256_add_pd(
      _mm256_add_pd(_mm256_mul_pd(channelDoubles(bytes, red), _mm256_set1_pd(0.2989)),
                    _mm256_mul_pd(channelDoubles(bytes, green), _mm256_set1_pd(0.5866))),
      _mm256_mul_pd(channelDoubles(bytes, blue), _mm256_set1_pd(0.1145)));
  return _mm256_cvttpd_epi32(sum);
}

// The weighted brightness of 8-bit colour pixels, eight at a time: the same three products and
// two sums in double precision as pixelBrightness, four pixels a vector, so the same bits.
// Returns how many pixels it did (a multiple of eight); the caller does the rest.
__attribute__((target("avx2"))) int computeByteBrightnessAvx2(const std::uint8_t* samples,
                                                              int count, std::uint8_t* brightness) {
  int done = 0;
  // Each group of four pixels reads 16 bytes, four past its own twelve.
  for (; 3 * (done + 8) + 4 <= 3 * count; done += 8) {
    const std::uint8_t* p = samples + 3 * done;
    __m128i words = _mm_packus_epi32(fourBrightness(p), fourBrightness(p + 12));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(brightness + done), _mm_packus_epi16(words, words));
  }
  return done;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void computeByteBrightness(const std::uint8_t* samples, int count, bool brightmax,
                           std::uint8_t* brightness) {
  int done = 0;
#if defined(__x86_64__)
  if (!brightmax && hasAvx2()) done = computeByteBrightnessAvx2(samples, count, brightness);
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
}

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
  std::uint64_t* counts = lanes.counts.data();
  auto count = [counts](const std::uint8_t* values, int n) {
    int i = 0;
    for (; i + kHistogramLanes <= n; i += kHistogramLanes) {
      for (int k = 0; k < kHistogramLanes; ++k) ++counts[values[i + k] * kHistogramLanes + k];
    }
    for (; i < n; ++i) ++counts[values[i] * kHistogramLanes];
  };
  if (!isColorFormat(format)) {
    count(row, cols);
    return;
  }
  std::uint8_t brightness[kBrightnessBlock];
  for (int start = 0; start < cols; start += kBrightnessBlock) {
    int n = std::min(kBrightnessBlock, cols - start);
    computeByteBrightness(row + 3 * start, n, brightmax, brightness);
    count(brightness, n);
  }
}

void mergeHistogramLanes(const HistogramLanes& lanes, Sample maxval, Histogram& hist) {
  for (Sample b = 0; b <= maxval; ++b) {
    std::uint64_t sum = 0;
    for (int k = 0; k < kHistogramLanes; ++k) sum += lanes.counts[b * kHistogramLanes + k];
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
