// The statistics of a histogram, the levels they give, and the midtones value of a target.

#include "stretch/statistics.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "image/image.h"
#include "stretch/histogram.h"
#include "stretch/stretch.h"

namespace {

// An unsigned integer of 256 bits in 32-bit limbs, the least significant first. It is wide
// enough for n * S2 of 2^64 pixels of value 65535 (2^160). The limbs are 32 bits wide so that a
// 64-bit integer holds their products on every machine, including 32-bit ones, which have no
// 128-bit type.
constexpr int kLimbs = 8;
struct Wide {
  std::uint32_t limb[kLimbs] = {};
};

// Adds value << (32 * at) into the wide integer. A carry past the top limb would be lost, but no
// sum in this file has one.
void addAt(Wide& wide, std::uint64_t value, int at) {
  for (int i = at; i < kLimbs && value != 0; ++i) {
    const std::uint64_t sum = std::uint64_t{wide.limb[i]} + (value & 0xffffffffu);
    wide.limb[i] = static_cast<std::uint32_t>(sum);
    value = (value >> 32) + (sum >> 32);
  }
}

// Adds the product a * b into the wide integer.
void addProduct(Wide& wide, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  addAt(wide, a0 * b0, 0);
  addAt(wide, a0 * b1, 1);
  addAt(wide, a1 * b0, 1);
  addAt(wide, a1 * b1, 2);
}

// Returns the product a * b without the limbs above the top one; no product in this file
// reaches them.
Wide multiply(const Wide& a, const Wide& b) {
  Wide product;
  for (int i = 0; i < kLimbs; ++i) {
    for (int j = 0; i + j < kLimbs; ++j) {
      addAt(product, std::uint64_t{a.limb[i]} * b.limb[j], i + j);
    }
  }
  return product;
}

Wide wideOf(std::uint64_t value) {
  Wide wide;
  addAt(wide, value, 0);
  return wide;
}

// Returns a - b, for a >= b.
Wide subtract(const Wide& a, const Wide& b) {
  Wide difference;
  std::uint64_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t take = std::uint64_t{b.limb[i]} + borrow;
    borrow = a.limb[i] < take ? 1 : 0;
    difference.limb[i] =
        static_cast<std::uint32_t>(std::uint64_t{a.limb[i]} + (borrow << 32) - take);
  }
  return difference;
}

// Returns 2 to the given power, for powers that a double holds as a normal number. The double is
// built from its bits rather than by a library call, so that every machine gives the same bits.
double powerOfTwo(int exponent) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + exponent) << 52);
}

// Returns the double nearest to the wide integer, ties to even, as the conversion of an integer
// rounds.
double toDouble(const Wide& wide) {
  int top = kLimbs - 1;
  while (top > 0 && wide.limb[top] == 0) --top;
  const std::uint64_t low = (std::uint64_t{wide.limb[1]} << 32) | wide.limb[0];
  const int lz = std::countl_zero(wide.limb[top]);
  const int bits = 32 * (top + 1) - lz;
  if (bits <= 53) return static_cast<double>(low);  // exact
  // Takes the top 64 bits, starting at the highest set bit, and notes whether any bit below them
  // is set.
  const std::uint64_t high = (std::uint64_t{wide.limb[top]} << 32) | wide.limb[top - 1];
  const std::uint64_t next = top >= 2 ? wide.limb[top - 2] : 0;
  const std::uint64_t leading = (high << lz) | (lz > 0 ? next >> (32 - lz) : 0);
  bool sticky = ((next << lz) & 0xffffffffu) != 0;
  for (int i = 0; i < top - 2; ++i) sticky = sticky || wide.limb[i] != 0;
  // Keeps 53 of those bits, rounded to the nearest with ties to even, by the 11 bits below them
  // and the bits below those.
  std::uint64_t mantissa = leading >> 11;
  const std::uint64_t rest = leading & 0x7ffu;
  constexpr std::uint64_t kHalf = 0x400u;
  if (rest > kHalf || (rest == kHalf && (sticky || (mantissa & 1) != 0))) ++mantissa;
  return static_cast<double>(mantissa) * powerOfTwo(bits - 53);
}

}  // namespace

std::uint32_t computeMedian(const Histogram& hist, Sample maxval, std::uint64_t pixels) {
  return computeBottomPercentile(hist, maxval, (pixels + 1) / 2);
}

std::uint32_t computeMad(const Histogram& hist, Sample maxval, std::uint64_t pixels,
                         std::uint32_t median) {
  // The window median - d..median + d grows one value on each side a step, until it holds
  // enough pixels; it holds all of them once it spans 0..maxval.
  const std::uint64_t need = (pixels + 1) / 2;
  std::uint64_t within = hist[median];
  std::uint32_t d = 0;
  while (within < need && d < maxval) {
    ++d;
    if (d <= median) within += hist[median - d];
    if (median + d <= maxval) within += hist[median + d];
  }
  return d;
}

Moments computeMoments(const Histogram& hist, Sample maxval, std::uint64_t pixels) {
  Wide s1, s2;
  for (std::uint32_t v = 1; v <= maxval; ++v) {
    if (hist[v] == 0) continue;
    addProduct(s1, v, hist[v]);
    addProduct(s2, std::uint64_t{v} * v, hist[v]);
  }
  Moments moments;
  if (pixels == 0) return moments;
  const Wide n = wideOf(pixels);
  Wide nn;
  addProduct(nn, pixels, pixels);
  moments.mean = toDouble(s1) / toDouble(n);
  // n * S2 >= S1 * S1 (the sum of the squares of the deviations, times n * n).
  const Wide spread = subtract(multiply(n, s2), multiply(s1, s1));
  moments.sd = std::sqrt(toDouble(spread) / toDouble(nn));
  return moments;
}

std::uint32_t floorLevel(double x, Sample maxval) {
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(maxval)) return maxval;
  return static_cast<std::uint32_t>(x);  // truncation is the floor of a positive number
}

std::uint32_t ceilLevel(double x, Sample maxval) {
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(maxval)) return maxval;
  const auto below = static_cast<std::uint32_t>(x);
  return static_cast<double>(below) < x ? below + 1 : below;
}

std::uint32_t madBlackLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval) {
  return floorLevel(static_cast<double>(median) - k * kMadToSigma * static_cast<double>(mad),
                    maxval);
}

std::uint32_t madWhiteLevel(std::uint32_t median, std::uint32_t mad, double k, Sample maxval) {
  return ceilLevel(static_cast<double>(median) + k * kMadToSigma * static_cast<double>(mad),
                   maxval);
}

std::uint32_t sigmaBlackLevel(const Moments& moments, double k, Sample maxval) {
  return floorLevel(moments.mean - k * moments.sd, maxval);
}

std::uint32_t sigmaWhiteLevel(const Moments& moments, double k, Sample maxval) {
  return ceilLevel(moments.mean + k * moments.sd, maxval);
}

double midtonesCurve(double m, double x) {
  return ((m - 1) * x) / ((2 * m - 1) * x - m);
}

double shareOfRange(std::uint32_t y, std::uint32_t lo, std::uint32_t hi) {
  if (hi == lo) return 0.0;
  return (static_cast<double>(y) - static_cast<double>(lo)) /
         (static_cast<double>(hi) - static_cast<double>(lo));
}

double targetMidtones(double x, double target) {
  if (x == 0.0 || x == 1.0 || x == target) return kStraightMidtones;
  const double below = 2 * target * x - target - x;
  if (below == 0.0) return kStraightMidtones;
  const double m = (x * (target - 1)) / below;
  return m > 0.0 && m < 1.0 ? m : kStraightMidtones;
}
