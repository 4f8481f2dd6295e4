// Microbenchmarks of the per-row kernels, in nanoseconds per pixel (items are pixels).

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "kernels/kernels.h"
#include "stretch/stretch.h"

namespace {

// Reports the time per pixel ("per_pixel=1.5ns") and pixels per second, for
// pixelsPerIteration pixels handled in each iteration (map entries, for the map).
void countPixels(benchmark::State& state, std::int64_t pixelsPerIteration) {
  state.SetItemsProcessed(state.iterations() * pixelsPerIteration);
  state.counters["per_pixel"] = benchmark::Counter(
      static_cast<double>(pixelsPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr int kCols = 8000;
constexpr int kRows = 16;

// A row of kCols pixels, every sample random in a narrow band; single-channel kernels read its
// first kCols samples as the row.
std::vector<Pixel> lowContrastRow(Sample maxval) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<Sample> dist(maxval * 3 / 10, maxval * 11 / 20);
  std::vector<Pixel> row(kCols);
  for (Pixel& p : row) p = Pixel{dist(rng), dist(rng), dist(rng)};
  return row;
}

// Encoded rows of one format, kRows of them, for the decoder to read again and again.
std::string encodedRows(FormatCode format, Sample maxval) {
  std::string bytes;
  TessOutput* out = tessOpenMemoryOutput(&bytes);
  tessWriteHeader(out, kCols, kRows, maxval, format, 0);
  std::vector<Pixel> row = lowContrastRow(maxval);
  for (int r = 0; r < kRows; ++r) {
    tessWriteSamples(out, pixelSamples(row.data()), ImageHeader{kCols, kRows, maxval, format}, 0);
  }
  tessCloseMemoryOutput(out);
  return bytes;
}

void decodeRows(benchmark::State& state, FormatCode format, Sample maxval) {
  std::string bytes = encodedRows(format, maxval);
  std::vector<Pixel> row(kCols);
  for (auto _ : state) {
    TessStream* in = tessOpenMemory(bytes.data(), bytes.size());
    const ImageHeader header = tessReadImageHeader(in);
    for (int r = 0; r < header.rows; ++r) tessReadSamples(in, pixelSamples(row.data()), header);
    benchmark::DoNotOptimize(row.data());
    tessClose(in);
  }
  countPixels(state, kCols * kRows);
}

void encodeRows(benchmark::State& state, FormatCode format, Sample maxval) {
  std::vector<Pixel> row = lowContrastRow(maxval);
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    TessOutput* out = tessOpenMemoryOutput(&bytes);
    for (int r = 0; r < kRows; ++r) {
      tessWriteSamples(out, pixelSamples(row.data()), ImageHeader{kCols, kRows, maxval, format}, 0);
    }
    tessCloseMemoryOutput(out);
    benchmark::DoNotOptimize(bytes.data());
  }
  countPixels(state, kCols * kRows);
}

void countHistogram(benchmark::State& state, FormatCode format, Sample maxval, Counting counting) {
  std::vector<Pixel> row = lowContrastRow(maxval);
  auto lanes = std::make_unique<HistogramLanes>();
  clearHistogramLanes(*lanes, maxval, counting);
  const RowLayout layout = chooseSampleLayout(ImageHeader{kCols, 1, maxval, format});
  for (auto _ : state) {
    accumulateHistogram(pixelSamples(row.data()), layout, counting, *lanes);
    benchmark::DoNotOptimize(lanes.get());
  }
  countPixels(state, kCols);
}

void buildMap(benchmark::State& state, Sample maxval) {
  auto map = std::make_unique<BrightnessMap>();
  for (auto _ : state) {
    buildBrightnessMap(maxval / 5, maxval * 3 / 5, maxval, *map);
    benchmark::DoNotOptimize(map.get());
  }
  countPixels(state, (maxval + 1));
}

void remap(benchmark::State& state, FormatCode format, Sample maxval, bool keephues) {
  std::vector<Pixel> in = lowContrastRow(maxval), out(kCols);
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(maxval * 3 / 10, maxval * 11 / 20, maxval, *map);
  auto factors = std::make_unique<HueFactors>();
  computeHueFactors(*map, maxval, *factors);
  RemapMaps maps;
  maps.samples = mapEveryChannel(map->data());
  maps.hueFactors = keephues ? factors.get() : nullptr;
  const RowLayout layout = chooseSampleLayout(ImageHeader{kCols, 1, maxval, format});
  for (auto _ : state) {
    remapSamples(pixelSamples(in.data()), layout, maps, pixelSamples(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  countPixels(state, kCols);
}

// The kernels of 8-bit raw images, which work on the bytes of the input.

std::vector<std::uint8_t> lowContrastBytes() {
  std::vector<Pixel> row = lowContrastRow(255);
  const Sample* samples = pixelSamples(row.data());
  return std::vector<std::uint8_t>(samples, samples + 3 * kCols);
}

// Writing rows of plain text from their samples as bytes, as the second pass of plain 8-bit
// images does (encodeRows writes the same text from rows of samples).
void encodePlainBytes(benchmark::State& state, FormatCode format) {
  const std::vector<std::uint8_t> row = lowContrastBytes();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    TessOutput* out = tessOpenMemoryOutput(&bytes);
    for (int r = 0; r < kRows; ++r) {
      tessWritePlainBytes(out, row.data(), ImageHeader{kCols, kRows, 255, format});
    }
    tessCloseMemoryOutput(out);
    benchmark::DoNotOptimize(bytes.data());
  }
  countPixels(state, kCols * kRows);
}

// With plain rows, their samples read as bytes, as the first pass reads them.
void decodeByteRows(benchmark::State& state, FormatCode format, Sample maxval) {
  std::string bytes = encodedRows(format, maxval);
  std::vector<std::uint8_t> scratch(3 * kCols);
  for (auto _ : state) {
    TessStream* in = tessOpenMemory(bytes.data(), bytes.size());
    RowLayout layout = chooseRowLayout(tessReadImageHeader(in));
    layout.form = RowForm::bytes;
    layout.bytes = rowBytesInForm(layout, RowForm::bytes);
    for (int r = 0; r < layout.image.rows; ++r) {
      benchmark::DoNotOptimize(tessReadLayoutRow(in, scratch.data(), layout));
    }
    tessClose(in);
  }
  countPixels(state, kCols * kRows);
}

// A row of kCols three-byte pixels shaded smoothly across a band of the middle, with a little
// noise, as the generated benchmark images are: neighbouring pixels have like samples, unlike
// those of lowContrastRow.
std::vector<std::uint8_t> shadedBytes() {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> row(3 * kCols);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto shade = static_cast<unsigned>(77 + 64 * (i / 3) / kCols);
    const unsigned tint[3] = {shade * 105 / 100, shade, shade * 9 / 10};
    row[i] = static_cast<std::uint8_t>(tint[i % 3] + rng() % 6);
  }
  return row;
}

void countByteHistogram(benchmark::State& state, FormatCode format, Counting counting,
                        bool shaded = false) {
  std::vector<std::uint8_t> row = shaded ? shadedBytes() : lowContrastBytes();
  auto lanes = std::make_unique<HistogramLanes>();
  clearHistogramLanes(*lanes, 255, counting);
  const RowLayout layout = chooseRowLayout(ImageHeader{kCols, 1, 255, format});
  for (auto _ : state) {
    accumulateByteHistogram(row.data(), layout, counting, *lanes);
    benchmark::DoNotOptimize(lanes.get());
  }
  countPixels(state, kCols);
}

// Remapping and writing a row, as the second pass does, into memory; with perChannel, red, green
// and blue each through a map of its own.
void remapByteRows(benchmark::State& state, FormatCode format, bool keephues,
                   bool perChannel = false) {
  std::vector<std::uint8_t> in = lowContrastBytes(), out(3 * kCols);
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(255 * 3 / 10, 255 * 11 / 20, 255, *map);
  auto byteMaps = std::make_unique<ByteMap[]>(3);
  for (std::uint32_t c = 0; c < 3; ++c) {
    auto channelMap = std::make_unique<BrightnessMap>();
    buildBrightnessMap(255 * 3 / 10 - c * 8, 255 * 11 / 20 - c * 5, 255, *channelMap);
    buildByteMap(perChannel ? *channelMap : *map, 255, byteMaps[c]);
  }
  RemapMaps maps;
  maps.bytes =
      ByteChannelMaps{{&byteMaps[0], &byteMaps[perChannel ? 1 : 0], &byteMaps[perChannel ? 2 : 0]}};
  maps.samples = mapEveryChannel(map->data());
  auto factors = std::make_unique<HueFactors>();
  computeHueFactors(*map, 255, *factors);
  maps.hueFactors = keephues ? factors.get() : nullptr;
  // Plain rows as the second pass reads them, as bytes.
  const RowLayout layout = choosePassLayout(chooseRowLayout(ImageHeader{kCols, 1, 255, format}));
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    TessOutput* output = tessOpenMemoryOutput(&bytes);
    remapRow(in.data(), layout, maps, out.data(), output);
    tessCloseMemoryOutput(output);
    benchmark::DoNotOptimize(bytes.data());
  }
  countPixels(state, kCols);
}

// The scaling of -keephues alone, for pixels of depth bytes whose brightness is worked out
// beforehand.
void scaleColours(benchmark::State& state, int depth) {
  std::vector<std::uint8_t> in = lowContrastBytes(), brightness(kCols), out(4 * kCols);
  in.resize(4 * kCols, 255);
  weighByteColours(in.data(), kCols, depth, false, brightness.data(), in.size());
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(255 * 3 / 10, 255 * 11 / 20, 255, *map);
  auto factors = std::make_unique<HueFactors>();
  computeHueFactors(*map, 255, *factors);
  const HueScaling scaling{factors->factor.data(), factors->scaled.data(), 255};
  for (auto _ : state) {
    scaleByteColours(scaling, in.data(), brightness.data(), kCols, depth, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  countPixels(state, kCols);
}

void countWordHistogram(benchmark::State& state, FormatCode format) {
  const std::string encoded = encodedRows(format, 65535);
  const RowLayout layout = chooseRowLayout(ImageHeader{kCols, 1, 65535, format});
  const std::uint8_t* row =
      reinterpret_cast<const std::uint8_t*>(encoded.data() + encoded.size() - layout.bytes);
  const Counting counting = chooseCounting(layout, false, false, false);
  auto lanes = std::make_unique<HistogramLanes>();
  clearHistogramLanes(*lanes, 65535, counting);
  for (auto _ : state) {
    accumulateWordHistogram(row, layout, counting, *lanes);
    benchmark::DoNotOptimize(lanes.get());
  }
  countPixels(state, kCols);
}

// The same over rows of 16-bit content as a sensor records it, each row another: shading across
// a band of 16,000 values and Gaussian noise of sigma 400, so that the counters in use are those
// of a real image's band of values rather than of one row's.
void countNoisyWordHistogram(benchmark::State& state, FormatCode format) {
  constexpr int kNoisyRows = 64;
  const RowLayout layout = chooseRowLayout(ImageHeader{kCols, 1, 65535, format});
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 400.0);
  std::vector<std::uint8_t> rows(layout.bytes * kNoisyRows);
  for (std::size_t i = 0; i < rows.size() / 2; ++i) {
    const double shade = 20000.0 + 16000.0 * static_cast<double>(i / layout.depth % kCols) / kCols;
    const auto v = static_cast<Sample>(std::clamp(shade + noise(rng), 0.0, 65535.0));
    rows[2 * i] = static_cast<std::uint8_t>(v >> 8);
    rows[2 * i + 1] = static_cast<std::uint8_t>(v);
  }
  const Counting counting = chooseCounting(layout, false, false, false);
  auto lanes = std::make_unique<HistogramLanes>();
  clearHistogramLanes(*lanes, 65535, counting);
  int r = 0;
  for (auto _ : state) {
    accumulateWordHistogram(rows.data() + layout.bytes * static_cast<std::size_t>(r), layout,
                            counting, *lanes);
    r = r + 1 == kNoisyRows ? 0 : r + 1;
    benchmark::DoNotOptimize(lanes.get());
  }
  countPixels(state, kCols);
}

// Remapping and writing a row of 16-bit samples from its bytes, as the second pass does, into
// memory.
void remapWordRows(benchmark::State& state, FormatCode format) {
  const std::string encoded = encodedRows(format, 65535);
  const RowLayout layout = chooseRowLayout(ImageHeader{kCols, 1, 65535, format});
  const std::uint8_t* in =
      reinterpret_cast<const std::uint8_t*>(encoded.data() + encoded.size() - layout.bytes);
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(65535 * 3 / 10, 65535 * 11 / 20, 65535, *map);
  RemapMaps maps;
  maps.samples = mapEveryChannel(map->data());
  auto wordMap = std::make_unique<WordMap>();
  prepareWordMap(map->data(), 65535, wordMap.get());
  maps.words = wordMap.get();
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    TessOutput* output = tessOpenMemoryOutput(&bytes);
    remapRow(in, layout, maps, nullptr, output);
    tessCloseMemoryOutput(output);
    benchmark::DoNotOptimize(bytes.data());
  }
  countPixels(state, kCols);
}

// The kernel of the word map alone, on the words of a row of three-sample pixels: along the line
// of a stretch, or looked up where the map is made no line.
void mapWordsAlone(benchmark::State& state, bool line) {
  const std::string encoded = encodedRows(kRawPpm, 65535);
  const std::size_t count = 3 * kCols;
  const auto* in =
      reinterpret_cast<const std::uint8_t*>(encoded.data() + encoded.size() - 2 * count);
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(65535 * 3 / 10, 65535 * 11 / 20, 65535, *map);
  auto wordMap = std::make_unique<WordMap>();
  prepareWordMap(map->data(), 65535, wordMap.get());
  if (!line) wordMap->line = WordLine{};
  std::vector<std::uint8_t> out(2 * count);
  for (auto _ : state) {
    mapWords(*wordMap, in, count, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  countPixels(state, kCols);
}

}  // namespace

BENCHMARK_CAPTURE(decodeRows, raw_pgm_8, kRawPgm, 255);
BENCHMARK_CAPTURE(decodeRows, raw_pgm_16, kRawPgm, 65535);
BENCHMARK_CAPTURE(decodeRows, raw_ppm_8, kRawPpm, 255);
BENCHMARK_CAPTURE(decodeRows, raw_ppm_8_maxval_200, kRawPpm, 200);
BENCHMARK_CAPTURE(decodeRows, raw_ppm_16, kRawPpm, 65535);
BENCHMARK_CAPTURE(decodeRows, raw_pbm, kRawPbm, 1);
BENCHMARK_CAPTURE(decodeRows, plain_pgm_8, kPlainPgm, 255);
BENCHMARK_CAPTURE(decodeRows, plain_ppm_8, kPlainPpm, 255);
BENCHMARK_CAPTURE(decodeRows, plain_pgm_16, kPlainPgm, 65535);
BENCHMARK_CAPTURE(decodeRows, plain_ppm_16, kPlainPpm, 65535);
BENCHMARK_CAPTURE(decodeRows, plain_pbm, kPlainPbm, 1);
BENCHMARK_CAPTURE(encodeRows, raw_pgm_8, kRawPgm, 255);
BENCHMARK_CAPTURE(encodeRows, raw_ppm_8, kRawPpm, 255);
BENCHMARK_CAPTURE(encodeRows, raw_ppm_16, kRawPpm, 65535);
BENCHMARK_CAPTURE(encodeRows, raw_pbm, kRawPbm, 1);
BENCHMARK_CAPTURE(encodeRows, plain_pgm_8, kPlainPgm, 255);
BENCHMARK_CAPTURE(encodeRows, plain_ppm_8, kPlainPpm, 255);
BENCHMARK_CAPTURE(encodeRows, plain_ppm_16, kPlainPpm, 65535);
BENCHMARK_CAPTURE(encodePlainBytes, plain_pgm_8_bytes, kPlainPgm);
BENCHMARK_CAPTURE(encodePlainBytes, plain_ppm_8_bytes, kPlainPpm);
BENCHMARK_CAPTURE(countHistogram, pgm_8, kRawPgm, 255, Counting{});
BENCHMARK_CAPTURE(countHistogram, ppm_8, kRawPpm, 255, Counting{});
BENCHMARK_CAPTURE(countHistogram, ppm_16, kRawPpm, 65535, Counting{});
BENCHMARK_CAPTURE(countHistogram, ppm_16_perchannel, kRawPpm, 65535, Counting{false, true});
BENCHMARK_CAPTURE(countHistogram, ppm_8_brightmax, kRawPpm, 255, Counting{true});
BENCHMARK_CAPTURE(buildMap, maxval_255, 255);
BENCHMARK_CAPTURE(buildMap, maxval_65535, 65535);
BENCHMARK_CAPTURE(remap, pgm_8, kRawPgm, 255, false);
BENCHMARK_CAPTURE(remap, ppm_8_by_sample, kRawPpm, 255, false);
BENCHMARK_CAPTURE(remap, ppm_8_keephues, kRawPpm, 255, true);
BENCHMARK_CAPTURE(remap, plain_ppm_8_by_sample, kPlainPpm, 255, false);
BENCHMARK_CAPTURE(remap, ppm_16_keephues, kRawPpm, 65535, true);

BENCHMARK_CAPTURE(decodeByteRows, raw_pgm_8_bytes, kRawPgm, 255);
BENCHMARK_CAPTURE(decodeByteRows, raw_ppm_8_bytes, kRawPpm, 255);
BENCHMARK_CAPTURE(decodeByteRows, raw_ppm_8_maxval_200_bytes, kRawPpm, 200);
BENCHMARK_CAPTURE(decodeByteRows, plain_pgm_8_bytes, kPlainPgm, 255);
BENCHMARK_CAPTURE(decodeByteRows, plain_ppm_8_bytes, kPlainPpm, 255);
BENCHMARK_CAPTURE(countByteHistogram, pgm_8_bytes, kRawPgm, Counting{});
BENCHMARK_CAPTURE(countByteHistogram, pgm_8_pairs_bytes, kRawPgm,
                  Counting{false, false, false, false, true});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_bytes, kRawPpm, Counting{});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_pairs_bytes, kRawPpm,
                  Counting{false, false, false, false, true});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_brightmax_bytes, kRawPpm, Counting{true});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_perchannel_bytes, kRawPpm, Counting{false, true});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_perchannel_pairs_bytes, kRawPpm,
                  Counting{false, true, false, true});
BENCHMARK_CAPTURE(countByteHistogram, ppm_8_perchannel_pairs_shaded_bytes, kRawPpm,
                  Counting{false, true, false, true}, true);
BENCHMARK_CAPTURE(remapByteRows, pgm_8_bytes, kRawPgm, false);
BENCHMARK_CAPTURE(remapByteRows, ppm_8_by_sample_bytes, kRawPpm, false);
BENCHMARK_CAPTURE(remapByteRows, ppm_8_keephues_bytes, kRawPpm, true);
BENCHMARK_CAPTURE(remapByteRows, ppm_8_perchannel_bytes, kRawPpm, false, true);
BENCHMARK_CAPTURE(remapByteRows, plain_pgm_8_bytes, kPlainPgm, false);
BENCHMARK_CAPTURE(remapByteRows, plain_ppm_8_by_sample_bytes, kPlainPpm, false);
BENCHMARK_CAPTURE(remapByteRows, plain_ppm_8_keephues_bytes, kPlainPpm, true);
BENCHMARK_CAPTURE(scaleColours, ppm_8_keephues, 3);
BENCHMARK_CAPTURE(scaleColours, pam_8_keephues, 4);
BENCHMARK_CAPTURE(countWordHistogram, pgm_16_words, kRawPgm);
BENCHMARK_CAPTURE(countWordHistogram, ppm_16_words, kRawPpm);
BENCHMARK_CAPTURE(countNoisyWordHistogram, pgm_16_noise_words, kRawPgm);
BENCHMARK_CAPTURE(countNoisyWordHistogram, ppm_16_noise_words, kRawPpm);
BENCHMARK_CAPTURE(remapWordRows, pgm_16_words, kRawPgm);
BENCHMARK_CAPTURE(remapWordRows, ppm_16_words, kRawPpm);
BENCHMARK_CAPTURE(mapWordsAlone, ppm_16_line, true);
BENCHMARK_CAPTURE(mapWordsAlone, ppm_16_lookup, false);

// TONESTRETCH_KERNELS=plain (or avx2, avx512bw) caps the kernels at that level, as it does for
// the command, to compare the levels on one machine.
int main(int argc, char** argv) {
  std::fprintf(stderr, "kernels: %s\n", kernelLevelName(kernelLevel()));
#if defined(__GLIBC__)
  // The memory outputs that the benchmarks open and close in each iteration allocate and free
  // buffers of some hundred KiB, which the C library would otherwise give back to the system at
  // each free and fault in again at the next allocation, depending on where in the heap they
  // fall: a benchmark of a few microseconds then measures page faults.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
