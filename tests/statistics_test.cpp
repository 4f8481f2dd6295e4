// The statistics of a histogram, the levels they give and the midtones curve, against a model
// that sorts the values themselves, on histograms made for each case.

#include "stretch/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stretch/stretch.h"

namespace {

// A histogram given as its entries that are not 0: value and count.
struct HistogramCase {
  std::string name;
  Sample maxval;
  std::vector<std::pair<Sample, std::uint64_t>> entries;
};

// A sky of noise around background, spread over about 2 * spread + 1 values, with a few stars up
// to maxval: the values of a star field, in a generator of the test's own.
HistogramCase starField(const std::string& name, Sample maxval, Sample background, Sample spread) {
  HistogramCase field{name, maxval, {}};
  std::vector<std::uint64_t> counts(maxval + 1, 0);
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  for (int i = 0; i < 5000; ++i) {
    // Triangular noise: the sum of two uniform draws.
    const auto noise =
        static_cast<int>(next() % (spread + 1)) + static_cast<int>(next() % (spread + 1));
    counts[background - spread + static_cast<Sample>(noise)] += 1;
  }
  for (int i = 0; i < 60; ++i) counts[maxval - next() % (maxval / 4)] += 1 + next() % 3;
  for (Sample v = 0; v <= maxval; ++v) {
    if (counts[v] != 0) field.entries.push_back({v, counts[v]});
  }
  return field;
}

std::vector<HistogramCase> histogramCases() {
  return {
      {"flat", 255, {{77, 1000}}},
      {"one pixel", 65535, {{65535, 1}}},
      {"two values, more below", 255, {{10, 5}, {200, 4}}},
      {"two values, more above", 255, {{10, 4}, {200, 5}}},
      {"two values, an even count", 1, {{0, 3}, {1, 3}}},
      {"MAD 0 with a wide spread", 1023, {{500, 60}, {0, 10}, {1023, 10}, {700, 20}}},
      {"at the bottom", 255, {{0, 90}, {3, 5}, {255, 5}}},
      {"at the top", 255, {{255, 50}, {250, 30}, {0, 21}}},
      {"spread evenly", 15, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      starField("star field", 255, 100, 12),
      starField("16-bit star field", 65535, 1030, 90),
  };
}

std::unique_ptr<Histogram> histogramOf(const HistogramCase& c, std::uint64_t* pixels) {
  auto hist = std::make_unique<Histogram>();
  hist->fill(0);
  *pixels = 0;
  for (const auto& [value, count] : c.entries) {
    (*hist)[value] += count;
    *pixels += count;
  }
  return hist;
}

// The model: the values themselves, sorted.
std::vector<std::uint64_t> sortedValues(const HistogramCase& c) {
  std::vector<std::uint64_t> values;
  for (const auto& [value, count] : c.entries)
    values.insert(values.end(), static_cast<std::size_t>(count), value);
  std::sort(values.begin(), values.end());
  return values;
}

TEST(Statistics, MedianAndMadAreTheMiddleOfTheSortedValuesAndOfTheirDeviations) {
  for (const HistogramCase& c : histogramCases()) {
    std::uint64_t pixels = 0;
    const auto hist = histogramOf(c, &pixels);
    const std::vector<std::uint64_t> values = sortedValues(c);
    const std::size_t middle = (values.size() + 1) / 2 - 1;
    const std::uint64_t median = values[middle];
    std::vector<std::uint64_t> deviations;
    for (std::uint64_t v : values) deviations.push_back(v > median ? v - median : median - v);
    std::sort(deviations.begin(), deviations.end());
    EXPECT_EQ(computeMedian(*hist, c.maxval, pixels), median) << c.name;
    EXPECT_EQ(computeMad(*hist, c.maxval, pixels, static_cast<std::uint32_t>(median)),
              deviations[middle])
        << c.name;
  }
}

TEST(Statistics, MeanAndSdComeFromTheExactSums) {
  for (const HistogramCase& c : histogramCases()) {
    std::uint64_t pixels = 0;
    const auto hist = histogramOf(c, &pixels);
    // Small enough for 64-bit sums, each below 2^53 and so exact in double.
    std::uint64_t s1 = 0, s2 = 0;
    for (const auto& [value, count] : c.entries) {
      s1 += value * count;
      s2 += std::uint64_t{value} * value * count;
    }
    const std::uint64_t spread = pixels * s2 - s1 * s1;
    ASSERT_LT(pixels * s2, std::uint64_t{1} << 53) << c.name;
    const Moments moments = computeMoments(*hist, c.maxval, pixels);
    EXPECT_EQ(moments.mean, static_cast<double>(s1) / static_cast<double>(pixels)) << c.name;
    EXPECT_EQ(moments.sd,
              std::sqrt(static_cast<double>(spread) / static_cast<double>(pixels * pixels)))
        << c.name;
  }
}

// Counts of 2^40 and more, whose sums need more than 64 bits and whose conversions to double
// round.
TEST(Statistics, MomentsOfHugeCountsAreExactUntilTheOneRounding) {
  auto hist = std::make_unique<Histogram>();
  hist->fill(0);
  // Half the pixels at 0 and half at 65535: the mean and sd are both 65535 / 2, exactly.
  (*hist)[0] = (*hist)[65535] = std::uint64_t{1} << 40;
  Moments moments = computeMoments(*hist, 65535, std::uint64_t{1} << 41);
  EXPECT_EQ(moments.mean, 32767.5);
  EXPECT_EQ(moments.sd, 32767.5);
#ifdef __SIZEOF_INT128__
  // Counts whose sums round in their conversions, against the compiler's 128-bit integers.
  __extension__ typedef unsigned __int128 Wide;
  const std::pair<Sample, std::uint64_t> entries[] = {{3, (std::uint64_t{1} << 39) + 7},
                                                      {40000, 987654321987ull},
                                                      {65535, (std::uint64_t{1} << 40) + 12345},
                                                      {65534, 0xfffffffffull}};
  hist->fill(0);
  std::uint64_t n = 0;
  Wide s1 = 0, s2 = 0;
  for (const auto& [value, count] : entries) {
    (*hist)[value] = count;
    n += count;
    s1 += Wide{value} * count;
    s2 += Wide{value} * value * count;
  }
  moments = computeMoments(*hist, 65535, n);
  EXPECT_EQ(moments.mean, static_cast<double>(s1) / static_cast<double>(Wide{n}));
  EXPECT_EQ(moments.sd, std::sqrt(static_cast<double>(Wide{n} * s2 - s1 * s1) /
                                  static_cast<double>(Wide{n} * n)));
#endif
}

TEST(Statistics, LevelsAreFloorAndCeilOfTheExpressionsClampedToTheRange) {
  // 1030 - 2.8 * 1.4826 * 52 = 814.13...: the robust levels of the README's kind of sky.
  EXPECT_EQ(madBlackLevel(1030, 52, 2.8, 65535), 814u);
  EXPECT_EQ(madWhiteLevel(1030, 52, 2.8, 65535), 1246u);
  // MAD 0, or K 0: both levels are the median, which is neither floored nor ceiled away.
  EXPECT_EQ(madBlackLevel(77, 0, 3.0, 255), 77u);
  EXPECT_EQ(madWhiteLevel(77, 0, 3.0, 255), 77u);
  EXPECT_EQ(madWhiteLevel(77, 9, 0.0, 255), 77u);
  // Beyond the range on either side.
  EXPECT_EQ(madBlackLevel(10, 50, 1000.0, 255), 0u);
  EXPECT_EQ(madWhiteLevel(250, 50, 1000.0, 255), 255u);
  const Moments moments{100.25, 10.0};
  EXPECT_EQ(sigmaBlackLevel(moments, 2.5, 255), 75u);     // 75.25
  EXPECT_EQ(sigmaWhiteLevel(moments, 2.5, 255), 126u);    // 125.25
  EXPECT_EQ(sigmaBlackLevel(moments, 0.025, 255), 100u);  // 100.0 exactly
  EXPECT_EQ(sigmaWhiteLevel(Moments{100.0, 0.0}, 7.0, 255), 100u);
  EXPECT_EQ(sigmaBlackLevel(moments, 11.0, 255), 0u);  // -9.75
  EXPECT_EQ(sigmaWhiteLevel(moments, 16.0, 255), 255u);
  EXPECT_EQ(floorLevel(std::nan(""), 255), 0u);
  EXPECT_EQ(ceilLevel(-0.5, 255), 0u);
  EXPECT_EQ(ceilLevel(254.0000001, 255), 255u);
  EXPECT_EQ(floorLevel(254.9999, 255), 254u);
}

std::vector<Sample> curvedMap(std::uint32_t black, std::uint32_t white, Sample maxval, double m) {
  auto map = std::make_unique<BrightnessMap>();
  buildBrightnessMap(black, white, maxval, *map);
  applyMidtones(m, 0, maxval, maxval, *map);
  return std::vector<Sample>(map->begin(), map->begin() + maxval + 1);
}

TEST(Midtones, TheStraightLineLeavesEveryMapAsItIs) {
  for (Sample maxval : {1u, 2u, 3u, 255u, 256u, 1000u, 65535u}) {
    for (auto [black, white] : {std::pair<std::uint32_t, std::uint32_t>{0, maxval},
                                {maxval / 3, maxval / 3 + 1},
                                {maxval / 4, maxval}}) {
      auto straight = std::make_unique<BrightnessMap>();
      buildBrightnessMap(black, white, maxval, *straight);
      EXPECT_EQ(curvedMap(black, white, maxval, 0.5),
                std::vector<Sample>(straight->begin(), straight->begin() + maxval + 1))
          << maxval;
    }
  }
  // Computed entry by entry, the curve of 0.5 gives each value back too: the skipped work would
  // not have changed it.
  for (Sample maxval : {255u, 1000u, 65535u}) {
    for (Sample y = 0; y <= maxval; ++y) {
      const double x = shareOfRange(y, 0, maxval);
      ASSERT_EQ(static_cast<Sample>(midtonesCurve(0.5, x) * maxval + 0.5), y) << maxval;
    }
  }
}

TEST(Midtones, TheCurveKeepsItsEndsAndBendsTheRestOneWay) {
  // Worked values of M = 0.25 on 0..255: y = 51 is x = 0.2, F = 0.15 / 0.35 = 0.4286, 109.
  const std::vector<Sample> lifted = curvedMap(0, 255, 255, 0.25);
  const std::pair<Sample, Sample> worked[] = {{0, 0},     {1, 3},     {51, 109}, {128, 192},
                                              {200, 234}, {254, 255}, {255, 255}};
  for (auto [y, want] : worked) EXPECT_EQ(lifted[y], want) << y;
  for (double m : {0.001, 0.25, 0.7, 0.999}) {
    for (Sample maxval : {255u, 65535u}) {
      const std::vector<Sample> curved = curvedMap(0, maxval, maxval, m);
      EXPECT_EQ(curved[0], 0u);
      EXPECT_EQ(curved[maxval], maxval);
      for (Sample y = 1; y <= maxval; ++y) {
        ASSERT_LE(curved[y - 1], curved[y]) << m << " " << y;
        ASSERT_TRUE(m < 0.5 ? curved[y] >= y : curved[y] <= y) << m << " " << y;
      }
    }
  }
  // Over a range of the output that starts above 0, and an empty one.
  auto map = std::make_unique<BrightnessMap>();
  for (Sample i = 0; i <= 255; ++i) (*map)[i] = 100 + i / 2;  // 100..227
  applyMidtones(0.25, 100, 227, 255, *map);
  EXPECT_EQ((*map)[0], 100u);
  EXPECT_EQ((*map)[255], 227u);
  EXPECT_GT((*map)[128], 164u);
  for (Sample i = 0; i <= 255; ++i) (*map)[i] = 9;
  applyMidtones(0.25, 9, 9, 255, *map);
  EXPECT_EQ((*map)[40], 9u);
}

TEST(Midtones, TheTargetTakesTheMedianWhereItIsAsked) {
  for (double target : {0.01, 0.25, 0.5, 0.9}) {
    for (double x : {0.0001, 0.03, 0.2, 0.5, 0.77, 0.9999}) {
      const double m = targetMidtones(x, target);
      EXPECT_GT(m, 0.0);
      EXPECT_LT(m, 1.0);
      EXPECT_NEAR(midtonesCurve(m, x), target, 1e-12) << x << " to " << target;
    }
  }
  // The worked case: x = 0.1 to 0.25 is M = 0.075 / 0.3.
  EXPECT_EQ(targetMidtones(0.1, 0.25), (0.1 * (0.25 - 1)) / (2 * 0.25 * 0.1 - 0.25 - 0.1));
  // Where no curve moves the median, or the value rounds to an end of 0..1: the straight line.
  for (auto [x, target] :
       {std::pair{0.0, 0.25}, {1.0, 0.25}, {0.25, 0.25}, {65534.0 / 65535, 1e-300}}) {
    EXPECT_EQ(targetMidtones(x, target), 0.5) << x << " to " << target;
  }
  EXPECT_EQ(shareOfRange(5, 5, 5), 0.0);
}

}  // namespace
