// The maps of the second pass: the brightness map, the factors of -keephues, and the byte map
// of 8-bit rows.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/statistics.h"
#include "stretch/stretch.h"

namespace {

// The loops over the entries of a table are functions of their own, kept out of line, which the
// fuzz build leaves out of its coverage instrumentation and its undefined-behaviour checks
// (fuzz/table_loops.txt).

// Entries from..to - 1 of the map become value.
[[gnu::noinline]] void fillMapEntries(Sample* map, std::uint64_t from, std::uint64_t to,
                                      Sample value) {
  for (std::uint64_t i = from; i < to; ++i) map[i] = value;
}

// Entries from..to - 1 of the map become min(top, quotient), quotient and remainder (by range)
// growing by those of top each entry.
[[gnu::noinline]] void fillStretchedEntries(Sample* map, std::uint64_t from, std::uint64_t to,
                                            std::uint64_t top, std::uint64_t quotient,
                                            std::uint64_t remainder, std::uint64_t range) {
  const std::uint64_t stepQuotient = top / range;
  const std::uint64_t stepRemainder = top % range;
  for (std::uint64_t i = from; i < to; ++i) {
    map[i] = static_cast<Sample>(std::min(top, quotient));
    quotient += stepQuotient;
    remainder += stepRemainder;
    if (remainder >= range) {
      remainder -= range;
      ++quotient;
    }
  }
}

// factor[b] = map[b] / b for b from 1 to maxval.
[[gnu::noinline]] void fillHueFactors(const Sample* map, Sample maxval, double* factor) {
  for (Sample b = 1; b <= maxval; ++b) {
    factor[b] = static_cast<double>(map[b]) / static_cast<double>(b);
  }
}

// scaled[v] = the new value of sample v scaled by factor, for v from 0 to maxval.
[[gnu::noinline]] void fillScaledSamples(double factor, Sample maxval, std::uint8_t* scaled) {
  for (Sample v = 0; v <= maxval; ++v) {
    scaled[v] = static_cast<std::uint8_t>(scaleSample(v, factor, maxval));
  }
}

// Entries 0..maxval of the map, each a value in lo..hi, through the midtones curve of m.
[[gnu::noinline]] void curveEntries(double m, std::uint32_t lo, std::uint32_t hi, Sample maxval,
                                    Sample* map) {
  const double range = static_cast<double>(hi) - static_cast<double>(lo);
  for (Sample i = 0; i <= maxval; ++i) {
    const double x = shareOfRange(map[i], lo, hi);
    // At least 0.5, so that the conversion truncates as floor does.
    const double rounded = midtonesCurve(m, x) * range + 0.5;
    map[i] = static_cast<Sample>(lo + static_cast<std::uint32_t>(rounded));
  }
}

}  // namespace

void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap) {
  // 64-bit, so that any black and white values up to 4294967295 stay exact; only entries
  // 0..maxval are ever written.
  const std::uint64_t range = std::uint64_t{white} - black;
  const std::uint64_t entries = std::uint64_t{maxval} + 1;
  Sample* map = brightnessMap.data();
  std::uint64_t i = std::min<std::uint64_t>(black, entries);
  fillMapEntries(map, 0, i, 0);
  if (range == 0) {
    // Black equals white: that one value stays as it is, so that a flat image is unchanged.
    if (i < entries) {
      map[i] = static_cast<Sample>(i);
      ++i;
    }
  } else {
    // (maxval / 2 + (i - black) * maxval) / range, the accumulator grown one maxval a step. Its
    // quotient and remainder by the range are kept, and grow by those of maxval, so that no
    // entry needs a division of its own.
    const std::uint64_t top = maxval;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{white} + 1, entries);
    fillStretchedEntries(map, i, end, top, (top / 2) / range, (top / 2) % range, range);
    i = std::max(i, end);
  }
  fillMapEntries(map, i, entries, maxval);
}

void applyMidtones(double m, std::uint32_t lo, std::uint32_t hi, Sample maxval,
                   BrightnessMap& brightnessMap) {
  // The straight line leaves each value as it is (F(x) is x exactly, and x * (hi - lo) is within
  // far less than 0.5 of y - lo), so it is not computed at all.
  if (m == kStraightMidtones || hi == lo) return;
  curveEntries(m, lo, hi, maxval, brightnessMap.data());
}

void buildChannelMap(const ChannelEnds& ends, Sample maxval, BrightnessMap& brightnessMap) {
  buildBrightnessMap(ends.black, ends.white, maxval, brightnessMap);
  applyMidtones(ends.midtones, 0, maxval, maxval, brightnessMap);
}

void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, HueFactors& factors) {
  factors.factor[0] = 0.0;
  fillHueFactors(brightnessMap.data(), maxval, factors.factor.data());
  if (maxval < 256) {
    for (Sample v = 0; v <= maxval; ++v)
      factors.scaled[v] = static_cast<std::uint8_t>(brightnessMap[v]);
    for (Sample b = 1; b <= maxval; ++b) {
      fillScaledSamples(factors.factor[b], maxval, factors.scaled.data() + b * 256);
    }
  }
}

void buildByteMap(const BrightnessMap& brightnessMap, Sample maxval, ByteMap& byteMap) {
  std::uint8_t entries[256] = {};
  for (Sample v = 0; v <= maxval && v < 256; ++v) {
    entries[v] = static_cast<std::uint8_t>(brightnessMap[v]);
  }
  prepareByteMap(entries, &byteMap);
}
