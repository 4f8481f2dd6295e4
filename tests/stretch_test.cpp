// The contrast stretch: brightness, the histograms and their percentiles, the maps and the
// remapping of rows, each kernel at every instruction-set level against the plain formulas.

#include "stretch/stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>

#include "image/image.h"
#include "kernel_paths.h"
#include "library_harness.h"
#include "pnm_fixture.h"

namespace {

TEST(Brightness, WeightedSumInDoublePrecisionTruncated) {
  struct Case {
    Pixel pixel;
    Sample brightness;
  } cases[] = {
      {{255, 0, 0}, 76},      {{0, 255, 0}, 149}, {{0, 0, 255}, 29},
      {{255, 255, 255}, 255}, {{15, 15, 15}, 14}, {{65535, 65535, 65535}, 65534},
      {{200, 100, 50}, 124},  {{10, 20, 30}, 18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixelBrightness(c.pixel, kRawPpm, false), c.brightness);
    EXPECT_EQ(pixelBrightness(c.pixel, kPlainPpm, false), c.brightness);
  }
  // Single-channel formats: the sample itself, whatever red and green hold.
  EXPECT_EQ(pixelBrightness(Pixel{9, 9, 40}, kRawPgm, false), 40u);
  EXPECT_EQ(pixelBrightness(Pixel{0, 0, 1}, kPlainPbm, true), 1u);
}

TEST(Brightness, BrightmaxTakesTheLargestSampleOfColourPixelsOnly) {
  EXPECT_EQ(pixelBrightness(Pixel{3, 200, 7}, kRawPpm, true), 200u);
  EXPECT_EQ(pixelBrightness(Pixel{3, 2, 70}, kPlainPpm, true), 70u);
  EXPECT_EQ(pixelBrightness(Pixel{300, 2, 70}, kRawPgm, true), 70u);
}

std::vector<Sample> mapEntries(std::uint32_t black, std::uint32_t white, Sample maxval) {
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(black, white, maxval, *map);
  return std::vector<Sample>(map->begin(), map->begin() + maxval + 1);
}

TEST(BrightnessMap, WorkedValues) {
  std::vector<Sample> map = mapEntries(10, 20, 255);
  std::vector<Sample> expected = {0,   0,   12,  38,  63,  89,  114, 140,
                                  165, 191, 216, 242, 255, 255, 255};
  EXPECT_EQ(std::vector<Sample>(map.begin() + 8, map.begin() + 23), expected);

  map = mapEntries(50, 200, 255);
  EXPECT_EQ(map[49], 0u);
  EXPECT_EQ(map[50], 0u);
  EXPECT_EQ(map[51], 2u);
  EXPECT_EQ(map[100], 85u);
  EXPECT_EQ(map[199], 254u);
  for (int i = 200; i <= 255; ++i) EXPECT_EQ(map[i], 255u);
}

TEST(BrightnessMap, FullRangeIsTheIdentity) {
  for (Sample maxval : {1u, 255u, 65535u}) {
    std::vector<Sample> map = mapEntries(0, maxval, maxval);
    for (Sample i = 0; i <= maxval; ++i) ASSERT_EQ(map[i], i) << "maxval " << maxval;
  }
}

// The straightforward formula the accumulator must agree with, also for values above maxval.
Sample expectedEntry(std::uint64_t i, std::uint64_t black, std::uint64_t white,
                     std::uint64_t maxval) {
  if (i < black) return 0;
  if (i > white) return static_cast<Sample>(maxval);
  if (black == white) return static_cast<Sample>(i);
  return static_cast<Sample>(
      std::min(maxval, (maxval / 2 + (i - black) * maxval) / (white - black)));
}

TEST(BrightnessMap, AgreesWithTheFormulaForAnyEnds) {
  std::mt19937 rng(1);
  struct Ends {
    std::uint32_t black, white;
    Sample maxval;
  };
  std::vector<Ends> ends = {{0, 4294967295u, 255},
                            {4294967295u, 4294967295u, 65535},
                            {300, 400, 255},
                            {100, 70000, 65535},
                            {65535, 65535, 65535},
                            {0, 0, 1},
                            {1, 1, 1},
                            {0, 1, 1}};
  for (int k = 0; k < 200; ++k) {
    Sample maxval = std::uniform_int_distribution<Sample>(1, 65535)(rng);
    std::uint32_t black = std::uniform_int_distribution<std::uint32_t>(0, maxval + 10)(rng);
    std::uint32_t white = std::uniform_int_distribution<std::uint32_t>(black, maxval + 20)(rng);
    ends.push_back({black, white, maxval});
  }
  for (const Ends& e : ends) {
    std::vector<Sample> map = mapEntries(e.black, e.white, e.maxval);
    for (Sample i = 0; i <= e.maxval; ++i) {
      ASSERT_EQ(map[i], expectedEntry(i, e.black, e.white, e.maxval))
          << "entry " << i << " black " << e.black << " white " << e.white << " maxval "
          << e.maxval;
    }
  }
}

TEST(BrightnessMap, EqualEndsKeepThatValueSoAFlatImageIsUnchanged) {
  std::vector<Sample> map = mapEntries(128, 128, 255);
  EXPECT_EQ(map[127], 0u);
  EXPECT_EQ(map[128], 128u);
  EXPECT_EQ(map[129], 255u);
  EXPECT_EQ(mapEntries(0, 0, 255)[0], 0u);
  EXPECT_EQ(mapEntries(255, 255, 255)[255], 255u);
}

std::unique_ptr<Histogram> histogramOf(const TestImage& image, bool brightmax = false) {
  auto lanes = std::make_unique<HistogramLanes>();
  const Counting counting{brightmax};
  clearHistogramLanes(*lanes, image.maxval, counting);
  for (int r = 0; r < image.rows; ++r) {
    accumulateHistogram(pixelSamples(&image.pixels[static_cast<std::size_t>(r) * image.cols]),
                        chooseSampleLayout({image.cols, image.rows, image.maxval, image.format}),
                        counting, *lanes);
  }
  auto hist = std::make_unique<Histogram>();
  mergeHistogramLanes(*lanes, image.maxval, *hist);
  return hist;
}

TEST(Histogram, CountsEveryPixelByBrightness) {
  for (bool brightmax : {false, true}) {
    TestImage image = randomImage(kRawPpm, 37, 5, 300, 4);
    std::unique_ptr<Histogram> hist = histogramOf(image, brightmax);
    std::vector<std::uint64_t> expected(301, 0);
    for (const Pixel& p : image.pixels) ++expected[pixelBrightness(p, kRawPpm, brightmax)];
    EXPECT_EQ(std::vector<std::uint64_t>(hist->begin(), hist->begin() + 301), expected);
  }
}

// Rows count in 32-bit counters that are added into 64-bit totals before they could overflow;
// the counts must be those of the pixels, also across that addition (forced here by starting
// near the limit), for rows of bytes and of samples, of the brightness and of each channel.
TEST(Histogram, RowsCountEveryPixelAlsoAcrossAnEmptyingOfTheirCounters) {
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    SCOPED_TRACE(path.name);
    for (FormatCode format : {kRawPgm, kRawPpm}) {
      for (Sample maxval : {255u, 65535u}) {
        for (const Counting counting :
             {Counting{}, Counting{true}, Counting{false, true}, Counting{false, true, false, true},
              Counting{false, false, false, false, true}}) {
          // Pairs of channels are counted only in rows of three byte samples, pairs of values
          // only in rows of bytes.
          if (counting.channelPairs && (format != kRawPpm || maxval != 255)) continue;
          if (counting.valuePairs && maxval != 255) continue;
          TestImage image = randomImage(format, 1003, 7, maxval, 12);
          const bool perChannel = counting.perChannel && isColorFormat(format);
          const int sets = perChannel ? 3 : 1;
          std::vector<std::vector<std::uint64_t>> expected(
              static_cast<std::size_t>(sets), std::vector<std::uint64_t>(maxval + 1, 0));
          for (const Pixel& p : image.pixels) {
            if (perChannel) {
              ++expected[0][p.red];
              ++expected[1][p.green];
              ++expected[2][p.blue];
            } else {
              ++expected[0][pixelBrightness(p, format, counting.brightmax)];
            }
          }
          auto lanes = std::make_unique<HistogramLanes>();
          clearHistogramLanes(*lanes, maxval, counting);
          lanes->pending = UINT32_MAX - 2500;  // the third row empties the counters
          const ImageHeader header{image.cols, 1, maxval, format};
          for (int r = 0; r < image.rows; ++r) {
            std::vector<Sample> samples;
            for (int c = 0; c < image.cols; ++c) {
              const Pixel& p = image.pixels[static_cast<std::size_t>(r) * image.cols + c];
              if (isColorFormat(format)) {
                samples.insert(samples.end(), {p.red, p.green, p.blue});
              } else {
                samples.push_back(p.blue);
              }
            }
            const RowLayout layout = chooseRowLayout(header);
            if (layout.form == RowForm::bytes) {
              std::vector<std::uint8_t> bytes(samples.begin(), samples.end());
              accumulateByteHistogram(bytes.data(), layout, counting, *lanes);
            } else if (r % 2 == 0) {
              accumulateHistogram(samples.data(), chooseSampleLayout(header), counting, *lanes);
            } else {
              // Every other row as the bytes of raw 16-bit rows, which count in counters of
              // their own.
              std::vector<std::uint8_t> words;
              for (Sample v : samples) {
                words.insert(words.end(),
                             {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
              }
              Counting inWords = counting;
              inWords.wordCounters =
                  chooseCounting(layout, counting.brightmax, counting.perChannel, false)
                      .wordCounters;
              accumulateWordHistogram(words.data(), layout, inWords, *lanes);
            }
          }
          EXPECT_EQ(lanes->pending, 5u * 1003u);  // the rows after the emptying
          auto hist = std::make_unique<Histogram>();
          for (int c = 0; c < sets; ++c) {
            const std::uint64_t total = perChannel ? mergeChannelLanes(*lanes, maxval, c, *hist)
                                                   : mergeHistogramLanes(*lanes, maxval, *hist);
            const auto& counts = expected[static_cast<std::size_t>(c)];
            EXPECT_EQ(total, std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}));
            EXPECT_TRUE(std::vector<std::uint64_t>(hist->begin(), hist->begin() + maxval + 1) ==
                        expected[static_cast<std::size_t>(c)])
                << format << " maxval " << maxval << " brightmax " << counting.brightmax
                << " pairs " << counting.channelPairs << " channel " << c << " of " << sets;
          }
        }
      }
    }
  }
}

// The 16-bit counters of raw 16-bit rows carry into the 32-bit ones each time they wrap around:
// one value counted 3 * 65536 + 5 times, beside others, in grey and colour rows, gives its count,
// also when the 32-bit counters are emptied into the totals between the carries.
TEST(Histogram, WordCountersCarryIntoTheWideOnes) {
  constexpr int kCols = 4096;
  constexpr int kRows = 3 * 65536 / kCols * 2;
  for (FormatCode format : {kRawPgm, kRawPpm}) {
    for (bool emptied : {false, true}) {
      const ImageHeader header{kCols, 1, 65535, format};
      const RowLayout layout = chooseRowLayout(header);
      ASSERT_EQ(layout.form, RowForm::words);
      // Half of each row is of one colour, whose brightness is 40000; the rest 1, 2, 3, ...
      std::vector<std::uint8_t> words;
      std::vector<std::uint64_t> expected(65536, 0);
      for (int c = 0; c < kCols; ++c) {
        const Sample v = c % 2 == 0 ? 40000 : static_cast<Sample>(c);
        for (int k = 0; k < layout.depth; ++k) {
          words.insert(words.end(),
                       {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        }
        expected[pixelBrightness(Pixel{v, v, v}, format, false)] += kRows + 1;
      }
      const Counting counting = chooseCounting(layout, false, false, false);
      ASSERT_TRUE(counting.wordCounters);
      auto lanes = std::make_unique<HistogramLanes>();
      clearHistogramLanes(*lanes, 65535, counting);
      if (emptied) lanes->pending = UINT32_MAX - std::uint64_t{kCols} * kRows / 2;
      for (int r = 0; r <= kRows; ++r)
        accumulateWordHistogram(words.data(), layout, counting, *lanes);
      auto hist = std::make_unique<Histogram>();
      EXPECT_EQ(mergeHistogramLanes(*lanes, 65535, *hist), std::uint64_t{kCols} * (kRows + 1));
      EXPECT_EQ((*hist)[40000], expected[40000]) << format << " emptied " << emptied;
      EXPECT_TRUE(std::vector<std::uint64_t>(hist->begin(), hist->end()) == expected)
          << format << " emptied " << emptied;
    }
  }
}

// Grey bytes counted as pairs of neighbours: every pixel once at its own value, for rows of
// every length mod 64 (an odd last pixel, a tail shorter than a word) in rows whose neighbours
// all differ, so that a pair index built from the wrong bytes shows. The pair table's layout is
// first + 256 * second whatever the host's byte order: a row of eight pixels 1, 2, 1, 2, ... (one
// word) fills entry 1 + 256 * 2, and only it, which catches a word loaded in the host's order and
// split as if little-endian.
TEST(Histogram, ValuePairsCountEachPixelAtItsValueAndKeepTheirIndexOrder) {
  auto lanes = std::make_unique<HistogramLanes>();
  auto hist = std::make_unique<Histogram>();
  const Counting pairs{false, false, false, false, true};
  for (int cols = 1; cols <= 2 * 64 + 3; ++cols) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c)
      row[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(37 * c + 11);
    std::vector<std::uint64_t> expected(256, 0);
    for (std::uint8_t v : row) expected[v] += 2;
    clearHistogramLanes(*lanes, 255, pairs);
    const RowLayout layout = chooseRowLayout({cols, 2, 255, kRawPgm});
    accumulateByteHistogram(row.data(), layout, pairs, *lanes);
    accumulateByteHistogram(row.data(), layout, pairs, *lanes);
    EXPECT_EQ(mergeHistogramLanes(*lanes, 255, *hist), 2 * static_cast<std::uint64_t>(cols));
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), hist->begin())) << "cols " << cols;
  }
  const std::uint8_t ordered[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  clearHistogramLanes(*lanes, 255, pairs);
  accumulateByteHistogram(ordered, chooseRowLayout({8, 1, 255, kRawPgm}), pairs, *lanes);
  EXPECT_EQ(lanes->counts[1 + 256 * 2], 4u);
  EXPECT_EQ(std::accumulate(lanes->counts.begin(), lanes->counts.begin() + kPairEntries,
                            std::uint64_t{0}),
            4u);
}

// Three-byte pixels counted as pairs of neighbouring bytes: each sample once in its own
// channel's counts, for rows of every length mod 64 (an odd last pixel, a tail shorter than four
// pixels) in rows whose samples all differ, so that a pair index built from the wrong bytes or
// credited to the wrong channel shows. The tables' layout is first + 256 * second whatever the
// host's byte order: four pixels (one pair of loads) fill four entries of the red and green pairs
// and two of the blue ones, and only those, which catches a word loaded in the host's order and
// split as if little-endian.
TEST(Histogram, ChannelPairsCountEachSampleInItsChannelAndKeepTheirIndexOrder) {
  auto lanes = std::make_unique<HistogramLanes>();
  auto hist = std::make_unique<Histogram>();
  const Counting pairs{false, true, false, true};
  for (int cols = 1; cols <= 2 * 64 + 3; ++cols) {
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(cols));
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = static_cast<std::uint8_t>(37 * k + 11);
    std::vector<std::vector<std::uint64_t>> expected(3, std::vector<std::uint64_t>(256, 0));
    for (std::size_t k = 0; k < row.size(); ++k) expected[k % 3][row[k]] += 2;
    clearHistogramLanes(*lanes, 255, pairs);
    const RowLayout layout = chooseRowLayout({cols, 2, 255, kRawPpm});
    accumulateByteHistogram(row.data(), layout, pairs, *lanes);
    accumulateByteHistogram(row.data(), layout, pairs, *lanes);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(mergeChannelLanes(*lanes, 255, c, *hist), 2 * static_cast<std::uint64_t>(cols));
      const auto& counts = expected[static_cast<std::size_t>(c)];
      ASSERT_TRUE(std::equal(counts.begin(), counts.end(), hist->begin()))
          << "cols " << cols << " channel " << c;
    }
  }
  std::uint8_t ordered[12];
  for (int k = 0; k < 12; ++k) ordered[k] = static_cast<std::uint8_t>(k + 1);
  clearHistogramLanes(*lanes, 255, pairs);
  accumulateByteHistogram(ordered, chooseRowLayout({4, 1, 255, kRawPpm}), pairs, *lanes);
  // Red and green of each pixel, and the blues of each two.
  const auto redGreen = lanes->counts.begin();
  const auto blues = redGreen + kPairEntries;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(redGreen[(3 * k + 1) + 256 * (3 * k + 2)], 1u) << k;
  EXPECT_EQ(blues[3 + 256 * 6], 1u);
  EXPECT_EQ(blues[9 + 256 * 12], 1u);
  EXPECT_EQ(std::accumulate(redGreen, redGreen + kPairEntries, std::uint64_t{0}), 4u);
  EXPECT_EQ(std::accumulate(blues, blues + kPairEntries, std::uint64_t{0}), 2u);
}

// Raw PBM rows are counted by population counts; the counts must be those of the pixels, for
// rows of every length mod 64, whatever the padding bits hold, with and without the processor's
// instruction.
TEST(Histogram, BitAndDigitRowsCountTheirBlackAndWhitePixels) {
  std::mt19937 rng(5);
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (int cols = 1; cols <= 200; ++cols) {
      const ImageHeader header{cols, 1, 1, kRawPbm};
      const RowLayout layout = chooseRowLayout(header);
      std::vector<std::uint8_t> bits(layout.bytes);
      for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>(rng());
      std::uint64_t black = 0;
      for (int c = 0; c < cols; ++c) black += (bits[c / 8] >> (7 - c % 8)) & 1u;
      auto lanes = std::make_unique<HistogramLanes>();
      clearHistogramLanes(*lanes, 1, Counting{});
      accumulateBitHistogram(bits.data(), layout, *lanes);
      accumulateBitHistogram(bits.data(), layout, *lanes);
      auto hist = std::make_unique<Histogram>();
      mergeHistogramLanes(*lanes, 1, *hist);
      ASSERT_EQ((*hist)[0], 2 * black) << path.name << ", cols " << cols;
      ASSERT_EQ((*hist)[1], 2 * (static_cast<std::uint64_t>(cols) - black)) << path.name;

      // The same pixels as plain digits, '1' for black.
      std::vector<std::uint8_t> digits(static_cast<std::size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        digits[c] = ((bits[c / 8] >> (7 - c % 8)) & 1u) != 0 ? '1' : '0';
      }
      clearHistogramLanes(*lanes, 1, Counting{});
      accumulateDigitHistogram(digits.data(), chooseRowLayout({cols, 1, 1, kPlainPbm}), *lanes);
      mergeHistogramLanes(*lanes, 1, *hist);
      ASSERT_EQ((*hist)[0], black) << "digits, cols " << cols;
      ASSERT_EQ((*hist)[1], static_cast<std::uint64_t>(cols) - black) << "digits, cols " << cols;
    }
  }
}

TEST(Brightness, RowKernelAgreesWithTheFormulaForEveryEightBitColour) {
  std::vector<Pixel> pixels(256 * 256);
  std::vector<Sample> brightness(pixels.size());
  std::vector<std::uint8_t> bytes(3 * pixels.size()), byteBrightness(pixels.size());
  for (Sample red = 0; red < 256; ++red) {
    for (Sample green = 0; green < 256; ++green) {
      for (Sample blue = 0; blue < 256; ++blue)
        pixels[green * 256 + blue] = Pixel{red, green, blue};
    }
    for (bool brightmax : {false, true}) {
      computeBrightness(pixelSamples(pixels.data()), static_cast<int>(pixels.size()),
                        chooseSampleLayout({256 * 256, 1, 255, kRawPpm}), brightmax,
                        brightness.data());
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(brightness[i], pixelBrightness(pixels[i], kRawPpm, brightmax))
            << pixels[i].red << " " << pixels[i].green << " " << pixels[i].blue;
      }
    }
    // Byte samples, in two calls, so that runs of every length mod 8 meet the vector kernel.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 3; ++c)
        bytes[3 * i + c] = static_cast<std::uint8_t>(pixelSamples(&pixels[i])[c]);
    }
    for (const KernelPath& path : kernelPaths()) {
      KernelsForced forced(path);
      for (bool brightmax : {false, true}) {
        weighByteColours(bytes.data(), 3, 3, brightmax, byteBrightness.data(), bytes.size());
        weighByteColours(bytes.data() + 9, static_cast<int>(pixels.size()) - 3, 3, brightmax,
                         byteBrightness.data() + 3, bytes.size() - 9);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
          ASSERT_EQ(byteBrightness[i], pixelBrightness(pixels[i], kRawPpm, brightmax))
              << path.name << ": " << pixels[i].red << " " << pixels[i].green << " "
              << pixels[i].blue;
        }
      }
    }
  }
  // Wider samples go through the arithmetic itself, four pixels at a time or one by one, in
  // pixels of three samples and of four (alpha last), in runs of every length mod 4.
  std::vector<Pixel> wide = randomImage(kRawPpm, 1003, 1, 65535, 8).pixels;
  wide.push_back(Pixel{65535, 65535, 65535});
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (int depth : {3, 4}) {
      std::vector<Sample> samples;
      for (const Pixel& p : wide) {
        samples.insert(samples.end(), {p.red, p.green, p.blue});
        if (depth == 4) samples.push_back(7);
      }
      const ImageHeader header{1004, 1, 65535, depth == 4 ? kPam : kRawPpm,
                               depth == 4 ? TupleType::rgbAlpha : TupleType::none};
      for (int start : {0, 1, 2, 3}) {
        const int count = static_cast<int>(wide.size()) - start;
        computeBrightness(samples.data() + depth * start, count, chooseSampleLayout(header), false,
                          brightness.data());
        for (int i = 0; i < count; ++i) {
          ASSERT_EQ(brightness[static_cast<std::size_t>(i)],
                    pixelBrightness(wide[static_cast<std::size_t>(start + i)], kRawPpm, false))
              << path.name << ", depth " << depth << ", pixel " << start + i;
        }
      }
    }
  }
}

// 16-bit colour pixels weighed straight from their bytes: every form against the formula, on
// random pixels, on the extremes, and on pixels whose weighted sum in ten-thousandths is a
// multiple of 10000 (where the double sum may fall just below the whole number), in runs of every
// length mod 8 and in every place of a vector.
TEST(Brightness, WordKernelAgreesWithTheFormula) {
  std::vector<Pixel> pixels = randomImage(kRawPpm, 500, 1, 65535, 9).pixels;
  std::mt19937 rng(11);
  int multiples = 0;
  while (multiples < 40) {
    auto sample = [&rng] { return static_cast<Sample>(rng() & 0xffff); };
    const Pixel p{sample(), sample(), sample()};
    if ((2989 * p.red + 5866 * p.green + 1145 * p.blue) % 10000 != 0) continue;
    pixels.insert(pixels.begin() + static_cast<std::ptrdiff_t>(rng() % pixels.size()), p);
    ++multiples;
  }
  pixels.insert(pixels.end(), {{0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {0, 0, 65535}});
  std::vector<std::uint8_t> words;
  for (const Pixel& p : pixels) {
    for (Sample v : {p.red, p.green, p.blue}) {
      words.insert(words.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
  }
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (int start = 0; start < 9; ++start) {
      const int count = static_cast<int>(pixels.size()) - start;
      std::vector<Sample> brightness(pixels.size() + 1, 0xdead);
      weighWordColours(words.data() + 6 * start, count, brightness.data());
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(brightness[static_cast<std::size_t>(i)],
                  pixelBrightness(pixels[static_cast<std::size_t>(start + i)], kRawPpm, false))
            << path.name << ", pixel " << start + i;
      }
      EXPECT_EQ(brightness[static_cast<std::size_t>(count)], 0xdeadu) << path.name;
    }
  }
}

// One pixel of each brightness 0..255, so that a count is the number of entries the map sends
// to that end.
TEST(LevelsReport, CountsThePixelsTheMapSendsToEachEnd) {
  auto hist = std::make_unique<Histogram>();
  std::fill(hist->begin(), hist->begin() + 256, 1);
  const struct {
    std::uint32_t black, white;
    std::uint64_t toBlack, toWhite;
  } cases[] = {
      {0, 255, 1, 1},            // the identity: only 0 and 255 themselves
      {10, 20, 10, 236},         // 10 maps to 127 / 10 = 12; 20 and above to 255 (19 to 242)
      {10, 250, 11, 6},          // a range wider than maxval / 2: 10 itself maps to 127 / 240 = 0
      {100, 100, 100, 155},      // equal ends: 100 keeps its value
      {0, 0, 1, 255},            // equal ends at 0: 0 stays 0, everything above becomes 255
      {255, 255, 255, 1},        // and at maxval
      {300, 400, 256, 0},        // a black value above maxval: everything becomes 0
      {0, 510, 2, 0},            // white at twice maxval: 1 maps to 382 / 510 = 0, 255 only to 127
      {0, 4294967295u, 256, 0},  // so far above maxval that every entry rounds down to 0
  };
  auto map = std::make_unique<BrightnessMap>();
  for (const auto& c : cases) {
    LevelsReport report = reportLevels(*hist, 255, c.black, c.white, *map);
    EXPECT_EQ(report.pixels, 256u);
    EXPECT_EQ(report.toBlack, c.toBlack) << c.black << ".." << c.white;
    EXPECT_EQ(report.toWhite, c.toWhite) << c.black << ".." << c.white;
  }
}

TEST(Percentiles, CountsAndSearches) {
  // The defaults on small images: 49 pixels give a black count of 0, 99 a white count of 0;
  // 500 pixels give counts of 10 and 5.
  EXPECT_EQ(percentileCount(49, 2.0f), 0u);
  EXPECT_EQ(percentileCount(50, 2.0f), 1u);
  EXPECT_EQ(percentileCount(99, 1.0f), 0u);
  EXPECT_EQ(percentileCount(500, 2.0f), 10u);
  EXPECT_EQ(percentileCount(500, 1.0f), 5u);
  EXPECT_EQ(percentileCount(500, 100.0f), 500u);
  // 64-bit totals stay exact beyond 2^32 pixels.
  EXPECT_EQ(percentileCount(std::uint64_t{1} << 33, 50.0f), std::uint64_t{1} << 32);

  auto hist = std::make_unique<Histogram>();
  std::fill(hist->begin(), hist->begin() + 256, 0);
  (*hist)[10] = 5;
  (*hist)[20] = 490;
  (*hist)[200] = 5;
  EXPECT_EQ(computeBottomPercentile(*hist, 255, 0), 0u);
  EXPECT_EQ(computeBottomPercentile(*hist, 255, 5), 10u);
  EXPECT_EQ(computeBottomPercentile(*hist, 255, 6), 20u);
  EXPECT_EQ(computeBottomPercentile(*hist, 255, 500), 200u);  // -bpercent 100: the highest
  EXPECT_EQ(computeTopPercentile(*hist, 255, 0), 255u);
  EXPECT_EQ(computeTopPercentile(*hist, 255, 5), 200u);
  EXPECT_EQ(computeTopPercentile(*hist, 255, 500), 10u);  // -wpercent 100: the lowest

  ErrorsThrow errorsThrow;
  EXPECT_THROW(computeBottomPercentile(*hist, 255, 501), RunEnded);
  EXPECT_THROW(computeTopPercentile(*hist, 255, 501), RunEnded);
}

// Remaps colour pixels as the program does: with hue factors only under -keephues.
void remap(const Pixel* in, int cols, Sample maxval, FormatCode format, bool keephues,
           bool brightmax, const BrightnessMap& map, Pixel* out) {
  auto factors = std::make_unique<HueFactors>();
  computeHueFactors(map, maxval, *factors);
  RemapMaps maps;
  maps.samples = mapEveryChannel(map.data());
  maps.hueFactors = keephues ? factors.get() : nullptr;
  maps.brightmax = brightmax;
  remapSamples(pixelSamples(in), chooseSampleLayout({cols, 1, maxval, format}), maps,
               pixelSamples(out));
}

TEST(Remap, WorkedValuesInBothColourModes) {
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(0, 127, 255, *map);
  const Pixel in[2] = {{200, 100, 50}, {10, 20, 30}};
  Pixel out[2];
  remap(in, 2, 255, kRawPpm, true, false, *map, out);
  EXPECT_EQ((std::vector<Sample>{out[0].red, out[0].green, out[0].blue, out[1].red, out[1].green,
                                 out[1].blue}),
            (std::vector<Sample>{255, 201, 100, 21, 41, 62}));
  remap(in, 2, 255, kPlainPpm, false, false, *map, out);
  EXPECT_EQ((std::vector<Sample>{out[0].red, out[0].green, out[0].blue, out[1].red, out[1].green,
                                 out[1].blue}),
            (std::vector<Sample>{255, 201, 101, 21, 41, 61}));
}

TEST(Remap, SingleChannelGoesThroughTheMapWhateverTheOptions) {
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(10, 20, 255, *map);
  auto factors = std::make_unique<HueFactors>();
  computeHueFactors(*map, 255, *factors);
  const Sample in[4] = {9, 15, 30, 0};
  Sample out[4];
  RemapMaps maps;
  maps.samples = mapEveryChannel(map->data());
  maps.hueFactors = factors.get();
  maps.brightmax = true;
  remapSamples(in, chooseSampleLayout({4, 1, 255, kRawPgm}), maps, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], (*map)[in[i]]);
}

// Rows of 8-bit raw images are remapped from their bytes; the output must be what the rows of
// samples give, in every mode.
TEST(Remap, ByteRowsWriteWhatSampleRowsWrite) {
  for (FormatCode format : {kRawPgm, kRawPpm}) {
    for (Sample maxval : {255u, 100u}) {
      TestImage image = randomImage(format, 1001, 1, maxval, maxval, true);
      std::size_t count = image.pixels.size() * (isColorFormat(format) ? 3 : 1);
      std::vector<Sample> samples;
      for (const Pixel& p : image.pixels) {
        if (isColorFormat(format))
          samples.insert(samples.end(), {p.red, p.green, p.blue});
        else
          samples.push_back(p.blue);
      }
      std::vector<std::uint8_t> bytes(samples.begin(), samples.end()), outBytes(count);
      std::vector<Sample> outSamples(count);
      auto map = std::make_unique<BrightnessMap>();
      buildBrightnessMap(maxval / 4 + 3, maxval / 2 - 2, maxval, *map);
      auto byteMap = std::make_unique<ByteMap>();
      buildByteMap(*map, maxval, *byteMap);
      auto factors = std::make_unique<HueFactors>();
      computeHueFactors(*map, maxval, *factors);
      for (bool keephues : {false, true}) {
        for (bool brightmax : {false, true}) {
          for (const KernelPath& path : kernelPaths()) {
            KernelsForced forced(path);
            std::string fromSamples, fromBytes;
            RemapMaps maps;
            maps.samples = mapEveryChannel(map->data());
            maps.bytes = mapEveryChannel(byteMap.get());
            maps.hueFactors = keephues ? factors.get() : nullptr;
            maps.brightmax = brightmax;
            const ImageHeader header{1001, 1, maxval, format};
            TessOutput* out = tessOpenMemoryOutput(&fromSamples);
            remapRow(reinterpret_cast<const std::uint8_t*>(samples.data()),
                     chooseSampleLayout(header), maps,
                     reinterpret_cast<std::uint8_t*>(outSamples.data()), out);
            tessCloseMemoryOutput(out);
            out = tessOpenMemoryOutput(&fromBytes);
            remapRow(bytes.data(), chooseRowLayout(header), maps, outBytes.data(), out);
            tessCloseMemoryOutput(out);
            // Compared as a whole; a dump of both rows would say nothing more.
            EXPECT_TRUE(fromBytes == fromSamples)
                << path.name << ": format " << format << ", maxval " << maxval << ", keephues "
                << keephues << ", brightmax " << brightmax;
          }
        }
      }
    }
  }
}

TEST(Remap, KeephuesEdgeCases) {
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(0, 2, 255, *map);
  // Brightness 0 (the sum truncates to 0): no ratio, so the pixel goes sample by sample.
  const Pixel dark[1] = {{2, 0, 1}};
  Pixel out[1];
  remap(dark, 1, 255, kRawPpm, true, false, *map, out);
  EXPECT_EQ(out[0].red, (*map)[2]);
  EXPECT_EQ(out[0].green, (*map)[0]);
  EXPECT_EQ(out[0].blue, (*map)[1]);

  // Scaled samples above maxval are capped one by one.
  buildBrightnessMap(0, 100, 255, *map);
  const Pixel vivid[1] = {{250, 10, 10}};
  remap(vivid, 1, 255, kRawPpm, true, false, *map, out);
  EXPECT_EQ(out[0].red, 255u);
  EXPECT_LT(out[0].green, 255u);

  // With brightmax the largest sample follows the map exactly, so nothing is capped.
  remap(vivid, 1, 255, kRawPpm, true, true, *map, out);
  EXPECT_EQ(out[0].red, (*map)[250]);
  EXPECT_EQ(out[0].green, static_cast<Sample>(10.0 * (double((*map)[250]) / 250.0) + 0.5));
}

// Where a run's messages go while messagesOf listens.
std::string* gMessages = nullptr;
void keepMessage(const char* message) {
  *gMessages += std::string(message) + "\n";
}

// A whole run in tables (or, with nullptr, in each table's own allocation): the stretched
// image, then the messages and the one the run ended with.
std::string runInTables(const std::string& bytes, const CommandLine& cmdline,
                        StretchTables* tables) {
  ErrorsThrow errorsThrow;
  std::string result;
  gMessages = &result;
  tessSetMessageHandler(keepMessage);
  TessStream* stream = tessOpenMemory(bytes.data(), bytes.size());
  std::string written;
  TessOutput* out = tessOpenMemoryOutput(&written);
  try {
    stretchImage(stream, out, cmdline, tables);
  } catch (const RunEnded& e) {
    result += std::string("ended: ") + e.what() + "\n";
  }
  tessCloseMemoryOutput(out);
  tessClose(stream);
  tessSetMessageHandler(nullptr);
  gMessages = nullptr;
  return written + result;
}

// Tables kept from one image to the next, and full of other bytes to begin with, give every
// image what tables of its own give it: no pass reads an entry that it has not written for the
// image, whatever maxval came before (the fuzz target keeps its tables so).
TEST(StretchTables, KeptFromImageToImageGiveWhatTablesOfItsOwnGive) {
  std::vector<std::string> images;
  std::uint32_t seed = 40;
  for (Sample maxval : {65535u, 1u, 255u, 1000u, 100u, 256u}) {
    for (FormatCode format : {kPlainPbm, kPlainPgm, kPlainPpm, kRawPbm, kRawPgm, kRawPpm}) {
      if (isBitmapCode(format) && maxval != 1) continue;
      ++seed;
      images.push_back(encodePnm(randomImage(format, 9, 3, maxval, seed, seed % 2 == 0)));
    }
    for (const TupleTypeFacts& facts : tupleTypeFacts()) {
      ++seed;
      images.push_back(encodePnm(randomPam(facts.type, 9, 3, maxval, seed, seed % 2 == 0)));
    }
  }
  // Every pixel transparent: the raster is counted twice.
  images.push_back(encodePnm(randomPam(TupleType::rgbAlpha, 5, 2, 65535, 3, false, 1.0)));
  images.push_back(encodePnm(randomPam(TupleType::grayscaleAlpha, 5, 2, 200, 4, false, 1.0)));

  std::vector<CommandLine> mixes(8);
  mixes[1].keephues = 1;
  mixes[2].brightmax = mixes[2].verbose = 1;
  mixes[3].keephues = mixes[3].brightmax = 1;
  mixes[4].perchannel = 1;
  mixes[5].perchannel = mixes[5].verbose = 1;
  mixes[5].bpercent = mixes[5].wpercent = 40;
  mixes[6].bvalueSpec = mixes[6].wvalueSpec = 1;
  mixes[6].bvalue = 3;
  mixes[6].wvalue = 70000;
  mixes[6].keephues = mixes[6].verbose = 1;
  mixes[7].bpercent = 100;  // the ends overlap
  mixes[7].wpercent = 0;

  // Tables full of what an earlier run could have left, every table of numbers in them.
  auto tables = std::make_unique<StretchTables>();
  auto poison = [](auto& table) { std::memset(table.data(), 0xa5, sizeof table); };
  poison(tables->lanes.counts);
  for (auto& byteTable : tables->lanes.byteCounts) poison(byteTable);
  tables->lanes.pending = 0xa5a5a5a5;
  poison(tables->hist);
  poison(tables->reportMap);
  for (BrightnessMap& map : tables->brightnessMaps) poison(map);
  poison(tables->hueFactors.factor);
  poison(tables->hueFactors.scaled);
  for (std::size_t m = 0; m < mixes.size(); ++m) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(runInTables(images[i], mixes[m], tables.get()),
                runInTables(images[i], mixes[m], nullptr))
          << "option mix " << m << ", image " << i << ": " << showBytes(images[i].substr(0, 40));
    }
  }
}

}  // namespace
