// The statistics of a histogram from which levels are computed (the median, the median absolute
// deviation, the mean and the standard deviation), the levels they give, and the midtones curve
// that brings the median to a chosen share of the output range. Each function reads only the
// histogram's entries 0..maxval and its pixel count, never the image, so that a histogram read
// from a file gives the same levels as the image it was counted from.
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

// Returns the lower median of the histogram: the smallest value whose cumulative count reaches
// (pixels + 1) / 2, where pixels is the sum of the entries.
std::uint32_t computeMedian(const Histogram& hist, Sample maxval, std::uint64_t pixels);

// Returns the median absolute deviation of the histogram around the median: the smallest d such
// that at least (pixels + 1) / 2 of the pixels lie within median - d..median + d.
std::uint32_t computeMad(const Histogram& hist, Sample maxval, std::uint64_t pixels,
                         std::uint32_t median);

// The mean and the standard deviation of the histogram. With n the pixel count and S1 and S2 the
// exact sums of v and v * v, mean = double(S1) / double(n) and
// sd = sqrt(double(n * S2 - S1 * S1) / double(n * n)); each integer is exact and is converted to
// double once, rounded to the nearest. Both are 0 for a histogram with no pixels.
struct Moments {
  double mean = 0.0;
  double sd = 0.0;
};
Moments computeMoments(const Histogram& hist, Sample maxval, std::uint64_t pixels);

// Return floor(x) and ceil(x), clamped to 0..maxval; NaN gives 0.
std::uint32_t floorLevel(double x, Sample maxval);
std::uint32_t ceilLevel(double x, Sample maxval);

// Return the black level k robust deviations below the median, floor(median - k * 1.4826 * mad),
// and the white level as many above it, ceil(median + k * 1.4826 * mad), clamped to 0..maxval.
std::uint32_t madBlackLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval);
std::uint32_t madWhiteLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval);

// Return the black level floor(mean - k * sd) and the white level ceil(mean + k * sd), clamped
// to 0..maxval.
std::uint32_t sigmaBlackLevel(const Moments& moments, double k, Sample maxval);
std::uint32_t sigmaWhiteLevel(const Moments& moments, double k, Sample maxval);

// Returns the midtones curve F(x) = ((m - 1) * x) / ((2 * m - 1) * x - m), for x in 0..1 and m
// strictly between 0 and 1: F(0) = 0, F(1) = 1 and F(0.5) = 1 - m. The value m = 0.5 gives the
// straight line, and a smaller m brightens.
double midtonesCurve(double m, double x);

// Returns where the value y lies in the output range lo..hi, as a fraction: (y - lo) / (hi - lo),
// or 0 when the range is empty.
double shareOfRange(std::uint32_t y, std::uint32_t lo, std::uint32_t hi);

// Returns the midtones value that takes the fraction x of the range to the target:
// m = (x * (target - 1)) / (2 * target * x - target - x). Returns 0.5 when x is 0, 1 or the
// target itself, or when that m is not strictly between 0 and 1.
double targetMidtones(double x, double target);
