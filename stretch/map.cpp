// The maps of the second pass: the brightness map, the factors of -keephues, and the byte map
// of rows of bytes.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/statistics.h"
#include "stretch/stretch.h"

namespace {

// Each loop over the entries of a table is a function of its own, kept out of line so that the
// fuzz build can leave it out of its checks (fuzz/table_loops.txt says why).

// Sets entries from..to - 1 of the map to the value.
[[gnu::noinline]] void fillMapEntries(Sample* map, std::uint64_t from, std::uint64_t to,
                                      Sample value) {
  for (std::uint64_t i = from; i < to; ++i) map[i] = value;
}

// Sets entries from..to - 1 of the map to low + min(top, quotient). The quotient and the
// remainder of the division by the range grow by those of top from one entry to the next.
[[gnu::noinline]] void fillStretchedEntries(Sample* map, std::uint64_t from, std::uint64_t to,
                                            std::uint64_t low, std::uint64_t top,
                                            std::uint64_t quotient, std::uint64_t remainder,
                                            std::uint64_t range) {
  const std::uint64_t stepQuotient = top / range;
  const std::uint64_t stepRemainder = top % range;
  for (std::uint64_t i = from; i < to; ++i) {
    map[i] = static_cast<Sample>(low + std::min(top, quotient));
    quotient += stepQuotient;
    remainder += stepRemainder;
    if (remainder >= range) {
      remainder -= range;
      ++quotient;
    }
  }
}

// Sets factor[b] to map[b] / b for b from 1 to maxval.
[[gnu::noinline]] void fillHueFactors(const Sample* map, Sample maxval, double* factor) {
  for (Sample b = 1; b <= maxval; ++b) {
    factor[b] = static_cast<double>(map[b]) / static_cast<double>(b);
  }
}

// Sets scaled[v] to the new value of sample v, scaled by the factor and capped, for v from 0 to
// maxval.
[[gnu::noinline]] void fillScaledSamples(double factor, Sample maxval, Sample cap,
                                         std::uint8_t* scaled) {
  for (Sample v = 0; v <= maxval; ++v) {
    scaled[v] = static_cast<std::uint8_t>(scaleSample(v, factor, cap));
  }
}

// Takes entries 0..maxval of the map, each a value in lo..hi, through the midtones curve of the
// value m.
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

OutputRange outputRangeOf(const CommandLine& cmdline, Sample maxval) {
  OutputRange range = fullOutputRange(cmdline.outmaxvalSpec ? Sample{cmdline.outmaxval} : maxval);
  if (cmdline.outrangeSpec != nullptr) {
    range.low = cmdline.outrangeLow;
    range.high = cmdline.outrangeHigh;
  }
  return range;
}

void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        BrightnessMap& brightnessMap) {
  buildBrightnessMap(black, white, maxval, fullOutputRange(maxval), brightnessMap);
}

void buildBrightnessMap(std::uint32_t black, std::uint32_t white, Sample maxval,
                        const OutputRange& output, BrightnessMap& brightnessMap) {
  // 64-bit, so that the arithmetic stays exact for any black and white levels up to 4294967295.
  // Only entries 0..maxval are ever written.
  const std::uint64_t range = std::uint64_t{white} - black;
  const std::uint64_t entries = std::uint64_t{maxval} + 1;
  Sample* map = brightnessMap.data();
  std::uint64_t i = std::min<std::uint64_t>(black, entries);
  const std::uint64_t low = output.low;
  const std::uint64_t top = output.high - output.low;
  fillMapEntries(map, 0, i, output.low);
  if (range == 0) {
    // Black equals white: that one value keeps its place in the output range, so that a flat
    // image is unchanged when the range is the whole of the image's.
    if (i < entries) {
      map[i] = static_cast<Sample>(low + (i * top + maxval / 2) / maxval);
      ++i;
    }
  } else {
    // Entry i is (top / 2 + (i - black) * top) / range, whose numerator grows by top from one
    // entry to the next. Its quotient and remainder by the range are kept and grow by those of
    // top, so that no entry needs a division of its own.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{white} + 1, entries);
    fillStretchedEntries(map, i, end, low, top, (top / 2) / range, (top / 2) % range, range);
    i = std::max(i, end);
  }
  fillMapEntries(map, i, entries, output.high);
}

void applyMidtones(double m, std::uint32_t lo, std::uint32_t hi, Sample maxval,
                   BrightnessMap& brightnessMap) {
  // The straight line leaves each value as it is (F(x) is x exactly, and x * (hi - lo) is within
  // far less than 0.5 of y - lo), so it is not computed at all.
  if (m == kStraightMidtones || hi == lo) return;
  curveEntries(m, lo, hi, maxval, brightnessMap.data());
}

void buildChannelMap(const ChannelLevels& ends, Sample maxval, BrightnessMap& brightnessMap) {
  buildChannelMap(ends, maxval, fullOutputRange(maxval), brightnessMap);
}

void buildChannelMap(const ChannelLevels& ends, Sample maxval, const OutputRange& range,
                     BrightnessMap& brightnessMap) {
  buildBrightnessMap(ends.black, ends.white, maxval, range, brightnessMap);
  applyMidtones(ends.midtones, range.low, range.high, maxval, brightnessMap);
}

void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, HueFactors& factors) {
  computeHueFactors(brightnessMap, maxval, maxval, factors);
}

void computeHueFactors(const BrightnessMap& brightnessMap, Sample maxval, Sample outMaxval,
                       HueFactors& factors) {
  factors.factor[0] = 0.0;
  factors.cap = outMaxval;
  factors.byTable = maxval < 256 && outMaxval < 256;
  fillHueFactors(brightnessMap.data(), maxval, factors.factor.data());
  if (factors.byTable) {
    for (Sample v = 0; v <= maxval; ++v)
      factors.scaled[v] = static_cast<std::uint8_t>(brightnessMap[v]);
    for (Sample b = 1; b <= maxval; ++b) {
      fillScaledSamples(factors.factor[b], maxval, outMaxval, factors.scaled.data() + b * 256);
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
