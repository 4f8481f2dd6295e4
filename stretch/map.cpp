// The maps of the second pass: the brightness map, the factors of -keephues, and the byte map
// of 8-bit rows.

#include <algorithm>
#include <cstdint>

#include "image/image.h"
#include "stretch/stretch.h"

namespace {

// The loops over the entries of a table are functions of their own, kept out of line for the
// reason fuzz/table_loops.txt gives.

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
