// The statistics of a histogram that levels are settled from (the median, the median absolute
// deviation, the mean and the standard deviation), the levels they give, and the midtones curve
// that brings the median to a chosen share of the output range. Each reads the histogram alone,
// entries 0..maxval, and the pixels it counts, never the image; a caller that has a histogram
// from elsewhere settles the same levels by the same functions.
//
// The arithmetic is IEEE double, each expression evaluated as it is written here, with no
// library call but sqrt, so that every machine gives the same bits.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "stretch/histogram.h"

// The factor that makes the median absolute deviation of a normal distribution its standard
// deviation.
constexpr double kMadToSigma = 1.4826;

// The midtones value of the straight line.
constexpr double kStraightMidtones = 0.5;

// The lower median of the pixels of hist: the smallest value whose cumulative count reaches
// (pixels + 1) / 2. pixels is the sum of the entries.
std::uint32_t computeMedian(const Histogram& hist, Sample maxval, std::uint64_t pixels);

// The median absolute deviation of the pixels of hist around median: the smallest d such that
// at least (pixels + 1) / 2 of them lie within median - d..median + d.
std::uint32_t computeMad(const Histogram& hist, Sample maxval, std::uint64_t pixels,
                         std::uint32_t median);

// The mean and the standard deviation of the pixels of hist, with n the pixels and S1 and S2 the
// exact sums of v and v * v: mean = double(S1) / double(n) and
// sd = sqrt(double(n * S2 - S1 * S1) / double(n * n)), each integer exact and converted to double
// once, rounded to the nearest. Both are 0 for a histogram of no pixel.
struct Moments {
  double mean = 0.0;
  double sd = 0.0;
};
Moments computeMoments(const Histogram& hist, Sample maxval, std::uint64_t pixels);

// floor(x) and ceil(x), clamped to 0..maxval (NaN gives 0).
std::uint32_t floorLevel(double x, Sample maxval);
std::uint32_t ceilLevel(double x, Sample maxval);

// The black level k robust deviations below the median, floor(median - k * 1.4826 * mad), and
// the white level as many above it, ceil(median + k * 1.4826 * mad), clamped to 0..maxval.
std::uint32_t madBlackLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval);
std::uint32_t madWhiteLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval);

// The black level floor(mean - k * sd) and the white level ceil(mean + k * sd), clamped.
std::uint32_t sigmaBlackLevel(const Moments& moments, double k, Sample maxval);
std::uint32_t sigmaWhiteLevel(const Moments& moments, double k, Sample maxval);

// The midtones curve F(x) = ((m - 1) * x) / ((2 * m - 1) * x - m), for x in 0..1 and m strictly
// between 0 and 1: F(0) = 0, F(1) = 1, and F(0.5) = 1 - m; m = 0.5 is the straight line, m below
// it brightens.
double midtonesCurve(double m, double x);

// Where value y lies in the output range lo..hi, as a share: (y - lo) / (hi - lo); 0 when the
// range is empty.
double shareOfRange(std::uint32_t y, std::uint32_t lo, std::uint32_t hi);

// The midtones value that takes share x of the range to target:
// m = (x * (target - 1)) / (2 * target * x - target - x); 0.5 when x is 0, 1 or the target
// itself, or when that m is not strictly between 0 and 1.
double targetMidtones(double x, double target);
